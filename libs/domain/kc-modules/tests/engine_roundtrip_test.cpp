// The modules as the hosts drive them: through an engine with a store on disk,
// applied, the engine opened again (a restart of the host), reverted.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kc/engine/engine.hpp"
#include "kc/modules/modules.hpp"
#include "system_values.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kc::modules;
using fixture::SystemValues;
using kc::module_api::ModuleState;
using kc::module_api::Scope;
using kc::sys::Hive;

// The store folder belongs to the fixture and not to an engine, so a test can close one engine and
// open another on the same records, as a restarted host would.
class EngineRoundTripTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps apart test programs that run side by side, the counter the tests within
    // one program. Process ids come round again, so a folder left by an earlier run is removed
    // before use.
    static std::atomic<unsigned> counter{0};
    folder_ = fs::temp_directory_path() /
              ("kc-modules-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    fs::remove_all(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Reads the store in binary, without translating line ends, so that tests compare exactly what
  // was written. A file that cannot be opened gives an empty text, which differs from the {} of an
  // empty store.
  std::string store_text() const {
    std::ifstream in(folder_ / "snapshots.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The state a host reports for a module of its own engine.
  static ModuleState state(const kc::engine::Engine& engine, std::string_view id) {
    // The order decides the answer: unsupported wins over everything, then a record in the store
    // means active whatever the system holds now, and only a module without a record is probed.
    // The id must name a module of the engine passed in.
    const auto* module = engine.find_module(id);
    if (!module->supported()) return ModuleState::Unsupported;
    if (kc::engine::has_snapshot(engine, id)) return ModuleState::Active;
    return kc::engine::probe_state(*module);
  }

  SystemValues system;
  fs::path folder_;
};

// "absent" or the number.
std::function<std::string()> dword_of(Hive hive, const char* key, const char* name) {
  // A reader is returned instead of a value because a case reads the same place before the apply,
  // after it and after the revert. The lambda copies the pointers and not the text, so key and
  // name must stay valid for as long as it is called.
  return [=] {
    const auto value = SystemValues::dword(hive, key, name);
    return value ? std::to_string(*value) : std::string("absent");
  };
}
// Sets the starting point of a case when called: a number is written, nothing removes the value,
// so a case can begin from an absent value whatever the one before it left.
std::function<void()> set_dword(Hive hive, const char* key, const char* name, std::optional<std::uint32_t> value) {
  return [=] {
    if (value) {
      SystemValues::set_dword(hive, key, name, *value);
    } else {
      SystemValues::remove(hive, key, name);
    }
  };
}

std::function<std::string()> mouse() {
  return [] {
    const auto p = fixture::get_mouse();
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  };
}

std::function<std::string()> settings() {
  return [] {
    return SystemValues::string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, "DirectXUserGlobalSettings")
        .value_or("absent");
  };
}
std::function<void()> set_settings(std::optional<std::string> text) {
  return [=] {
    if (text) {
      SystemValues::set_string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, "DirectXUserGlobalSettings", *text);
    } else {
      SystemValues::remove(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, "DirectXUserGlobalSettings");
    }
  };
}

TEST_F(EngineRoundTripTest, ApplyReopenRevertPutsBackExactlyWhatWasThere) {
  // A build above 22000, from which the windowed-games module is supported; otherwise its two
  // cases would depend on the machine the test runs on.
  SystemValues::set_string(Hive::LocalMachine, fixture::kCurrentVersionKey, "CurrentBuildNumber", "22631");
  struct Case {
    const char* id;
    Scope scope;
    std::function<void()> prepare;
    std::function<std::string()> read;
    std::string applied;
  };
  // Most modules appear twice, once from an absent value and once from a present one, because the
  // revert must delete in the first case and write back in the second. The first windowed-games
  // case also carries a foreign setting: X=1 has to stand unchanged next to the upgraded segment.
  const Case cases[] = {
      {"background-recording", Scope::User,
       set_dword(Hive::CurrentUser, fixture::kGameDvrKey, "HistoricalCaptureEnabled", std::nullopt),
       dword_of(Hive::CurrentUser, fixture::kGameDvrKey, "HistoricalCaptureEnabled"), "0"},
      {"background-recording", Scope::User,
       set_dword(Hive::CurrentUser, fixture::kGameDvrKey, "HistoricalCaptureEnabled", 1),
       dword_of(Hive::CurrentUser, fixture::kGameDvrKey, "HistoricalCaptureEnabled"), "0"},
      {"game-mode", Scope::User, set_dword(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled", 0),
       dword_of(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled"), "1"},
      {"game-mode", Scope::User,
       set_dword(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled", std::nullopt),
       dword_of(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled"), "1"},
      {"pointer-precision", Scope::User,
       [] {
         fixture::set_mouse({6, 10, 1});
       },
       mouse(), "0,0,0"},
      {"windowed-games", Scope::User, set_settings("X=1;SwapEffectUpgradeEnable=0"), settings(),
       "X=1;SwapEffectUpgradeEnable=1;"},
      {"windowed-games", Scope::User, set_settings(std::nullopt), settings(), "SwapEffectUpgradeEnable=1;"},
      {"delivery-optimization", Scope::System,
       set_dword(Hive::LocalMachine, fixture::kDeliveryOptimizationKey, "DODownloadMode", std::nullopt),
       dword_of(Hive::LocalMachine, fixture::kDeliveryOptimizationKey, "DODownloadMode"), "0"},
      {"delivery-optimization", Scope::System,
       set_dword(Hive::LocalMachine, fixture::kDeliveryOptimizationKey, "DODownloadMode", 3),
       dword_of(Hive::LocalMachine, fixture::kDeliveryOptimizationKey, "DODownloadMode"), "0"},
      {"power-throttling", Scope::System,
       set_dword(Hive::LocalMachine, fixture::kPowerThrottlingKey, "PowerThrottlingOff", std::nullopt),
       dword_of(Hive::LocalMachine, fixture::kPowerThrottlingKey, "PowerThrottlingOff"), "1"},
      {"power-throttling", Scope::System,
       set_dword(Hive::LocalMachine, fixture::kPowerThrottlingKey, "PowerThrottlingOff", 0),
       dword_of(Hive::LocalMachine, fixture::kPowerThrottlingKey, "PowerThrottlingOff"), "1"},
  };
  for (const auto& c : cases) {
    c.prepare();
    const std::string before = c.read();
    SCOPED_TRACE(std::string(c.id) + " from " + before);
    ModuleState state_before{};
    {
      // The braces end this engine before the next one is opened, so the second can learn of the
      // change only from the store on disk.
      auto engine = kc::engine::open_engine(folder_, modules_for_scope(c.scope));
      // Kept for the last check of the case: a revert must bring back the state as well as the
      // value. Either answer is accepted here, since a starting value may already count as
      // optimal.
      state_before = state(engine, c.id);
      EXPECT_TRUE(state_before == ModuleState::Inactive || state_before == ModuleState::AlreadyOptimal);
      const auto applied = kc::engine::apply_module(engine, c.id);
      ASSERT_TRUE(applied.has_value()) << kc::engine::format_engine_error(applied.error());
      EXPECT_EQ(c.read(), c.applied);
    }
    {
      auto engine = kc::engine::open_engine(folder_, modules_for_scope(c.scope));
      // The new engine has to find the record that the first one left: without it, the helper
      // would go on to probe the module and could not answer active.
      EXPECT_EQ(state(engine, c.id), ModuleState::Active);
      const auto reverted = kc::engine::revert_module(engine, c.id);
      ASSERT_TRUE(reverted.has_value()) << kc::engine::format_engine_error(reverted.error());
      EXPECT_EQ(c.read(), before);
      // The record must go with the revert. Were it left, the module would still count as active,
      // and the next case, which uses the same folder, would start with it.
      EXPECT_EQ(store_text(), "{}");
      EXPECT_EQ(state(engine, c.id), state_before);
    }
  }
}

TEST_F(EngineRoundTripTest, TheStoreHoldsTheRecordAsCaptured) {
  SystemValues::remove(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled");
  auto engine = kc::engine::open_engine(folder_, modules_for_scope(Scope::User));
  ASSERT_TRUE(kc::engine::apply_module(engine, "game-mode").has_value());
  // Null records that the value was absent, so that the revert can delete it instead of writing a
  // zero. The text is compared byte for byte: two spaces for each level and no newline at the end.
  EXPECT_EQ(store_text(), "{\n  \"game-mode\": {\n    \"value\": null\n  }\n}");
  ASSERT_TRUE(kc::engine::revert_module(engine, "game-mode").has_value());

  SystemValues::set_dword(Hive::LocalMachine, fixture::kDeliveryOptimizationKey, "DODownloadMode", 1);
  auto system_engine = kc::engine::open_engine(folder_, modules_for_scope(Scope::System));
  ASSERT_TRUE(kc::engine::apply_module(system_engine, "delivery-optimization").has_value());
  EXPECT_EQ(store_text(),
            "{\n"
            "  \"delivery-optimization\": {\n"
            "    \"values\": [\n"
            "      {\n"
            "        \"hive\": \"local_machine\",\n"
            "        \"key\": \"SOFTWARE\\\\Policies\\\\Microsoft\\\\Windows\\\\DeliveryOptimization\",\n"
            "        \"name\": \"DODownloadMode\",\n"
            "        \"original\": {\n"
            "          \"dword\": 1\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  ASSERT_TRUE(kc::engine::revert_module(system_engine, "delivery-optimization").has_value());
}

// "Restore original settings" after a restart of the host: every recorded module back at once.
TEST_F(EngineRoundTripTest, RevertAllAfterReopenRestoresEveryOriginal) {
  SystemValues::set_dword(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled", 0);
  fixture::set_mouse({6, 10, 1});
  {
    // Leaves two records in the store and ends without reverting, so the engine opened below has
    // to take both from disk.
    auto engine = kc::engine::open_engine(folder_, modules_for_scope(Scope::User));
    ASSERT_TRUE(kc::engine::apply_module(engine, "game-mode").has_value());
    ASSERT_TRUE(kc::engine::apply_module(engine, "pointer-precision").has_value());
    EXPECT_EQ(dword_of(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled")(), "1");
    EXPECT_EQ(mouse()(), "0,0,0");
  }
  auto engine = kc::engine::open_engine(folder_, modules_for_scope(Scope::User));
  const auto reverted = kc::engine::revert_all_modules(engine);
  ASSERT_TRUE(reverted.has_value()) << kc::engine::format_engine_error(reverted.error());
  EXPECT_EQ(dword_of(Hive::CurrentUser, fixture::kGameModeKey, "AutoGameModeEnabled")(), "0");
  EXPECT_EQ(mouse()(), "6,10,1");
  EXPECT_EQ(store_text(), "{}");
}

TEST_F(EngineRoundTripTest, WindowedGamesIsUnsupportedBeforeWindows11) {
  // 19045 is below 22000, so the helper stops at its first question, before it looks for a record
  // or probes the settings.
  SystemValues::set_string(Hive::LocalMachine, fixture::kCurrentVersionKey, "CurrentBuildNumber", "19045");
  const auto engine = kc::engine::open_engine(folder_, modules_for_scope(Scope::User));
  EXPECT_EQ(state(engine, "windowed-games"), ModuleState::Unsupported);
}

// Wine: no display-kernel functions, so no adapter can schedule.
TEST_F(EngineRoundTripTest, GpuSchedulingIsUnsupportedWithoutAnAdapter) {
  kmt::EnumAdapters2 request{};
  // A status of zero or more means success: a system that answers this call has a display kernel,
  // and what the test expects need not hold there.
  if (system_display_kernel().enum_adapters2(&request) >= 0) GTEST_SKIP() << "the system has a display kernel";
  const auto engine = kc::engine::open_engine(folder_, modules_for_scope(Scope::System));
  EXPECT_EQ(state(engine, "gpu-scheduling"), ModuleState::Unsupported);
  // Asked directly this time, because the helper returned before it reached the probe: the probe
  // has to find out for itself that the module is unsupported.
  EXPECT_EQ(kc::engine::probe_state(*engine.find_module("gpu-scheduling")), ModuleState::Unsupported);
  SystemValues::remove(Hive::LocalMachine, fixture::kGraphicsDriversKey, "HwSchMode");
  // Even an unsupported module answers this question: with the value absent it reports false and
  // no error, since value() would throw on one.
  EXPECT_EQ(engine.find_module("gpu-scheduling")->is_optimal().value(), false);
}

}  // namespace
