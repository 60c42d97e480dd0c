// An in-memory table of power plans: names, AC value indexes and the active
// plan, with failures injected per call. It refuses what Windows refuses
// (an absent scheme, a copy over an existing one, deleting the active plan),
// so a caller that gets the order wrong fails here too. Single thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kc/sys/power_scheme.hpp"

namespace kc::sys::testing {

class FakePowerSchemes final : public PowerSchemes {
public:
  enum class Call : std::uint8_t {
    ActiveScheme,
    SchemeExists,
    DuplicateScheme,
    WriteFriendlyName,
    WriteAcValueIndex,
    SetActiveScheme,
    DeleteScheme,
  };

  struct Plan {
    std::string name;
    // (subgroup, setting) -> AC value index
    std::map<std::pair<SchemeGuid, SchemeGuid>, std::uint32_t> ac;
  };

  std::map<SchemeGuid, Plan> plans;
  SchemeGuid active = kBalancedScheme;
  std::vector<Call> calls;  // every call, in order

  // Balanced (active), High performance and Power saver, as a fresh Windows has them.
  static FakePowerSchemes windows_defaults() {
    FakePowerSchemes fake;
    fake.plans[kBalancedScheme].name = "Balanced";
    fake.plans[kHighPerformanceScheme].name = "High performance";
    fake.plans[scheme_guid("a1841308-3541-4fab-bc81-f71556f20b4a")].name = "Power saver";
    fake.active = kBalancedScheme;
    return fake;
  }

  // The call of that kind fails with the Win32 code once `successes_first`
  // calls of its kind have succeeded, and every time after that.
  void fail(Call call, std::uint32_t code, int successes_first = 0) { failures_[call] = {code, successes_first}; }

  [[nodiscard]] bool has(SchemeGuid scheme) const { return plans.contains(scheme); }
  [[nodiscard]] std::uint32_t count(Call call) const {
    std::uint32_t n = 0;
    for (Call c : calls) n += c == call ? 1 : 0;
    return n;
  }

  std::expected<SchemeGuid, SysError> active_scheme() override {
    if (auto e = injected(Call::ActiveScheme, "PowerGetActiveScheme")) return std::unexpected(*e);
    return active;
  }

  bool scheme_exists(SchemeGuid scheme) override {
    if (injected(Call::SchemeExists, "PowerReadFriendlyName")) return false;
    return has(scheme);
  }

  std::expected<void, SysError> duplicate_scheme(SchemeGuid source, SchemeGuid copy) override {
    if (auto e = injected(Call::DuplicateScheme, "PowerDuplicateScheme")) return std::unexpected(*e);
    if (!has(source)) return refuse("PowerDuplicateScheme", ERROR_FILE_NOT_FOUND);
    if (has(copy)) return refuse("PowerDuplicateScheme", ERROR_ALREADY_EXISTS);
    plans[copy] = plans[source];
    return {};
  }

  std::expected<void, SysError> write_friendly_name(SchemeGuid scheme, std::string_view name) override {
    if (auto e = injected(Call::WriteFriendlyName, "PowerWriteFriendlyName")) return std::unexpected(*e);
    if (!has(scheme)) return refuse("PowerWriteFriendlyName", ERROR_FILE_NOT_FOUND);
    plans[scheme].name = std::string(name);
    return {};
  }

  std::expected<void, SysError> write_ac_value_index(SchemeGuid scheme, SchemeGuid subgroup, SchemeGuid setting,
                                                     std::uint32_t index) override {
    if (auto e = injected(Call::WriteAcValueIndex, "PowerWriteACValueIndex")) return std::unexpected(*e);
    if (!has(scheme)) return refuse("PowerWriteACValueIndex", ERROR_FILE_NOT_FOUND);
    plans[scheme].ac[{subgroup, setting}] = index;
    return {};
  }

  std::expected<void, SysError> set_active_scheme(SchemeGuid scheme) override {
    if (auto e = injected(Call::SetActiveScheme, "PowerSetActiveScheme")) return std::unexpected(*e);
    if (!has(scheme)) return refuse("PowerSetActiveScheme", ERROR_FILE_NOT_FOUND);
    active = scheme;
    return {};
  }

  std::expected<void, SysError> delete_scheme(SchemeGuid scheme) override {
    if (auto e = injected(Call::DeleteScheme, "PowerDeleteScheme")) return std::unexpected(*e);
    if (!has(scheme)) return refuse("PowerDeleteScheme", ERROR_FILE_NOT_FOUND);
    if (scheme == active) return refuse("PowerDeleteScheme", ERROR_ACCESS_DENIED);
    plans.erase(scheme);
    return {};
  }

private:
  struct Failure {
    std::uint32_t code;
    int successes_left;
  };

  // Records the call; the injected failure, if this call is to fail.
  std::optional<SysError> injected(Call call, const char* operation) {
    calls.push_back(call);
    const auto it = failures_.find(call);
    if (it == failures_.end()) return std::nullopt;
    if (it->second.successes_left > 0) {
      --it->second.successes_left;
      return std::nullopt;
    }
    return SysError::from_win32(operation, it->second.code);
  }
  static std::unexpected<SysError> refuse(const char* operation, std::uint32_t code) {
    return std::unexpected(SysError::from_win32(operation, code));
  }

  std::map<Call, Failure> failures_;
};

}  // namespace kc::sys::testing
