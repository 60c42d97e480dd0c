// The optimization module interface, shared by the module implementations and
// the engine that drives them (neither links the other).
//
// A `Module` knows one Windows setting. It holds no state at all: any number of
// instances behave identically, and one instance may be shared between
// threads. Its owner (an engine, a host) holds it through the interface.
//
// Operations, in table order:
//   id          the module's kebab-case id, a new string ("game-mode").
//   key         its catalogue prefix, "modules." + the id with "-" -> "_"
//               (`module_key` spells the rule out); fixed text.
//   descriptor  its fixed facts (descriptor.hpp).
//   supported   whether it can work on this machine; never fails (a failing
//               check is folded into the answer). `always_supported` serves the
//               modules that work everywhere.
//   is_optimal  whether the setting already has the value `apply` would set.
//   capture     reads every value `apply` will change, as the module's own
//               JSON record (member order is kept by the store).
//   apply       sets the optimized values; does not capture and does not
//               consult `is_optimal` first.
//   revert      puts back what a record from this module's `capture`
//               describes, the absence of a value included. A record that
//               does not decode as this module's record gives
//               `ModuleError::snapshot(<decoding error text>)`; decoding is the
//               only check that a record belongs to the module.
//
// Threads: id, key, descriptor, supported and is_optimal only read and may run
// concurrently. capture, apply and revert run only under the lock of the engine
// that owns the module; modules take no lock themselves. Everything is
// synchronous on the caller's thread and may block on Windows calls. Contract
// the engine relies on: capture is called right before apply, and the record is
// stored before apply runs, so a failed apply leaves a record for revert.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kc/json/error.hpp"
#include "kc/json/value.hpp"
#include "kc/module-api/descriptor.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::module_api {

// Kebab-case; compared byte for byte; plain text wherever it leaves the process.
using ModuleId = std::string;

// The failure of a module operation: a failed Windows call or step, or a
// snapshot record that is not this module's.
class ModuleError {
public:
  enum class Kind : std::uint8_t { Sys = 0, Snapshot = 1 };

  // Implicit, so a module can return its SysError as it comes.
  ModuleError(kc::sys::SysError error) noexcept : data_(std::move(error)) {}
  // `decoding_error` is the text of the reader's decoding error.
  static ModuleError snapshot(std::string decoding_error) { return ModuleError(Snapshot{std::move(decoding_error)}); }
  static ModuleError snapshot(const kc::json::Error& decoding_error) { return snapshot(decoding_error.text()); }

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  // Only for kind() == Sys.
  [[nodiscard]] const kc::sys::SysError& sys_error() const { return std::get<kc::sys::SysError>(data_); }
  // Only for kind() == Snapshot.
  [[nodiscard]] const std::string& decoding_error() const { return std::get<Snapshot>(data_).text; }

private:
  struct Snapshot {
    std::string text;
  };
  explicit ModuleError(Snapshot s) : data_(std::move(s)) {}

  std::variant<kc::sys::SysError, Snapshot> data_;
};

// "{operation} failed: {source}", or "snapshot does not belong to this module: {decoding error}".
std::string format_module_error(const ModuleError& error);

class Module {
public:
  virtual ~Module() = default;

  [[nodiscard]] virtual ModuleId id() const = 0;
  [[nodiscard]] virtual std::string_view key() const = 0;
  [[nodiscard]] virtual Descriptor descriptor() const = 0;
  [[nodiscard]] virtual bool supported() const = 0;
  [[nodiscard]] virtual std::expected<bool, ModuleError> is_optimal() const = 0;
  [[nodiscard]] virtual std::expected<kc::json::Value, ModuleError> capture() const = 0;
  [[nodiscard]] virtual std::expected<void, ModuleError> apply() const = 0;
  // The caller keeps its copy of the record.
  [[nodiscard]] virtual std::expected<void, ModuleError> revert(const kc::json::Value& record) const = 0;
};

// The `supported` of modules that work on every machine.
constexpr bool always_supported() noexcept { return true; }

// "modules." followed by the id with every "-" replaced by "_".
std::string module_key(std::string_view id);
// The catalogue keys hosts list a module under: key + ".title", key + ".description".
std::string title_key(const Module& module);
std::string description_key(const Module& module);

}  // namespace kc::module_api

template <>
struct fmt::formatter<kc::module_api::ModuleError> : fmt::formatter<std::string_view> {
  auto format(const kc::module_api::ModuleError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kc::module_api::format_module_error(e), ctx);
  }
};
