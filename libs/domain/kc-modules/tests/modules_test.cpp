// The modules' own rules over the real settings they address (guarded and put
// back by SystemValues), and over fakes where the system cannot give both answers.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kc/json/reader.hpp"
#include "kc/json/writer.hpp"
#include "kc/modules/modules.hpp"
#include "kc/sys/registry.hpp"
#include "system_values.hpp"

namespace {

using namespace kc::modules;
using namespace std::string_view_literals;
using fixture::SystemValues;
using kc::json::Array;
using kc::json::Object;
using kc::json::Value;
using kc::module_api::format_module_error;
using kc::module_api::ModuleError;
using kc::sys::Hive;

// gtest builds a new fixture object for each test, so the guard in it is set up before the test
// body and torn down after it, even when an ASSERT leaves the body early.
class ModuleRulesTest : public ::testing::Test {
protected:
  SystemValues system;
};

constexpr const char* kGameMode = "AutoGameModeEnabled";

// An absent value counts as on, and so does any nonzero number. The record must keep the
// difference: 7 is optimal already, apply makes it 1, and revert has to bring back 7 rather than
// 1.
TEST_F(ModuleRulesTest, GameModeRecordsAndRestoresTheSwitch) {
  const auto module = make_game_mode_module();
  struct Case {
    std::optional<std::uint32_t> before;
    bool optimal;
  };
  for (const Case c : {Case{std::nullopt, true}, Case{0u, false}, Case{7u, true}}) {
    if (c.before) {
      SystemValues::set_dword(Hive::CurrentUser, fixture::kGameModeKey, kGameMode, *c.before);
    } else {
      SystemValues::remove(Hive::CurrentUser, fixture::kGameModeKey, kGameMode);
    }
    EXPECT_EQ(module->is_optimal().value(), c.optimal);
    const auto record = module->capture();
    ASSERT_TRUE(record.has_value());
    // Absence is recorded as an explicit null, which revert turns back into a deleted value.
    EXPECT_EQ(*record, (Value(Object{{"value", c.before ? Value(*c.before) : Value()}})));
    ASSERT_TRUE(module->apply().has_value());
    EXPECT_EQ(SystemValues::dword(Hive::CurrentUser, fixture::kGameModeKey, kGameMode), 1u);
    EXPECT_TRUE(module->is_optimal().value());
    ASSERT_TRUE(module->revert(*record).has_value());
    EXPECT_EQ(SystemValues::dword(Hive::CurrentUser, fixture::kGameModeKey, kGameMode), c.before);
  }
}

TEST_F(ModuleRulesTest, GameModeRecordThatDoesNotDecodeChangesNothing) {
  const auto module = make_game_mode_module();
  SystemValues::set_dword(Hive::CurrentUser, fixture::kGameModeKey, kGameMode, 1);
  // None of these fits a DWORD: a negative number, 2^32 (one past the largest value) and a
  // fraction. Each must be refused before the registry is written, so the 1 set above stays.
  for (const Value& bad : {Value(Object{{"value", -1}}), Value(Object{{"value", std::uint64_t{4294967296}}}),
                           Value(Object{{"value", 1.5}})}) {
    const auto reverted = module->revert(bad);
    ASSERT_FALSE(reverted.has_value());
    EXPECT_EQ(reverted.error().kind(), ModuleError::Kind::Snapshot);
    EXPECT_EQ(SystemValues::dword(Hive::CurrentUser, fixture::kGameModeKey, kGameMode), 1u);
  }
  ASSERT_TRUE(module->revert(Object{}).has_value());  // an empty record means "was absent"
  EXPECT_EQ(SystemValues::dword(Hive::CurrentUser, fixture::kGameModeKey, kGameMode), std::nullopt);
}

// The text "1" is not parsed as a number. A value of the wrong type is a read error, neither
// optimal nor not optimal.
TEST_F(ModuleRulesTest, GameModeReadOfAnotherTypeFails) {
  SystemValues::set_string(Hive::CurrentUser, fixture::kGameModeKey, kGameMode, "1");
  const auto optimal = make_game_mode_module()->is_optimal();
  ASSERT_FALSE(optimal.has_value());
  EXPECT_EQ(optimal.error().sys_error().operation(), "RegGetValueW");
}

TEST_F(ModuleRulesTest, PointerPrecisionSwitchesAccelerationOffAndBack) {
  const auto module = make_pointer_precision_module();
  // The three numbers are the two thresholds and the acceleration switch, in the order
  // SPI_GETMOUSE gives them. Only the last decides whether the module is optimal.
  fixture::set_mouse({6, 10, 0});
  EXPECT_TRUE(module->is_optimal().value()) << "thresholds do not matter without acceleration";

  fixture::set_mouse({6, 10, 1});
  EXPECT_FALSE(module->is_optimal().value());
  const auto record = module->capture();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, (Value(Object{{"params", Array{6, 10, 1}}})));
  ASSERT_TRUE(module->apply().has_value());
  // Apply clears the thresholds along with the switch, so revert needs all three numbers from the
  // record.
  EXPECT_EQ(fixture::get_mouse(), (fixture::MouseParams{0, 0, 0}));
  ASSERT_TRUE(module->revert(*record).has_value());
  EXPECT_EQ(fixture::get_mouse(), (fixture::MouseParams{6, 10, 1}));

  // Too few numbers, too many, 2^31 (one past the largest int) and no params at all. The
  // parameters put back just above must survive each attempt.
  for (const Value& bad : {Value(Object{{"params", Array{0, 0}}}), Value(Object{{"params", Array{0, 0, 0, 0}}}),
                           Value(Object{{"params", Array{0, 0, 2147483648u}}}), Value(Object{})}) {
    const auto reverted = module->revert(bad);
    ASSERT_FALSE(reverted.has_value());
    EXPECT_EQ(reverted.error().kind(), ModuleError::Kind::Snapshot);
    EXPECT_EQ(fixture::get_mouse(), (fixture::MouseParams{6, 10, 1}));
  }
}

// Mouse parameters that cannot be read or written.
class FailingSystemParameters final : public SystemParameters {
public:
  mutable std::vector<std::pair<UINT, UINT>> calls;  // action, flags
  // Fails the way the Windows function does, with FALSE and the reason in the last error, which
  // the module has to pick up from there.
  BOOL system_parameters_info(UINT action, UINT param, void*, UINT flags) const override {
    EXPECT_EQ(param, 0u);
    calls.emplace_back(action, flags);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
};

// Calls the four operations once each on a system that refuses everything. The log at the end then
// shows that apply and revert go straight to the write, without a read before it, and that no
// operation tries twice.
TEST(PointerPrecisionTest, FailuresNameTheAction) {
  const FailingSystemParameters system;
  const auto module = make_pointer_precision_module(system);
  const auto expect_failure = [](const kc::module_api::ModuleError& error, const char* operation) {
    ASSERT_EQ(error.kind(), ModuleError::Kind::Sys);
    EXPECT_EQ(error.sys_error().operation(), operation);
    // ERROR_ACCESS_DENIED is 5, and as an HRESULT it becomes 0x80070005.
    EXPECT_EQ(static_cast<std::uint32_t>(error.sys_error().code()), 0x80070005u);
  };
  expect_failure(module->is_optimal().error(), "SystemParametersInfoW(SPI_GETMOUSE)");
  expect_failure(module->capture().error(), "SystemParametersInfoW(SPI_GETMOUSE)");
  expect_failure(module->apply().error(), "SystemParametersInfoW(SPI_SETMOUSE)");
  expect_failure(module->revert(Object{{"params", Array{6, 10, 1}}}).error(), "SystemParametersInfoW(SPI_SETMOUSE)");
  // Reads pass no flags. Writes must both store the setting in the user's profile and broadcast
  // the change, or it would be lost at the next logon or go unnoticed by running programs.
  const std::vector<std::pair<UINT, UINT>> expected{
      {SPI_GETMOUSE, 0u},
      {SPI_GETMOUSE, 0u},
      {SPI_SETMOUSE, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE},
      {SPI_SETMOUSE, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE},
  };
  EXPECT_EQ(system.calls, expected);
}

constexpr const char* kSettings = "DirectXUserGlobalSettings";
constexpr const char* kBuild = "CurrentBuildNumber";

// Two lowercase digits per byte with no separators, the form in which a record holds the raw
// bytes: 'X' as a UTF-16 unit gives "5800".
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// UTF-16LE bytes of the units as given, unpaired surrogates and zero units included.
std::vector<std::uint8_t> units(std::u16string_view text) {
  // Low byte first, so 0xD83D becomes 3D D8. The length comes from the view, not from a
  // terminator, so callers with zero units inside the text need the sv suffix on their literals;
  // without it the text would end at the first zero.
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Writes type and bytes as given, so a test can store values that are not well-formed text. A
// failed ASSERT in here leaves only this helper: the calling test goes on, marked as failed.
void put_settings(const kc::sys::RegistryValue& value) {
  ASSERT_TRUE(
      kc::sys::set_registry_value(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, value.type, value.data)
          .has_value());
}

// An absent value is nullopt, while a failed read makes value() throw, so the two cannot be
// mistaken for each other in a comparison.
std::optional<kc::sys::RegistryValue> settings_value() {
  return kc::sys::read_registry_value(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, 1 << 20).value();
}

// The record as the store keeps it: written out as JSON and read back.
Value stored(const Value& record) {
  // A record that reverts only from memory is not enough. The trip through JSON shows that nothing
  // needed for the revert is lost in the text form.
  std::string text;
  kc::json::write(text, record);
  return kc::json::parse(text).value();
}

TEST_F(ModuleRulesTest, WindowedGamesNeedsBuild22000) {
  const auto module = make_windowed_games_module();
  struct Case {
    std::optional<std::string> build;
    bool supported;
  };
  // Spaces around the number and a leading plus are accepted, a fraction is not. 4294967296 is
  // above 22000 but does not fit in 32 bits, so it counts as unreadable, and an unreadable or
  // absent build means unsupported.
  const Case cases[] = {
      {"22631", true},    {" 22000 ", true},     {"+22000", true}, {"19045", false},
      {"22000.1", false}, {"4294967296", false}, {"", false},      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    if (c.build) {
      SystemValues::set_string(Hive::LocalMachine, fixture::kCurrentVersionKey, kBuild, *c.build);
    } else {
      SystemValues::remove(Hive::LocalMachine, fixture::kCurrentVersionKey, kBuild);
    }
    EXPECT_EQ(module->supported(), c.supported) << c.build.value_or("(none)");
  }
  // The number itself would be high enough, but it is stored as a DWORD where text is expected.
  SystemValues::set_dword(Hive::LocalMachine, fixture::kCurrentVersionKey, kBuild, 22631);
  EXPECT_FALSE(module->supported()) << "an unreadable build number";
}

TEST_F(ModuleRulesTest, WindowedGamesRewritesAndRestoresTheSettingsText) {
  const auto module = make_windowed_games_module();
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // An existing segment has its value changed and the missing final semicolon is added. When there
  // is none, it is appended, and the rewrite drops empty and blank segments: "X=1;; ;Y" keeps only
  // X=1 and Y ahead of the new one.
  const Case cases[] = {
      {std::nullopt, "SwapEffectUpgradeEnable=1;"},
      {"", "SwapEffectUpgradeEnable=1;"},
      {"X=1;SwapEffectUpgradeEnable=0", "X=1;SwapEffectUpgradeEnable=1;"},
      {"X=1;; ;Y", "X=1;Y;SwapEffectUpgradeEnable=1;"},
  };
  for (const auto& c : cases) {
    if (c.before) {
      SystemValues::set_string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, *c.before);
    } else {
      SystemValues::remove(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings);
    }
    // Unlike game mode, an absent or empty value is not optimal here: the segment has to be
    // present and set to 1.
    EXPECT_FALSE(module->is_optimal().value());
    const auto record = module->capture();
    ASSERT_TRUE(record.has_value());
    // The record holds the text for reading and, beside it, the type (1 is REG_SZ) and the raw
    // bytes with the terminator, from which the exact value can be rebuilt. An absent value has
    // neither type nor bytes, just the null.
    if (c.before) {
      EXPECT_EQ(*record, (Value(Object{{"value", Value(*c.before)},
                                       {"type", Value(1)},
                                       {"data", Value(hex(kc::sys::utf16le_bytes_nul(*c.before)))}})));
    } else {
      EXPECT_EQ(*record, (Value(Object{{"value", Value()}})));
    }
    ASSERT_TRUE(module->apply().has_value());
    EXPECT_EQ(SystemValues::string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings), c.after);
    EXPECT_TRUE(module->is_optimal().value());
    ASSERT_TRUE(module->revert(*record).has_value());
    EXPECT_EQ(SystemValues::string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings), c.before)
        << "an empty value comes back empty, an absent one is deleted";
  }
}

// Any program of the user may write the value: what a reader of the text
// never sees (what follows a zero unit, an unpaired surrogate, the type)
// comes back exactly, and only our segment changes.
TEST_F(ModuleRulesTest, WindowedGamesKeepsEveryUnitOfTheValueThroughApplyAndRevert) {
  const auto module = make_windowed_games_module();
  struct Case {
    const char* name;
    kc::sys::RegistryValue before;
    kc::sys::RegistryValue applied;
  };
  // In the first case the new segment goes in front of the first zero unit, where readers of the
  // text stop, and the tail behind it moves along unchanged. In the second the segment exists
  // already and only its 0 becomes 1, with the type still REG_EXPAND_SZ.
  const Case cases[] = {
      {"a zero unit, then more, and an unpaired surrogate",
       {REG_SZ, units(u"VRROptimizeEnable=0;\0Tail=1;\xD83D;\0"sv)},
       {REG_SZ, units(u"VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;\0Tail=1;\xD83D;\0"sv)}},
      {"an unpaired surrogate in the text itself, in an expandable text",
       {REG_EXPAND_SZ, units(u"A=\xDC00;SwapEffectUpgradeEnable=0;\0"sv)},
       {REG_EXPAND_SZ, units(u"A=\xDC00;SwapEffectUpgradeEnable=1;\0"sv)}},
  };
  // Makes sure the literal was not cut at its first zero unit: 20 units of setting, the zero, 7 of
  // Tail=1; and 3 more make 31, at two bytes each.
  EXPECT_EQ(cases[0].before.data.size(), 2u * 31);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_settings(c.before);
    const auto record = module->capture();
    ASSERT_TRUE(record.has_value()) << format_module_error(record.error());
    ASSERT_TRUE(module->apply().has_value());
    EXPECT_EQ(settings_value(), c.applied);
    EXPECT_TRUE(module->is_optimal().value());
    const auto reverted = module->revert(stored(*record));
    ASSERT_TRUE(reverted.has_value()) << format_module_error(reverted.error());
    EXPECT_EQ(settings_value(), c.before);
  }

  // Changed since by someone else: their text and what follows it stay as
  // they are now, our segment goes back as recorded.
  put_settings(cases[0].before);
  const auto record = module->capture();
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(module->apply().has_value());
  // Stands for another program writing after apply: the first setting goes from 0 to 1 and the
  // tail is a different one. The record had no segment of ours, so revert takes that one out and
  // must not bring back the recorded bytes.
  put_settings({REG_SZ, units(u"VRROptimizeEnable=1;SwapEffectUpgradeEnable=1;\0Other=\xDBFF;\0"sv)});
  ASSERT_TRUE(module->revert(stored(*record)).has_value());
  EXPECT_EQ(settings_value(), (kc::sys::RegistryValue{REG_SZ, units(u"VRROptimizeEnable=1;\0Other=\xDBFF;\0"sv)}));
}

// A value this module could not put back as it found it is left alone, and
// the change fails saying why.
TEST_F(ModuleRulesTest, WindowedGamesLeavesAValueItCannotKeepWholeAlone) {
  const auto module = make_windowed_games_module();
  struct Case {
    kc::sys::RegistryValue value;
    std::string error;
  };
  // Type 3 is REG_BINARY and 7 is REG_MULTI_SZ. Three bytes are one unit and a half. The last
  // value is valid text, but at 32769 units, or 65538 bytes, it is too long for the module's read,
  // so the error there comes from the registry call.
  const Case cases[] = {
      {{REG_BINARY, {1, 2, 3, 4}}, "read DirectXUserGlobalSettings as text (its type is 3) failed: "},
      {{REG_MULTI_SZ, units(u"A=1;\0\0"sv)}, "read DirectXUserGlobalSettings as text (its type is 7) failed: "},
      {{REG_SZ, {'X', 0, '='}}, "read DirectXUserGlobalSettings as text (3 bytes, no whole UTF-16 units) failed: "},
      {{REG_SZ, units(std::u16string(32 * 1024, u'a') + u'\0')}, "RegQueryValueExW failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    put_settings(c.value);
    const auto record = module->capture();
    ASSERT_FALSE(record.has_value());
    // Only the start is compared, since the system's own description of the error follows.
    EXPECT_THAT(format_module_error(record.error()), ::testing::StartsWith(c.error));
    // Apply has to refuse by itself and not rely on a capture having failed before it.
    const auto applied = module->apply();
    ASSERT_FALSE(applied.has_value());
    EXPECT_THAT(format_module_error(applied.error()), ::testing::StartsWith(c.error));
    EXPECT_EQ(settings_value(), c.value);
  }
}

// Records written before values were kept whole hold only the text: they
// still revert, as that text with a terminator.
TEST_F(ModuleRulesTest, WindowedGamesRevertsARecordOfTheTextAlone) {
  const auto module = make_windowed_games_module();
  put_settings({REG_SZ, units(u"VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;\0"sv)});
  ASSERT_TRUE(module->revert(stored(Object{{"value", "VRROptimizeEnable=0;"}})).has_value());
  EXPECT_EQ(settings_value(), (kc::sys::RegistryValue{REG_SZ, units(u"VRROptimizeEnable=0;\0"sv)}));
  // A null record means there was no value before apply. Revert still deletes nothing here,
  // because the text now holds a setting that is not ours.
  ASSERT_TRUE(module->revert(stored(Object{{"value", nullptr}})).has_value());
  EXPECT_EQ(settings_value(), (kc::sys::RegistryValue{REG_SZ, units(u"VRROptimizeEnable=0;\0"sv)}))
      << "no segment of ours to take out";
  // With our segment as the only content, taking it out leaves nothing, so the value itself goes
  // and the state is absent again, as recorded.
  put_settings({REG_SZ, units(u"SwapEffectUpgradeEnable=1;\0"sv)});
  ASSERT_TRUE(module->revert(stored(Object{{"value", nullptr}})).has_value());
  EXPECT_EQ(settings_value(), std::nullopt);
}

TEST_F(ModuleRulesTest, WindowedGamesRevertKeepsGraphicsSettingsChangedSinceApply) {
  const auto module = make_windowed_games_module();
  // The record says VRROptimizeEnable=0. Writing it back whole would undo the user's later change
  // to 1 and drop AutoHDREnable, so revert may only remove its own segment, here from the middle
  // of the text.
  SystemValues::set_string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, "VRROptimizeEnable=0;");
  const auto record = module->capture();
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(module->apply().has_value());
  // The user turns on Auto HDR and variable refresh optimisation in Windows Settings.
  SystemValues::set_string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings,
                           "VRROptimizeEnable=1;SwapEffectUpgradeEnable=1;AutoHDREnable=1;");
  ASSERT_TRUE(module->revert(*record).has_value());
  EXPECT_EQ(SystemValues::string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings),
            "VRROptimizeEnable=1;AutoHDREnable=1;");
}

// A DWORD has no text to merge into, so the record decides alone: its text is written as it
// stands, without a semicolon added to "X=1", and a null record deletes the value.
TEST_F(ModuleRulesTest, WindowedGamesRevertOverAValueOfAnotherTypeWritesTheRecord) {
  const auto module = make_windowed_games_module();
  SystemValues::set_dword(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, 1);
  EXPECT_FALSE(module->is_optimal().has_value());
  ASSERT_TRUE(module->revert(Object{{"value", "X=1"}}).has_value());
  EXPECT_EQ(SystemValues::string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings), "X=1");
  SystemValues::set_dword(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, 1);
  ASSERT_TRUE(module->revert(Object{{"value", nullptr}}).has_value());
  EXPECT_EQ(SystemValues::dword(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings), std::nullopt);
}

// Decoding comes before any write, so a record with a number for the text leaves the setting as it
// was.
TEST_F(ModuleRulesTest, WindowedGamesRecordThatDoesNotDecodeChangesNothing) {
  SystemValues::set_string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings, "X=1;");
  const auto reverted = make_windowed_games_module()->revert(Object{{"value", 5}});
  ASSERT_FALSE(reverted.has_value());
  EXPECT_EQ(format_module_error(reverted.error()),
            "snapshot does not belong to this module: invalid type: integer `5`, expected a string");
  EXPECT_EQ(SystemValues::string(Hive::CurrentUser, fixture::kUserGpuPreferencesKey, kSettings), "X=1;");
}

TEST_F(ModuleRulesTest, BackgroundRecordingAndDeliveryOptimizationReadTheirValues) {
  struct Case {
    std::unique_ptr<kc::module_api::Module> module;
    Hive hive;
    const char* key;
    const char* name;
    bool optimal_when_absent;
    std::uint32_t optimal;
  };
  // The two modules differ in what absence means: background recording is already off without its
  // value, while delivery optimization needs an explicit 0.
  Case cases[] = {
      {make_background_recording_module(), Hive::CurrentUser, fixture::kGameDvrKey, "HistoricalCaptureEnabled", true,
       0},
      {make_delivery_optimization_module(), Hive::LocalMachine, fixture::kDeliveryOptimizationKey, "DODownloadMode",
       false, 0},
  };
  for (auto& c : cases) {
    SystemValues::remove(c.hive, c.key, c.name);
    EXPECT_EQ(c.module->is_optimal().value(), c.optimal_when_absent) << c.name;
    SystemValues::set_dword(c.hive, c.key, c.name, 1);
    EXPECT_FALSE(c.module->is_optimal().value()) << c.name;
    SystemValues::set_dword(c.hive, c.key, c.name, c.optimal);
    EXPECT_TRUE(c.module->is_optimal().value()) << c.name;
  }
}

class FakePower final : public PowerStatus {
public:
  // Nothing stands for a failed power status call.
  std::optional<std::uint8_t> flag;
  std::optional<std::uint8_t> battery_flag() const override { return flag; }
};

TEST(PowerThrottlingTest, OfferedOnlyWithoutASystemBattery) {
  struct Case {
    std::optional<std::uint8_t> flag;
    bool supported;
  };
  // The bit 0x80 means no system battery, and 255 is the documented value for unknown status. The
  // others are states of a real battery: 8 is charging, 9 is charging with a high level, 1 is
  // high, and 0 is neither charging nor at a level with a flag of its own.
  const Case cases[] = {
      {0x80, true}, {255, true}, {std::nullopt, true},  // no battery, unknown status, the call failed
      {8, false},   {9, false},  {1, false},           {0, false},
  };
  for (const auto& c : cases) {
    FakePower power;
    power.flag = c.flag;
    // The cast makes the message show a number, as a uint8_t would print as a character. A failed
    // call shows up as 0 too.
    EXPECT_EQ(make_power_throttling_module(power)->supported(), c.supported) << int(c.flag.value_or(0));
  }
}

// Adapters that all report the same scheduling caps; counts the enumerations.
class UniformKernel final : public DisplayKernel {
public:
  std::uint32_t caps = 0;
  mutable int enumerations = 0;
  kmt::Status enum_adapters2(kmt::EnumAdapters2* request) const override {
    ++enumerations;
    // The counting call passes no array, and only the filling call has a slot to write to. One
    // full reading of the caps therefore adds two to enumerations.
    if (request->adapters != nullptr) request->adapters[0].adapter = 1;
    request->adapter_count = 1;
    return 0;
  }
  kmt::Status query_adapter_info(kmt::QueryAdapterInfo* request) const override {
    *static_cast<std::uint32_t*>(request->private_data) = caps;
    return 0;
  }
  kmt::Status close_adapter(const kmt::CloseAdapter*) const override { return 0; }
};

constexpr const char* kHwSchMode = "HwSchMode";

// The module is made once while the caps change underneath it, so these checks also show that it
// asks the kernel again each time and does not keep an earlier answer.
TEST_F(ModuleRulesTest, GpuSchedulingFollowsTheAdaptersAndTheValue) {
  UniformKernel kernel;
  const auto module = make_gpu_scheduling_module(kernel);
  kernel.caps = 0;
  EXPECT_FALSE(module->supported());
  kernel.caps = kmt::kHwSchSupported;
  EXPECT_TRUE(module->supported());

  SystemValues::remove(Hive::LocalMachine, fixture::kGraphicsDriversKey, kHwSchMode);
  EXPECT_FALSE(module->is_optimal().value());
  kernel.caps = kmt::kHwSchSupported | kmt::kHwSchEnabled;
  EXPECT_TRUE(module->is_optimal().value()) << "switched on by the driver without the value";

  // The enabled bit is cleared again so that only the registry value 2 can make the module
  // optimal.
  kernel.caps = kmt::kHwSchSupported;
  SystemValues::set_dword(Hive::LocalMachine, fixture::kGraphicsDriversKey, kHwSchMode, 2);
  // The checks above have already enumerated adapters, so the count starts afresh for the next
  // call alone.
  kernel.enumerations = 0;
  EXPECT_TRUE(module->is_optimal().value());
  EXPECT_EQ(kernel.enumerations, 0) << "the value alone decides";
}

}  // namespace
