/*
 * Translates requests and responses to and from JSON text, and prints them in a debug form.
 * Encoding writes an object with the variant's word under "type" and its payload, if it has one,
 * under "data". Decoding runs through read_envelope, which matches the word and passes the payload
 * to request_payload or response_payload, straight from the reader or from a held value when
 * "data" came first. ProtocolError has a form of its own, with a "kind" among its fields. Words,
 * names and switches are tied together by alternative index, so their order must match the
 * variants'.
 */
#include "kc/ipc/protocol.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kc/ipc/net_sample_codec.hpp"
#include "kc/json/record.hpp"
#include "kc/logging/log.hpp"

// The payloads of struct variants, described as records. Their names give the
// "struct variant X::Y" expectation; only their object form is ever read.
namespace kc::json {

// The name goes into refusal messages through struct_expectation. The fields pair a JSON name with
// a member and serve decoding, encoding and debug_fields alike, so a change here changes both the
// wire format and the debug text.
template <>
struct Record<ipc::request::Hello> {
  static constexpr std::string_view name = "variant Request::Hello";
  static constexpr auto fields = std::tuple{field("protocol_version", &ipc::request::Hello::protocol_version)};
};
template <>
struct Record<ipc::request::Apply> {
  static constexpr std::string_view name = "variant Request::Apply";
  static constexpr auto fields = std::tuple{field("module", &ipc::request::Apply::module)};
};
template <>
struct Record<ipc::request::Revert> {
  static constexpr std::string_view name = "variant Request::Revert";
  static constexpr auto fields = std::tuple{field("module", &ipc::request::Revert::module)};
};
template <>
struct Record<ipc::response::Hello> {
  static constexpr std::string_view name = "variant Response::Hello";
  static constexpr auto fields = std::tuple{field("protocol_version", &ipc::response::Hello::protocol_version),
                                            field("agent_version", &ipc::response::Hello::agent_version)};
};
template <>
struct Record<ipc::protocol_error::VersionMismatch> {
  static constexpr std::string_view name = "variant ProtocolError::VersionMismatch";
  static constexpr auto fields = std::tuple{field("agent", &ipc::protocol_error::VersionMismatch::agent),
                                            field("client", &ipc::protocol_error::VersionMismatch::client)};
};
template <>
struct Record<ipc::protocol_error::UnknownModule> {
  static constexpr std::string_view name = "variant ProtocolError::UnknownModule";
  static constexpr auto fields = std::tuple{field("module", &ipc::protocol_error::UnknownModule::module)};
};
template <>
struct Record<ipc::protocol_error::Failed> {
  static constexpr std::string_view name = "variant ProtocolError::Failed";
  static constexpr auto fields = std::tuple{field("module", &ipc::protocol_error::Failed::module),
                                            field("detail", &ipc::protocol_error::Failed::detail)};
};

}  // namespace kc::json

namespace kc::ipc {

namespace {

using json::Error;
using json::Reader;
using json::Value;

template <typename T>
using Result = std::expected<T, Error>;

// True for alternatives without fields, which are written without "data" and shown by their name
// alone.
template <typename T>
constexpr bool kUnit = std::is_empty_v<T>;

// One envelope's vocabulary: its enum name, its words and the names of its
// variants, all in alternative order.
template <std::size_t N>
struct Envelope {
  std::string_view name;
  std::array<std::string_view, N> words;
  std::array<std::string_view, N> variants;
};

// Each position is the index() of the Request alternative: "apply" is 3, the number
// request_payload switches on. A new word has to go into both lists at the same position, and into
// the switches.
constexpr Envelope<8> kRequest{
    "Request",
    {"hello", "snapshot", "list_modules", "apply", "revert", "revert_all", "service_status", "net_sample"},
    {"Hello", "Snapshot", "ListModules", "Apply", "Revert", "RevertAll", "ServiceStatus", "NetSample"}};
// The position must equal the ResponseType value too, since decode_response casts the index to it;
// "done" is 5, the index response_payload passes for its expectation text.
constexpr Envelope<7> kResponse{"Response",
                                {"hello", "snapshot", "modules", "service", "net", "done", "error"},
                                {"Hello", "Snapshot", "Modules", "Service", "Net", "Done", "Error"}};
// Indexed by ProtocolError::index() when writing and matched to the case numbers of kind_fields
// when reading, so "failed" is 4 in both.
constexpr std::array<std::string_view, 5> kKinds{"version_mismatch", "unknown_module", "service_required",
                                                 "permission_declined", "failed"};
constexpr std::array<std::string_view, 5> kKindNames{"VersionMismatch", "UnknownModule", "ServiceRequired",
                                                     "PermissionDeclined", "Failed"};

// Index 1 of kRequest gives "unit variant Request::Snapshot".
template <std::size_t N>
std::string unit_expectation(const Envelope<N>& e, std::size_t index) {
  return "unit variant " + std::string(e.name) + "::" + std::string(e.variants[index]);
}

// ---- Payloads -----------------------------------------------------------------
//
// Each alternative's payload, read straight from the text or from a held value.

Result<void> unit_payload(Reader& r, const std::string& expectation) {
  // The first character decides: whatever does not start with n is refused as the wrong type,
  // while a misspelt null is left to read_ident.
  if (r.peek() != 'n') return std::unexpected(json::refuse_here(r, expectation));
  return r.read_ident("null");
}
// The same rule for a held value. The refusal carries no position; read_envelope adds the
// reader's.
Result<void> unit_payload(const Value& v, const std::string& expectation) {
  if (!v.is_null()) return std::unexpected(json::invalid_type(json::describe(v), expectation));
  return {};
}

// A struct variant's payload is an object; its array form is refused.
template <typename T>
Result<void> struct_payload(Reader& r, T& out) {
  if (r.peek() != '{') return std::unexpected(json::refuse_here(r, json::struct_expectation(json::Record<T>::name)));
  return json::decode(r, out);
}
template <typename T>
Result<void> struct_payload(const Value& v, T& out) {
  if (!v.is_object())
    return std::unexpected(json::invalid_type(json::describe(v), json::struct_expectation(json::Record<T>::name)));
  return json::decode(v, out);
}

// ProtocolError: the kind may stand anywhere among the fields, so every other
// member is held until the object ends, then read as the kind's fields.
Result<void> kind_fields(std::size_t kind, const Value& held, ProtocolError& out) {
  auto record = [&]<typename T>(std::in_place_type_t<T>) -> Result<void> {
    T value{};
    if (auto r = json::decode(held, value); !r) return r;
    out = std::move(value);
    return {};
  };
  switch (kind) {
    case 0: return record(std::in_place_type<ProtocolError::VersionMismatch>);
    case 1: return record(std::in_place_type<ProtocolError::UnknownModule>);
    case 2:
    case 3:
      // These two kinds have no fields. Extra object members are ignored, but extra array elements
      // are refused: ["service_required", 1] leaves one held element and fails with a length of 1.
      if (held.is_array() && !held.as_array().empty()) {
        return std::unexpected(json::invalid_length(held.as_array().size(), json::elements_in_sequence(0)));
      }
      if (kind == 2) {
        out = ProtocolError::ServiceRequired{};
      } else {
        out = ProtocolError::PermissionDeclined{};
      }
      return {};
    default: return record(std::in_place_type<ProtocolError::Failed>);
  }
}

// Returns the word's position in kKinds; the match is exact, case included. The error carries no
// position, so read_kind adds it.
Result<std::size_t> kind_word(std::string_view word) {
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    if (kKinds[k] == word) return k;
  }
  return std::unexpected(json::unknown_variant(word, kKinds));
}

constexpr std::string_view kErrorExpectation = "internally tagged enum ProtocolError";

Result<std::size_t> read_kind(Reader& r) {
  if (r.peek() != '"') return std::unexpected(json::refuse_here(r, "variant identifier"));
  r.eat();
  std::string word;
  if (auto s = r.read_string(word); !s) return std::unexpected(std::move(s.error()));
  auto kind = kind_word(word);
  if (!kind) return std::unexpected(r.positioned(std::move(kind.error())));
  return kind;
}

// Reads a ProtocolError straight from the text. In the object form the kind is a member, as in
// {"kind":"unknown_module","module":"m"}; in the array form it is the first element. Whatever else
// comes is held as a Value, since its type is known only with the kind.
Result<void> error_payload(Reader& r, ProtocolError& out) {
  const int c = r.peek();
  if (c != '{' && c != '[') return std::unexpected(json::refuse_here(r, kErrorExpectation));
  if (auto e = r.enter(); !e) return e;
  std::optional<std::size_t> kind;
  Value held;
  bool first = true;
  if (c == '{') {
    json::Object rest;
    std::string name;
    for (;;) {
      auto more = r.next_member(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = r.read_string(name); !s) return s;
      // A second kind is refused at its name, before its value is read.
      if (name == "kind" && kind) return std::unexpected(r.positioned(json::duplicate_field("kind")));
      if (auto e = r.colon(); !e) return e;
      if (name == "kind") {
        auto k = read_kind(r);
        if (!k) return std::unexpected(std::move(k.error()));
        kind = *k;
        continue;
      }
      auto value = r.read_value(json::Repeats::Keep);
      if (!value) return std::unexpected(std::move(value.error()));
      rest.emplace_back(std::move(name), std::move(*value));
    }
    if (auto e = r.end_object(); !e) return e;
    if (!kind) return std::unexpected(r.positioned(json::missing_field("kind")));
    held = Value(std::move(rest));
  } else {
    json::Array rest;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // The first element must be the kind; the ones after it are held in order.
      if (!kind) {
        auto k = read_kind(r);
        if (!k) return std::unexpected(std::move(k.error()));
        kind = *k;
        continue;
      }
      auto value = r.read_value(json::Repeats::Keep);
      if (!value) return std::unexpected(std::move(value.error()));
      rest.push_back(std::move(*value));
    }
    if (auto e = r.end_array(); !e) return e;
    // Only an empty array gets here without a kind.
    if (!kind) return std::unexpected(r.positioned(json::missing_field("kind")));
    held = Value(std::move(rest));
  }
  r.leave();
  // Errors from held values carry no position, so they are reported where the reader now stands,
  // behind the whole payload.
  if (auto f = kind_fields(*kind, held, out); !f) return std::unexpected(r.positioned(std::move(f.error())));
  return {};
}

// The counterpart for a payload that came before its type. It applies the same rules, but its
// errors carry no position; the caller adds one.
Result<void> error_payload(const Value& v, ProtocolError& out) {
  auto held_kind = [](const Value& k) -> Result<std::size_t> {
    if (!k.is_string()) return std::unexpected(json::invalid_type(json::describe(k), "variant identifier"));
    return kind_word(k.as_string());
  };
  std::optional<std::size_t> kind;
  Value held;
  if (v.is_object()) {
    json::Object rest;
    for (const auto& [name, member] : v.as_object()) {
      if (name != "kind") {
        rest.emplace_back(name, member);
        continue;
      }
      if (kind) return std::unexpected(json::duplicate_field("kind"));
      auto k = held_kind(member);
      if (!k) return std::unexpected(std::move(k.error()));
      kind = *k;
    }
    if (!kind) return std::unexpected(json::missing_field("kind"));
    held = Value(std::move(rest));
  } else if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.empty()) return std::unexpected(json::missing_field("kind"));
    auto k = held_kind(items[0]);
    if (!k) return std::unexpected(std::move(k.error()));
    kind = *k;
    // What follows the kind. A lone kind leaves an empty array, which the kinds without fields
    // accept.
    held = Value(json::Array(items.begin() + 1, items.end()));
  } else {
    return std::unexpected(json::invalid_type(json::describe(v), kErrorExpectation));
  }
  return kind_fields(*kind, held, out);
}

// A refusal where the reader stands; a held value's is placed by its caller.
Error placed(const Reader& r, Error e) { return r.positioned(std::move(e)); }
Error placed(const Value&, Error e) { return e; }

// Request payloads by alternative.
template <typename Source>
Result<Request> request_payload(std::size_t index, Source& source) {
  // Reads an alternative that has fields. It works for a Reader and for a held Value, because
  // struct_payload and placed are overloaded for both.
  auto with_struct = [&]<typename T>(std::in_place_type_t<T>) -> Result<Request> {
    T value{};
    if (auto r = struct_payload(source, value); !r) return std::unexpected(std::move(r.error()));
    // Compiled in for the payloads with a module member, which are Apply and Revert. The limit
    // counts bytes, as size() does, not characters: ten letters of two bytes each count as 20.
    if constexpr (requires { value.module; }) {
      if (value.module.size() > MAX_MODULE_ID_BYTES) {
        const std::string expected = fmt::format("a module id of at most {} bytes", MAX_MODULE_ID_BYTES);
        return std::unexpected(placed(source, json::invalid_length(value.module.size(), expected)));
      }
    }
    return Request(std::move(value));
  };
  // Alternatives with fields return here; for the rest the payload must prove to be null before
  // the second switch picks the empty alternative.
  switch (index) {
    case 0: return with_struct(std::in_place_type<Request::Hello>);
    case 3: return with_struct(std::in_place_type<Request::Apply>);
    case 4: return with_struct(std::in_place_type<Request::Revert>);
    default: break;
  }
  if (auto r = unit_payload(source, unit_expectation(kRequest, index)); !r)
    return std::unexpected(std::move(r.error()));
  switch (index) {
    case 1: return Request::Snapshot{};
    case 2: return Request::ListModules{};
    case 5: return Request::RevertAll{};
    case 6: return Request::ServiceStatus{};
    default: return Request::NetSample{};
  }
}

template <typename Source>
Result<Response> response_payload(ResponseType type, Source& source) {
  // Reads into a fresh T with the given function and wraps it as a Response, so that each case
  // names only the member its payload goes to.
  auto with = [&]<typename T, typename F>(std::in_place_type_t<T>, F read) -> Result<Response> {
    T value{};
    if (auto r = read(value); !r) return std::unexpected(std::move(r.error()));
    return Response(std::move(value));
  };
  switch (type) {
    case ResponseType::Hello:
      return with(std::in_place_type<Response::Hello>, [&](Response::Hello& v) { return struct_payload(source, v); });
    // From here to Net the payload is the member itself, with no object around it: "data" is the
    // snapshot directly.
    case ResponseType::Snapshot:
      return with(std::in_place_type<Response::Snapshot>,
                  [&](Response::Snapshot& v) { return json::decode(source, v.snapshot); });
    case ResponseType::Modules:
      return with(std::in_place_type<Response::Modules>,
                  [&](Response::Modules& v) { return json::decode(source, v.modules); });
    case ResponseType::Service:
      return with(std::in_place_type<Response::Service>,
                  [&](Response::Service& v) { return json::decode(source, v.status); });
    case ResponseType::Net:
      return with(std::in_place_type<Response::Net>, [&](Response::Net& v) { return json::decode(source, v.sample); });
    case ResponseType::Done:
      if (auto r = unit_payload(source, unit_expectation(kResponse, 5)); !r)
        return std::unexpected(std::move(r.error()));
      return Response::Done{};
    case ResponseType::Error: break;
  }
  return with(std::in_place_type<Response::Error>, [&](Response::Error& v) { return error_payload(source, v.error); });
}

// ---- Envelope -------------------------------------------------------------------

// `direct(index, reader)` reads a payload from the text, `held(index, value)`
// one held before the word came; `bare(index)` is the message without "data"
// (an error for variants that need a payload).
template <typename T, std::size_t N, typename Direct, typename Held, typename Bare>
Result<T> read_envelope(std::string_view body, const Envelope<N>& envelope, Direct direct, Held held, Bare bare) {
  // Two forms are read: an object with "type" and "data" in either order, and an array of the two,
  // such as ["hello",{"protocol_version":1}].
  Reader r(body);
  const std::string expectation = "adjacently tagged enum " + std::string(envelope.name);
  const int c = r.peek();
  if (c != '{' && c != '[') return std::unexpected(json::refuse_here(r, expectation));
  if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
  std::optional<T> out;
  bool first = true;
  if (c == '[') {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
      return std::unexpected(r.positioned(json::invalid_length(0, expectation)));
    }
    if (r.peek() != '"') return std::unexpected(json::refuse_here(r, "variant identifier"));
    auto index = json::read_word(r, envelope.words);
    if (!index) return std::unexpected(std::move(index.error()));
    more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    // bare serves the object form alone: ["snapshot"] is refused with a length of 1, although
    // {"type":"snapshot"} is accepted.
    if (!*more) {
      if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
      return std::unexpected(r.positioned(json::invalid_length(1, expectation)));
    }
    auto payload = direct(*index, r);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
    out = std::move(*payload);
  } else {
    // tag is the variant's index once "type" has been read, and kept is a payload waiting for it.
    // have_data records that "data" was seen, which kept cannot tell once it has been reset or
    // when the payload was read directly.
    std::optional<std::size_t> tag;
    std::optional<Value> kept;
    bool have_data = false;
    std::string name;
    for (;;) {
      auto more = r.next_member(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = r.read_string(name); !s) return std::unexpected(std::move(s.error()));
      const bool is_type = name == "type", is_data = name == "data";
      // Only these two names are held to a single use; any other member is skipped, repeated or
      // not.
      if ((is_type && tag) || (is_data && have_data)) {
        return std::unexpected(r.positioned(json::duplicate_field(is_type ? "type" : "data")));
      }
      if (auto e = r.colon(); !e) return std::unexpected(std::move(e.error()));
      if (is_type) {
        auto index = json::read_word(r, envelope.words);
        if (!index) return std::unexpected(std::move(index.error()));
        tag = *index;
        // The payload came first and can be read now that its type is known. Its errors get the
        // reader's position here, while those of direct are returned as they are.
        if (kept) {
          auto payload = held(*tag, *kept);
          if (!payload) return std::unexpected(r.positioned(std::move(payload.error())));
          out = std::move(*payload);
          kept.reset();
        }
      } else if (is_data) {
        have_data = true;
        if (tag) {
          auto payload = direct(*tag, r);
          if (!payload) return std::unexpected(std::move(payload.error()));
          out = std::move(*payload);
        } else {
          // The type is not known yet, so the value is parsed without one and kept for the branch
          // above.
          auto value = r.read_value(json::Repeats::Keep);
          if (!value) return std::unexpected(std::move(value.error()));
          kept = std::move(*value);
        }
      } else if (auto s = r.skip_value(); !s) {
        return std::unexpected(std::move(s.error()));
      }
    }
    if (auto e = r.end_object(); !e) return std::unexpected(std::move(e.error()));
    if (!tag) return std::unexpected(r.positioned(json::missing_field("type")));
    if (!have_data) {
      // Lets {"type":"snapshot"} stand for a payload of null; variants that need a payload answer
      // with an error about the "data" field.
      auto payload = bare(*tag);
      if (!payload) return std::unexpected(r.positioned(std::move(payload.error())));
      out = std::move(*payload);
    }
  }
  r.leave();
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  // out is set by now: an array without a payload has already returned, and an object has filled
  // it through direct, held or bare.
  return std::move(*out);
}

// Leaves the object open: the caller adds "data" if there is a payload, and then the closing
// brace.
void write_head(std::string& out, std::string_view word) {
  out += "{\"type\":";
  json::write_string(out, word);
}

// A record's object with `prefix` written as its first members.
template <typename T>
void write_after(std::string& out, std::string_view prefix, const T& value) {
  // The encoded record starts with its own brace, which append skips by starting at 1. The prefix
  // {"kind":"unknown_module" and the record {"module":"m"} give
  // {"kind":"unknown_module","module":"m"}. The record needs at least one field, or the comma
  // would stand right before the closing brace.
  std::string fields = json::encode(value);
  out += prefix;
  out.push_back(',');
  out.append(fields, 1, std::string::npos);
}

void write_error(std::string& out, const ProtocolError& error) {
  // head stays open: kinds without fields get their closing brace here, the others from the text
  // of their record.
  std::string head = "{\"kind\":";
  json::write_string(head, kKinds[error.index()]);
  std::visit(
      [&]<typename T>(const T& e) {
        if constexpr (kUnit<T>) {
          out += head;
          out.push_back('}');
        } else {
          write_after(out, head, e);
        }
      },
      static_cast<const ProtocolError::variant&>(error));
}

// ---- Debug forms ----------------------------------------------------------------

template <typename T>
void debug(std::string& out, const T& value);
// Declared ahead because debug and debug_sequence call each other: for a vector of std types, the
// lookup at instantiation adds only namespace std, so this namespace's overloads must already be
// visible.
template <typename T>
void debug_sequence(std::string& out, const std::optional<T>& value);
template <typename T>
void debug_sequence(std::string& out, const std::vector<T>& values);

// "list_modules" becomes "ListModules": the first letter and the one after each underscore are
// raised if they are ASCII lower case.
std::string pascal(std::string_view word) {
  std::string out;
  bool upper = true;
  for (char c : word) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Gives text such as VersionMismatch { agent: 2, client: 1 }, with the fields in the record's
// order. The fold over the comma operator runs left to right, so k is 0 only for the first field,
// which alone goes without a separator.
template <typename T>
void debug_fields(std::string& out, std::string_view name, const T& value) {
  out += name;
  const auto& fields = json::Record<T>::fields;
  out += " { ";
  std::size_t k = 0;
  std::apply(
      [&](const auto&... f) {
        ((out += (k++ == 0 ? "" : ", "), out += f.name, out += ": ", debug(out, value.*(f.member))), ...);
      },
      fields);
  out += " }";
}

// Picks the form by type. bool has to be tested before the integral branch, which would take it
// too and print 1 or 0. What matches no branch must fit one of the debug_sequence overloads, or it
// does not compile.
template <typename T>
void debug(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += logging::quote(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    // JSON has no form for NaN and the infinities, so they are spelled out before write_f32 is
    // reached.
    if (std::isnan(value)) {
      out += "NaN";
    } else if (std::isinf(value)) {
      out += value > 0 ? "inf" : "-inf";
    } else {
      json::write_f32(out, static_cast<float>(value));
    }
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (json::WordSet<T>) {
    // The enum's value indexes its word list, so the words must stand in the enum's order.
    out += pascal(json::Words<T>::words[static_cast<std::size_t>(value)]);
  } else if constexpr (json::Described<T>) {
    debug_fields(out, json::Record<T>::name, value);
  } else {
    debug_sequence(out, value);
  }
}

template <typename T>
void debug_sequence(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  debug(out, *value);
  out += ")";
}

template <typename T>
void debug_sequence(std::string& out, const std::vector<T>& values) {
  out += "[";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k != 0) out += ", ";
    debug(out, values[k]);
  }
  out += "]";
}

// A variant alternative: its case name, then its fields in braces.
template <typename T>
void debug_case(std::string& out, std::string_view name, const T& value) {
  if constexpr (kUnit<T>) {
    out += name;
  } else {
    debug_fields(out, name, value);
  }
}

}  // namespace

std::string encode_request(const Request& request) {
  std::string out;
  out.reserve(128);
  encode_request(out, request);
  return out;
}

// Appends to out and leaves what is already there, which lets round_trip keep header room in
// front. Hello gives {"type":"hello","data":{"protocol_version":1}}, Snapshot just
// {"type":"snapshot"}.
void encode_request(std::string& out, const Request& request) {
  write_head(out, kRequest.words[request.index()]);
  std::visit(
      [&]<typename T>(const T& payload) {
        if constexpr (!kUnit<T>) {
          out += ",\"data\":";
          json::encode(out, payload);
        }
      },
      static_cast<const Request::variant&>(request));
  out.push_back('}');
}

void encode_response(std::string& out, const Response& response) {
  write_head(out, kResponse.words[response.index()]);
  std::visit(
      [&]<typename T>(const T& payload) {
        // One of the branches below applies to each alternative with a payload. A new alternative
        // needs its own branch, or "data": would be written with no value behind it.
        if constexpr (!kUnit<T>) out += ",\"data\":";
        if constexpr (std::is_same_v<T, Response::Hello>) json::encode(out, payload);
        if constexpr (std::is_same_v<T, Response::Snapshot>) json::encode(out, payload.snapshot);
        if constexpr (std::is_same_v<T, Response::Modules>) json::encode(out, payload.modules);
        if constexpr (std::is_same_v<T, Response::Service>) json::encode(out, payload.status);
        if constexpr (std::is_same_v<T, Response::Net>) json::encode(out, payload.sample);
        if constexpr (std::is_same_v<T, Response::Error>) write_error(out, payload.error);
      },
      static_cast<const Response::variant&>(response));
  out.push_back('}');
}

std::string encode_response(const Response& response) {
  std::string out;
  out.reserve(128);
  encode_response(out, response);
  return out;
}

std::expected<Request, Error> decode_request(std::string_view body) {
  return read_envelope<Request>(
      body, kRequest, [](std::size_t index, Reader& r) { return request_payload(index, r); },
      [](std::size_t index, const Value& v) { return request_payload(index, v); },
      [](std::size_t index) -> Result<Request> {
        // Hello, Apply and Revert have fields and need "data"; the others go through
        // request_payload with a null value, as if "data":null had been sent.
        if (index == 0 || index == 3 || index == 4) return std::unexpected(json::missing_field("data"));
        const Value null;
        return request_payload(index, null);
      });
}

// For a caller that already knows the type: the reader must stand at the payload, and the envelope
// around it is the caller's to read.
std::expected<Response, Error> decode_response(Reader& reader, ResponseType type) {
  return response_payload(type, reader);
}

// The same for a payload held as a value; position is not added to its errors here.
std::expected<Response, Error> decode_response_content(const Value& held, ResponseType type) {
  return response_payload(type, held);
}

std::expected<Response, Error> decode_response(std::string_view body) {
  return read_envelope<Response>(
      body, kResponse,
      [](std::size_t index, Reader& r) { return decode_response(r, static_cast<ResponseType>(index)); },
      [](std::size_t index, const Value& v) { return decode_response_content(v, static_cast<ResponseType>(index)); },
      [](std::size_t index) -> Result<Response> {
        // Done is the only response without fields, so it is the only one that may come without
        // "data".
        if (static_cast<ResponseType>(index) != ResponseType::Done) return std::unexpected(json::missing_field("data"));
        return Response::Done{};
      });
}

// Gives the variant's name with its fields, as in Hello { protocol_version: 1 }, or the name
// alone, as in Snapshot.
std::string debug_text(const Request& request) {
  std::string out;
  std::visit([&](const auto& r) { debug_case(out, kRequest.variants[request.index()], r); },
             static_cast<const Request::variant&>(request));
  return out;
}

std::string debug_text(const ProtocolError& error) {
  std::string out;
  std::visit([&](const auto& e) { debug_case(out, kKindNames[error.index()], e); },
             static_cast<const ProtocolError::variant&>(error));
  return out;
}

std::string debug_text(const Response& response) {
  std::string out;
  const std::string_view name = kResponse.variants[response.index()];
  std::visit(
      [&]<typename T>(const T& payload) {
        // Hello is the one response shown with its fields in braces; the others with a payload put
        // it in parentheses, as in Error(ServiceRequired).
        if constexpr (std::is_same_v<T, Response::Hello>) {
          debug_case(out, name, payload);
        } else if constexpr (kUnit<T>) {
          out += name;
        } else {
          out += name;
          out += "(";
          if constexpr (std::is_same_v<T, Response::Snapshot>) debug(out, payload.snapshot);
          if constexpr (std::is_same_v<T, Response::Modules>) debug(out, payload.modules);
          if constexpr (std::is_same_v<T, Response::Service>) debug(out, payload.status);
          if constexpr (std::is_same_v<T, Response::Net>) debug(out, payload.sample);
          if constexpr (std::is_same_v<T, Response::Error>) out += debug_text(payload.error);
          out += ")";
        }
      },
      static_cast<const Response::variant&>(response));
  return out;
}

}  // namespace kc::ipc
