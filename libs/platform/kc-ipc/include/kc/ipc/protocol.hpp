// The messages of the pipe protocol: requests, replies and protocol errors,
// each a tagged union in an envelope {"type": word, "data": payload}.
//
// Writers put "type" first and leave "data" out for variants without payload;
// readers take either member order, skip unknown members and take the
// two-element array form too. A body is accepted whole or refused whole with
// the JSON error (message and position). All of it is pure: any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/ipc/records.hpp"
#include "kc/json/error.hpp"
#include "kc/json/reader.hpp"
#include "kc/json/value.hpp"

namespace kc::ipc {

// The one protocol version of the system; servers accept no other in a hello.
inline constexpr std::uint32_t PROTOCOL_VERSION = 2;
// What a server reports in its hello reply: the version of the whole system.
inline constexpr std::string_view AGENT_VERSION = "0.2.0";
// How the detail of a Failed error begins when a change or a restore was
// refused because the original value of a setting may be only in a copy of
// the snapshot store (a damaged store's copy, or a folder set aside with its
// store); the server's own text, which names where, follows. A peer that does
// not know it reads an ordinary failure.
inline constexpr std::string_view ORIGINAL_IN_COPY = "original in a copy: ";
// The longest module id a request may carry, in bytes. Ids name a handful of
// modules, the longest of them 21 bytes; a longer one means nothing, and a
// request with one is refused whole, as any bad body is, before a handler
// sees it, logs it or sends it on.
inline constexpr std::size_t MAX_MODULE_ID_BYTES = 64;

namespace request {
struct Hello {
  std::uint32_t protocol_version = PROTOCOL_VERSION;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Snapshot {
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct ListModules {
  friend bool operator==(const ListModules&, const ListModules&) = default;
};
struct Apply {
  ModuleId module;
  friend bool operator==(const Apply&, const Apply&) = default;
};
struct Revert {
  ModuleId module;
  friend bool operator==(const Revert&, const Revert&) = default;
};
struct RevertAll {
  friend bool operator==(const RevertAll&, const RevertAll&) = default;
};
struct ServiceStatus {
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};
struct NetSample {
  friend bool operator==(const NetSample&, const NetSample&) = default;
};
}  // namespace request

// Alternatives in wire order: hello, snapshot, list_modules, apply, revert,
// revert_all, service_status, net_sample.
struct Request : std::variant<request::Hello, request::Snapshot, request::ListModules, request::Apply, request::Revert,
                              request::RevertAll, request::ServiceStatus, request::NetSample> {
  using Hello = request::Hello;
  using Snapshot = request::Snapshot;
  using ListModules = request::ListModules;
  using Apply = request::Apply;
  using Revert = request::Revert;
  using RevertAll = request::RevertAll;
  using ServiceStatus = request::ServiceStatus;
  using NetSample = request::NetSample;
  using variant::variant;
};

namespace protocol_error {
struct VersionMismatch {
  std::uint32_t agent = 0;   // the answering server's protocol version
  std::uint32_t client = 0;  // the version the hello named
  friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
struct UnknownModule {
  ModuleId module;
  friend bool operator==(const UnknownModule&, const UnknownModule&) = default;
};
struct ServiceRequired {
  friend bool operator==(const ServiceRequired&, const ServiceRequired&) = default;
};
struct PermissionDeclined {
  friend bool operator==(const PermissionDeclined&, const PermissionDeclined&) = default;
};
struct Failed {
  std::optional<ModuleId> module;
  std::string detail;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace protocol_error

// Tagged by "kind" beside its fields.
struct ProtocolError
    : std::variant<protocol_error::VersionMismatch, protocol_error::UnknownModule, protocol_error::ServiceRequired,
                   protocol_error::PermissionDeclined, protocol_error::Failed> {
  using VersionMismatch = protocol_error::VersionMismatch;
  using UnknownModule = protocol_error::UnknownModule;
  using ServiceRequired = protocol_error::ServiceRequired;
  using PermissionDeclined = protocol_error::PermissionDeclined;
  using Failed = protocol_error::Failed;
  using variant::variant;
};

namespace response {
struct Hello {
  std::uint32_t protocol_version = PROTOCOL_VERSION;
  std::string agent_version;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Snapshot {
  SystemSnapshot snapshot;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Modules {
  std::vector<ModuleInfo> modules;
  friend bool operator==(const Modules&, const Modules&) = default;
};
struct Service {
  ServiceStatus status;
  friend bool operator==(const Service&, const Service&) = default;
};
struct Net {
  ipc::NetSample sample;
  friend bool operator==(const Net&, const Net&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
struct Error {
  ProtocolError error;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace response

// Alternatives in wire order: hello, snapshot, modules, service, net, done, error.
struct Response : std::variant<response::Hello, response::Snapshot, response::Modules, response::Service, response::Net,
                               response::Done, response::Error> {
  using Hello = response::Hello;
  using Snapshot = response::Snapshot;
  using Modules = response::Modules;
  using Service = response::Service;
  using Net = response::Net;
  using Done = response::Done;
  using Error = response::Error;
  using variant::variant;
};

// The variant a reply's word chose, in the order of Response's alternatives.
enum class ResponseType : std::uint8_t { Hello, Snapshot, Modules, Service, Net, Done, Error };

// The compact envelope, "type" first. Cannot fail.
void encode_request(std::string& out, const Request& request);
[[nodiscard]] std::string encode_request(const Request& request);
void encode_response(std::string& out, const Response& response);
[[nodiscard]] std::string encode_response(const Response& response);

// One whole body holding exactly one message (whitespace around it allowed).
[[nodiscard]] std::expected<Request, json::Error> decode_request(std::string_view body);
[[nodiscard]] std::expected<Response, json::Error> decode_response(std::string_view body);

// A reply's payload once its word is known: read straight from the text (the
// reader at the payload's first byte), or from the payload held before the
// word came ("data" first). Both accept and refuse the same payloads; errors
// from the held form carry no position of their own.
[[nodiscard]] std::expected<Response, json::Error> decode_response(json::Reader& reader, ResponseType type);
[[nodiscard]] std::expected<Response, json::Error> decode_response_content(const json::Value& held, ResponseType type);

// Debug forms for log fields: the case name with its fields, strings quoted,
// as in `Failed { module: None, detail: "x" }` or `Error(ServiceRequired)`.
[[nodiscard]] std::string debug_text(const Request& request);
[[nodiscard]] std::string debug_text(const ProtocolError& error);
[[nodiscard]] std::string debug_text(const Response& response);

}  // namespace kc::ipc
