// The module and status records of the replies: one module row
// (`ModuleInfo`), the machine's load (`SystemSnapshot`) and the system
// service's presence (`ServiceStatus`), with their wire form described once.
//
// The descriptor and state reuse the module vocabulary and its wire words,
// header only, so that a client links no module code. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kc/json/record.hpp"
#include "kc/module-api/descriptor.hpp"

namespace kc::ipc {

using ModuleId = std::string;

struct ModuleInfo {
  ModuleId id;
  std::string title_key;
  std::string description_key;
  module_api::Descriptor descriptor{};
  module_api::ModuleState state = module_api::ModuleState::Inactive;

  friend bool operator==(const ModuleInfo&, const ModuleInfo&) = default;
};

struct SystemSnapshot {
  float cpu_percent = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_total = 0;
  std::uint64_t agent_memory = 0;

  friend bool operator==(const SystemSnapshot&, const SystemSnapshot&) = default;
};

struct ServiceStatus {
  bool installed = false;
  std::optional<std::string> version;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

}  // namespace kc::ipc

namespace kc::json {

template <typename E>
requires requires { module_api::WireWords<E>::words; }
struct Words<E> {
  static constexpr auto& words = module_api::WireWords<E>::words;
};

template <>
struct Record<module_api::Descriptor> {
  using T = module_api::Descriptor;
  static constexpr std::string_view name = "Descriptor";
  static constexpr auto fields =
      std::tuple{field("scope", &T::scope), field("tier", &T::tier), field("evidence", &T::evidence),
                 field("effect", &T::effect), field("category", &T::category)};
};

template <>
struct Record<ipc::ModuleInfo> {
  using T = ipc::ModuleInfo;
  static constexpr std::string_view name = "ModuleInfo";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("title_key", &T::title_key), field("description_key", &T::description_key),
                 field("descriptor", &T::descriptor), field("state", &T::state)};
};

template <>
struct Record<ipc::SystemSnapshot> {
  using T = ipc::SystemSnapshot;
  static constexpr std::string_view name = "SystemSnapshot";
  static constexpr auto fields =
      std::tuple{field("cpu_percent", &T::cpu_percent), field("memory_used", &T::memory_used),
                 field("memory_total", &T::memory_total), field("agent_memory", &T::agent_memory)};
};

template <>
struct Record<ipc::ServiceStatus> {
  using T = ipc::ServiceStatus;
  static constexpr std::string_view name = "ServiceStatus";
  static constexpr auto fields = std::tuple{field("installed", &T::installed), field("version", &T::version)};
};

}  // namespace kc::json
