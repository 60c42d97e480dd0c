// The product as installed, with no stand-in: the three programs in one
// folder as the setup program lays them out, the interface starting the agent
// (built with loopback diagnostics targets, so nothing is probed beyond this
// machine), and the permission banner installing the system service in the
// prefix's own service manager. Game Mode (the user's registry) and power
// throttling (the machine's, through the service) are switched through the
// window and checked in the registry; the network page runs the agent's
// diagnostics while it is shown.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kc/service/folders.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/installed_service.hpp"
#include "scenario.hpp"

namespace kc::ui_app::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Value {
  sys::Hive hive;
  std::string_view key, name;
};
constexpr Value kGameMode{sys::Hive::CurrentUser, R"(Software\Microsoft\GameBar)", "AutoGameModeEnabled"};
constexpr Value kThrottlingOff{sys::Hive::LocalMachine, R"(SYSTEM\CurrentControlSet\Control\Power\PowerThrottling)",
                               "PowerThrottlingOff"};

std::optional<std::uint32_t> read(const Value& v) {
  const auto value = sys::read_registry_dword(v.hive, v.key, v.name);
  return value ? *value : std::nullopt;
}

void write(const Value& v, std::optional<std::uint32_t> data) {
  if (data) {
    ASSERT_TRUE(sys::set_registry_value(v.hive, v.key, v.name, REG_DWORD, sys::dword_bytes(*data)));
  } else {
    ASSERT_TRUE(sys::delete_registry_value(v.hive, v.key, v.name));
  }
}

// A value set to a start of the test's choosing, and put back as it was after it.
class ValueKept {
public:
  ValueKept(const Value& v, std::optional<std::uint32_t> start) : value_(v), before_(read(v)) { write(v, start); }
  ~ValueKept() { write(value_, before_); }
  ValueKept(const ValueKept&) = delete;
  ValueKept& operator=(const ValueKept&) = delete;

private:
  Value value_;
  std::optional<std::uint32_t> before_;
};

class InstalledProductRealInput : public Scenario {
protected:
  // Whatever stopped the test, the prefix is left without the service.
  void leave_machine() override {
    if (fs::exists(program_folder() / "kestal-core-service.exe")) {
      EXPECT_EQ(sys::testing::run_elevated(program_folder() / "kestal-core-service.exe", L"--uninstall"), 0u);
    }
  }

  // Until the service is gone again; the service's own end-to-end test takes
  // the machine the same way.
  const sys::testing::MachineWide exclusive_;
};

bool both_switches(const Frame& f) { return f.enabled("module-game-mode") && f.enabled("module-power-throttling"); }

TEST_F(InstalledProductRealInput, AppliesAndRevertsGameModeAndThrottlingRestoresAllAndSamplesTheNetworkOnlyOnItsPage) {
  place_program(KC_AGENT_EXE, L"kestal-core.exe");
  place_program(KC_SERVICE_EXE, L"kestal-core-service.exe");
  const fs::path service_logs = service::machine_data_dir().data_dir / "logs";
  other_logs = {service_logs / "service.log", service_logs / "service-setup.log"};
  // Originals that neither module leaves as they are: Game Mode explicitly
  // off, and no power throttling value at all.
  const ValueKept game_mode(kGameMode, 0u);
  const ValueKept throttling(kThrottlingOff, std::nullopt);
  write_settings("");

  auto ui = start_with_its_agent(L"--page optimizations");
  // The interface started the agent, which finds no service for the machine's modules.
  settled_when([](const Frame& f) { return f.enabled("module-game-mode") && f.enabled("grant-permission"); },
               "service-missing");
  EXPECT_TRUE(last_.disabled.contains("module-power-throttling"));
  click("grant-permission");
  settled_when([](const Frame& f) { return !f.has("permission-banner") && both_switches(f); }, "service-installed");

  // Each switch on, then off again: the value written, then the original back.
  struct Step {
    const char* module;
    const Value& value;
    std::optional<std::uint32_t> after;
  };
  const Step steps[] = {{"module-game-mode", kGameMode, 1u},
                        {"module-power-throttling", kThrottlingOff, 1u},
                        {"module-game-mode", kGameMode, 0u},
                        {"module-power-throttling", kThrottlingOff, std::nullopt}};
  for (const Step& step : steps) {
    click(step.module);
    EXPECT_TRUE(eventually([&] { return read(step.value) == step.after; }))
        << step.module << " left " << read(step.value).value_or(0xFFFF'FFFF);
    settled_when(both_switches, std::string(step.module) + (step.after == 1u ? "-on" : "-off"));
  }
  EXPECT_FALSE(last_.has("action-failed"));

  // Both on, then every original back at once.
  click("module-game-mode");
  EXPECT_TRUE(eventually([&] { return read(kGameMode) == 1u; }));
  settled_when(both_switches, "game-mode-on-again");
  click("module-power-throttling");
  EXPECT_TRUE(eventually([&] { return read(kThrottlingOff) == 1u; }));
  settled_when([](const Frame& f) { return both_switches(f) && f.enabled("restore-all"); }, "both-on");
  click("restore-all");
  EXPECT_TRUE(eventually([&] { return read(kGameMode) == 0u && !read(kThrottlingOff); }))
      << "game mode " << read(kGameMode).value_or(0xFFFF'FFFF) << ", throttling "
      << read(kThrottlingOff).value_or(0xFFFF'FFFF);
  settled_when(both_switches, "restored");
  EXPECT_FALSE(last_.has("action-failed"));

  // The network page: its samples start the agent's diagnostics, which stop
  // once the page is left and no more requests come.
  const fs::path agent_log = logs_dir() / "agent.log";
  EXPECT_EQ(file_text(agent_log).find("network diagnostics started"), std::string::npos);
  click("navigation-network");
  EXPECT_TRUE(
      eventually([&] { return file_text(agent_log).find("network diagnostics started") != std::string::npos; }));
  settled_when(
      [](const Frame& f) {
        return f.has("page-scroll-network") &&
               (f.has("network-offline") || f.has("network-findings") || f.has("network-starting"));
      },
      "network");
  click("navigation-overview");
  EXPECT_TRUE(
      eventually([&] { return file_text(agent_log).find("network diagnostics stopped (idle)") != std::string::npos; }));
}

}  // namespace
}  // namespace kc::ui_app::e2e
