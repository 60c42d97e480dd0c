// The generic JSON value: what snapshot records are made of and what the
// store holds.
//
// Objects keep their members in insertion order (as built, and as read from
// text); integers stay integers (non-negative ones as unsigned, negative ones
// as signed), floating-point numbers stay floating point. A plain value type:
// copy it, move it, compare it; no thread affinity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kc::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
public:
  enum class Kind : std::uint8_t { Null, Bool, Signed, Unsigned, Float, String, Array, Object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  Value(std::int64_t i) noexcept {
    if (i >= 0) {
      data_ = static_cast<std::uint64_t>(i);
    } else {
      data_ = i;
    }
  }
  Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
  Value(std::uint64_t u) noexcept : data_(u) {}
  Value(unsigned u) noexcept : data_(static_cast<std::uint64_t>(u)) {}
  Value(double d) noexcept : data_(d) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(json::Array a) noexcept : data_(std::move(a)) {}
  Value(json::Object o) noexcept : data_(std::move(o)) {}

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::Bool; }
  [[nodiscard]] bool is_integer() const noexcept { return kind() == Kind::Signed || kind() == Kind::Unsigned; }
  [[nodiscard]] bool is_float() const noexcept { return kind() == Kind::Float; }
  [[nodiscard]] bool is_string() const noexcept { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const noexcept { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors: only for a value of that kind (check first).
  [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
  [[nodiscard]] std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] double as_float() const { return std::get<double>(data_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
  [[nodiscard]] const json::Array& as_array() const { return std::get<json::Array>(data_); }
  [[nodiscard]] json::Array& as_array() { return std::get<json::Array>(data_); }
  [[nodiscard]] const json::Object& as_object() const { return std::get<json::Object>(data_); }
  [[nodiscard]] json::Object& as_object() { return std::get<json::Object>(data_); }

  // The first member named `name` of an object; null for a non-object or a missing member.
  [[nodiscard]] const Value* find(std::string_view name) const {
    if (!is_object()) return nullptr;
    for (const auto& [key, value] : as_object()) {
      if (key == name) return &value;
    }
    return nullptr;
  }

  friend bool operator==(const Value&, const Value&) = default;

private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, json::Array, json::Object>
      data_;
};

}  // namespace kc::json
