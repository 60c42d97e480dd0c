/*
 * Tests the module that gives the user a power plan of its own: a copy of High performance with
 * power saving off for three devices. Most tests run it over an in-memory plan table that logs
 * calls and can be told to fail at a chosen one. They follow the cycle of capture, apply and
 * revert, where the record names the plan that was active before. Later tests check which records
 * are accepted and drive the module through the engine, whose snapshot file carries the record
 * over a restart. The last test uses the system's real power functions.
 */
#include "kc/modules/power_plan.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/engine/engine.hpp"
#include "kc/sys/testing/fake_power_schemes.hpp"

namespace {

using kc::json::Array;
using kc::json::Object;
using kc::json::Value;
using kc::module_api::ModuleError;
using kc::modules::kOwnPowerPlan;
using kc::modules::PowerPlanModule;
using kc::sys::kBalancedScheme;
using kc::sys::kHighPerformanceScheme;
using kc::sys::scheme_guid;
using kc::sys::scheme_text;
using kc::sys::SchemeGuid;
using Call = kc::sys::testing::FakePowerSchemes::Call;

// Scheme texts in records are 32 lowercase hex digits without dashes, unlike the dashed form
// scheme_guid takes.
constexpr const char* kOwnPlanText = "7b1c52a03f6e4d8b9c214b455354414c";
constexpr const char* kHighPerformanceText = "8c5e7fdae8bf4a969a85a6e23a8c635c";
constexpr SchemeGuid kUserPlan = scheme_guid("d3b4f6a1-1111-4222-8333-944455556666");

// Listed in the order apply writes them. The failure test relies on that order when it picks a
// setting by the number of writes let through before it.
const std::pair<SchemeGuid, SchemeGuid> kAcSettings[] = {
    {kc::modules::kPciExpressSubgroup, kc::modules::kLinkStatePowerManagement},
    {kc::modules::kUsbSubgroup, kc::modules::kUsbSelectiveSuspend},
    {kc::modules::kWirelessAdapterSubgroup, kc::modules::kWirelessPowerSavingMode},
};

Value record(std::string scheme) { return Value(Object{{"scheme", Value(std::move(scheme))}}); }

std::string text_of(const ModuleError& error) { return kc::module_api::format_module_error(error); }

// A plan table as Windows ships it, High performance with power saving on,
// plus a plan of the user's own.
class PowerPlanTest : public ::testing::Test {
protected:
  PowerPlanTest() : schemes_(kc::sys::testing::FakePowerSchemes::windows_defaults()), module_(schemes_) {
    // Windows' plan starts with these settings at 1, so the tests can see both the zeros written
    // to the copy and that the original was not written to.
    for (const auto& [subgroup, setting] : kAcSettings)
      schemes_.plans[kHighPerformanceScheme].ac[{subgroup, setting}] = 1;
    schemes_.plans[kUserPlan].name = "Mine";
  }

  void expect_own_plan_configured() {
    // Ends the helper before the at() calls below, which would throw if the plan or a setting were
    // missing.
    ASSERT_TRUE(schemes_.has(kOwnPowerPlan));
    const auto& plan = schemes_.plans.at(kOwnPowerPlan);
    EXPECT_EQ(plan.name, "KESTAL Performance");
    for (const auto& key : kAcSettings) EXPECT_EQ(plan.ac.at(key), 0u);
  }

  // Declared before module_, which works on this table by reference: members are built in this
  // order and destroyed in reverse.
  kc::sys::testing::FakePowerSchemes schemes_;
  PowerPlanModule module_;
};

TEST_F(PowerPlanTest, FixedFacts) {
  using namespace kc::module_api;
  EXPECT_EQ(module_.id(), "power-plan");
  EXPECT_EQ(module_.key(), "modules.power_plan");
  EXPECT_EQ(module_.descriptor(),
            (Descriptor{Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power}));
  // The fixed GUID is how a later run finds the plan again, and it is also what records contain,
  // so a new one would no longer match plans made earlier.
  EXPECT_EQ(scheme_text(kOwnPowerPlan), kOwnPlanText);
}

TEST_F(PowerPlanTest, SupportedOnlyWithHighPerformancePlan) {
  EXPECT_TRUE(module_.supported());
  // High performance is the source of the copy, so the module has nothing to offer without it.
  schemes_.plans.erase(kHighPerformanceScheme);
  EXPECT_FALSE(module_.supported());
}

TEST_F(PowerPlanTest, OptimalOnlyWhileOwnPlanIsActive) {
  EXPECT_FALSE(module_.is_optimal().value());
  ASSERT_TRUE(module_.apply().has_value());
  EXPECT_TRUE(module_.is_optimal().value());

  // Not knowing the active plan must be reported as an error, not as "not optimal".
  schemes_.fail(Call::ActiveScheme, ERROR_CALL_NOT_IMPLEMENTED);
  const auto failed = module_.is_optimal();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ModuleError::Kind::Sys);
  EXPECT_EQ(failed.error().sys_error().operation(), "PowerGetActiveScheme");
}

TEST_F(PowerPlanTest, CaptureRecordsActivePlan) {
  schemes_.active = kHighPerformanceScheme;
  EXPECT_EQ(module_.capture().value(), record(kHighPerformanceText));

  schemes_.fail(Call::ActiveScheme, ERROR_ACCESS_DENIED);
  const auto failed = module_.capture();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().sys_error().operation(), "PowerGetActiveScheme");
}

TEST_F(PowerPlanTest, ApplyCopiesHighPerformanceAndActivatesTheCopy) {
  ASSERT_TRUE(module_.apply().has_value());
  expect_own_plan_configured();
  EXPECT_EQ(schemes_.active, kOwnPowerPlan);
  // The copy is the High performance plan: its other settings come along.
  EXPECT_EQ(schemes_.plans.at(kOwnPowerPlan).ac.size(), 3u);
  // The user's plans are untouched.
  for (const auto& key : kAcSettings) EXPECT_EQ(schemes_.plans.at(kHighPerformanceScheme).ac.at(key), 1u);
  EXPECT_EQ(schemes_.plans.at(kHighPerformanceScheme).name, "High performance");
  // Activation comes last, once the copy is complete, so a failure on the way never leaves the
  // user on a half-configured plan. The existence check comes first and decides whether a copy is
  // made at all.
  EXPECT_EQ(schemes_.calls, (std::vector<Call>{Call::SchemeExists, Call::DuplicateScheme, Call::WriteFriendlyName,
                                               Call::WriteAcValueIndex, Call::WriteAcValueIndex,
                                               Call::WriteAcValueIndex, Call::SetActiveScheme}));
}

TEST_F(PowerPlanTest, ApplyOverExistingOwnPlanRewritesItWithoutCopying) {
  schemes_.plans[kOwnPowerPlan].name = "renamed by the user";
  // The 2 differs from both the wanted 0 and the 1 in High performance, so only a real rewrite of
  // the plan passes the check below.
  for (const auto& key : kAcSettings) schemes_.plans[kOwnPowerPlan].ac[key] = 2;
  ASSERT_TRUE(module_.apply().has_value());
  expect_own_plan_configured();
  EXPECT_EQ(schemes_.active, kOwnPowerPlan);
  EXPECT_EQ(schemes_.count(Call::DuplicateScheme), 0u);
}

TEST_F(PowerPlanTest, FailedApplyStepLeavesActivePlanAndIsRepairedByNextApply) {
  const struct {
    const char* label;
    Call call;
    // How many calls of this kind succeed before one fails. For Wi-Fi it is 2: the PCI Express and
    // USB writes go through and the third is refused.
    int successes_first;
    const char* operation;
  } cases[] = {
      {"copy", Call::DuplicateScheme, 0, "PowerDuplicateScheme"},
      {"name", Call::WriteFriendlyName, 0, "PowerWriteFriendlyName"},
      {"PCI Express", Call::WriteAcValueIndex, 0, "PowerWriteACValueIndex"},
      {"USB", Call::WriteAcValueIndex, 1, "PowerWriteACValueIndex"},
      {"Wi-Fi", Call::WriteAcValueIndex, 2, "PowerWriteACValueIndex"},
      {"activate", Call::SetActiveScheme, 0, "PowerSetActiveScheme"},
  };
  for (const auto& c : cases) {
    auto schemes = kc::sys::testing::FakePowerSchemes::windows_defaults();
    schemes.active = kUserPlan;
    schemes.plans[kUserPlan].name = "Mine";
    PowerPlanModule module(schemes);
    schemes.fail(c.call, ERROR_ACCESS_DENIED, c.successes_first);

    const auto failed = module.apply();
    ASSERT_FALSE(failed.has_value()) << c.label;
    EXPECT_EQ(failed.error().sys_error().operation(), c.operation) << c.label;
    EXPECT_EQ(static_cast<std::uint32_t>(failed.error().sys_error().code()), 0x80070005u) << c.label;
    EXPECT_TRUE(schemes.active == kUserPlan) << c.label;
    // The fake logs refused calls too, so the last entry being the failed one shows that no
    // further step was tried.
    EXPECT_EQ(schemes.calls.back(), c.call) << c.label << ": stopped at the first failure";

    // A plan left behind is found again and finished, not copied twice.
    const bool left_behind = schemes.has(kOwnPowerPlan);
    // Moves the failure behind 1000 successful calls, which in effect switches it off for the
    // second attempt.
    schemes.fail(c.call, ERROR_ACCESS_DENIED, 1000);
    schemes.calls.clear();
    ASSERT_TRUE(module.apply().has_value()) << c.label;
    // Only a failed copy leaves no plan behind, so that case copies on the second attempt. In the
    // other cases the plan exists already and is just finished.
    EXPECT_EQ(schemes.count(Call::DuplicateScheme), left_behind ? 0u : 1u) << c.label;
    EXPECT_TRUE(schemes.active == kOwnPowerPlan) << c.label;
  }
}

TEST_F(PowerPlanTest, RevertBranches) {
  // When the recorded plan cannot be the target, revert falls back to Balanced. That happens when
  // the plan is gone, and also when the record names our own plan, which revert is about to
  // delete.
  const struct {
    const char* label;
    SchemeGuid active_before;
    bool recorded_plan_deleted;
    bool own_plan_deleted;
    SchemeGuid expected_active;
    std::uint32_t deletes;
  } cases[] = {
      {"user's plan back", kUserPlan, false, false, kUserPlan, 1},
      {"High performance back", kHighPerformanceScheme, false, false, kHighPerformanceScheme, 1},
      {"own plan recorded", kOwnPowerPlan, false, false, kBalancedScheme, 1},
      {"recorded plan deleted by the user", kUserPlan, true, false, kBalancedScheme, 1},
      {"own plan deleted by the user", kUserPlan, false, true, kUserPlan, 0},
  };
  for (const auto& c : cases) {
    auto schemes = kc::sys::testing::FakePowerSchemes::windows_defaults();
    schemes.plans[kUserPlan].name = "Mine";
    PowerPlanModule module(schemes);
    // Already optimal and applied anyway: the own plan is there and active.
    if (c.active_before == kOwnPowerPlan) {
      // The own plan has to exist before it can be set as the active one and captured.
      ASSERT_TRUE(module.apply().has_value());
    }
    schemes.active = c.active_before;

    const auto saved = module.capture();
    ASSERT_TRUE(saved.has_value()) << c.label;
    ASSERT_TRUE(module.apply().has_value()) << c.label;
    if (c.recorded_plan_deleted) schemes.plans.erase(c.active_before);
    if (c.own_plan_deleted) {
      // Moves off the own plan before removing it, so the table does not name a missing plan as
      // active.
      schemes.active = kBalancedScheme;
      schemes.plans.erase(kOwnPowerPlan);
      EXPECT_FALSE(module.is_optimal().value()) << c.label;
    }

    // From here on only the calls of revert are counted. An own plan that is already gone needs no
    // deletion, hence the 0 in the last case.
    schemes.calls.clear();
    const auto reverted = module.revert(*saved);
    ASSERT_TRUE(reverted.has_value()) << c.label << ": " << text_of(reverted.error());
    EXPECT_TRUE(schemes.active == c.expected_active) << c.label << ": " << scheme_text(schemes.active);
    EXPECT_FALSE(schemes.has(kOwnPowerPlan)) << c.label;
    EXPECT_EQ(schemes.count(Call::DeleteScheme), c.deletes) << c.label;
    EXPECT_TRUE(schemes.has(kUserPlan) || c.recorded_plan_deleted) << c.label;
  }
}

TEST_F(PowerPlanTest, RevertFailures) {
  schemes_.active = kUserPlan;
  const Value saved = module_.capture().value();
  ASSERT_TRUE(module_.apply().has_value());

  // Revert first activates the recorded plan and then deletes its own. If the first step fails,
  // the second must not run, because the own plan is still in use.
  schemes_.fail(Call::SetActiveScheme, ERROR_ACCESS_DENIED);
  auto failed = module_.revert(saved);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().sys_error().operation(), "PowerSetActiveScheme");
  EXPECT_TRUE(schemes_.has(kOwnPowerPlan)) << "not deleted while still active";
  EXPECT_EQ(schemes_.count(Call::DeleteScheme), 0u);

  // Code 0 after 1000 calls lifts the earlier failure, so that this attempt gets as far as the
  // deletion.
  schemes_.fail(Call::SetActiveScheme, 0, 1000);
  schemes_.fail(Call::DeleteScheme, ERROR_ACCESS_DENIED);
  failed = module_.revert(saved);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().sys_error().operation(), "PowerDeleteScheme");
  // The first half of the revert stays done: the user is back on their plan and only the unused
  // copy remains.
  EXPECT_TRUE(schemes_.active == kUserPlan);

  // Tried again, it finishes the job.
  schemes_.fail(Call::DeleteScheme, 0, 1000);
  ASSERT_TRUE(module_.revert(saved).has_value());
  EXPECT_FALSE(schemes_.has(kOwnPowerPlan));
}

TEST_F(PowerPlanTest, RecordSchemeTexts) {
  // A GUID is handled as one number here, so this one is 0xabc with zeros in front.
  constexpr SchemeGuid kShort = 0xabc;
  schemes_.plans[kShort].name = "short";
  // The text is read as a hex number, so upper case, a leading plus and any count of leading zeros
  // up to the limit of the value are fine. Dashes are refused, and a 1 with 32 zeros is 33 digits,
  // one more than 128 bits can hold.
  const struct {
    std::string text;
    std::optional<SchemeGuid> activates;  // nothing: "invalid scheme GUID"
  } cases[] = {
      {"D3B4F6A1111142228333944455556666", kUserPlan},
      {"+d3b4f6a1111142228333944455556666", kUserPlan},
      {"abc", kShort},
      {"0000000000abc", kShort},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"d3b4f6a1-1111-4222-8333-944455556666", std::nullopt},
      {"1" + std::string(32, '0'), std::nullopt},
      {"xyz", std::nullopt},
  };
  for (const auto& c : cases) {
    // Back to a plan that no row names, so that one row's activation cannot pass for the next
    // one's.
    schemes_.active = kBalancedScheme;
    schemes_.calls.clear();
    const auto reverted = module_.revert(record(c.text));
    if (c.activates) {
      ASSERT_TRUE(reverted.has_value()) << c.text;
      EXPECT_TRUE(schemes_.active == *c.activates) << c.text;
    } else {
      ASSERT_FALSE(reverted.has_value()) << c.text;
      EXPECT_EQ(reverted.error().kind(), ModuleError::Kind::Snapshot) << c.text;
      EXPECT_EQ(text_of(reverted.error()), "snapshot does not belong to this module: invalid scheme GUID") << c.text;
      // An empty log proves more than an unchanged plan: the text is checked before the first call
      // to the power functions.
      EXPECT_TRUE(schemes_.calls.empty()) << c.text << ": nothing may change";
    }
  }
}

TEST_F(PowerPlanTest, RecordShapes) {
  // A record may be an object with a scheme member or an array with exactly that one value. A
  // scheme given twice is refused instead of one of the two being picked, and a bare string is no
  // record even if its text is valid.
  const struct {
    const char* label;
    Value record;
    bool accepted;
  } cases[] = {
      {"other members ignored", Value(Object{{"note", Value(1)}, {"scheme", Value(kHighPerformanceText)}}), true},
      {"positional form", Value(Array{Value(kHighPerformanceText)}), true},
      {"scheme missing", Value(Object{{"plan", Value(kHighPerformanceText)}}), false},
      {"scheme twice", Value(Object{{"scheme", Value(kHighPerformanceText)}, {"scheme", Value(kOwnPlanText)}}), false},
      {"scheme a number", Value(Object{{"scheme", Value(1)}}), false},
      {"scheme null", Value(Object{{"scheme", Value()}}), false},
      {"empty positional form", Value(Array{}), false},
      {"two positions", Value(Array{Value(kHighPerformanceText), Value("x")}), false},
      {"not a record", Value(kHighPerformanceText), false},
  };
  for (const auto& c : cases) {
    schemes_.active = kBalancedScheme;
    schemes_.calls.clear();
    const auto reverted = module_.revert(c.record);
    EXPECT_EQ(reverted.has_value(), c.accepted) << c.label;
    if (c.accepted) {
      EXPECT_TRUE(schemes_.active == kHighPerformanceScheme) << c.label;
    } else {
      EXPECT_EQ(reverted.error().kind(), ModuleError::Kind::Snapshot) << c.label;
      EXPECT_TRUE(text_of(reverted.error()).starts_with("snapshot does not belong to this module: ")) << c.label;
      EXPECT_TRUE(schemes_.calls.empty()) << c.label << ": nothing may be activated";
    }
  }
}

// A data folder of the test's own, removed with everything in it.
class DataFolder {
public:
  // Only picks a name and creates nothing. The process id keeps parallel test runs apart, and the
  // counter keeps apart folders made within the same clock tick.
  DataFolder() {
    static int counter = 0;
    path_ =
        std::filesystem::temp_directory_path() / ("kc-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                  std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++));
  }
  ~DataFolder() {
    // The overload with an error code does not throw on a file system error, which would end the
    // program if it came out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string store() const {
    // Binary, so that line ends are compared as they were written. A missing file reads as an
    // empty text, which differs from the "{}" of an empty store.
    std::ifstream in(path_ / "snapshots.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  std::filesystem::path path_;
};

std::vector<std::unique_ptr<kc::module_api::Module>> power_plan_only(kc::sys::PowerSchemes& schemes) {
  std::vector<std::unique_ptr<kc::module_api::Module>> modules;
  // Added with push_back because an initializer list can only copy its elements, and unique_ptr
  // cannot be copied.
  modules.push_back(std::make_unique<PowerPlanModule>(schemes));
  return modules;
}

TEST_F(PowerPlanTest, ThroughTheEngineTheOriginalPlanSurvivesARestart) {
  DataFolder folder;
  schemes_.active = kUserPlan;
  {
    // This engine is gone at the end of the block, as after a restart. What the next one knows
    // about the original plan can come only from the file.
    auto engine = kc::engine::open_engine(folder.path(), power_plan_only(schemes_));
    ASSERT_TRUE(kc::engine::apply_module(engine, "power-plan").has_value());
  }
  // Pins the exact text of the file, since snapshots already on disk have to stay readable.
  EXPECT_EQ(folder.store(), "{\n  \"power-plan\": {\n    \"scheme\": \"d3b4f6a1111142228333944455556666\"\n  }\n}");
  EXPECT_TRUE(schemes_.active == kOwnPowerPlan);

  auto engine = kc::engine::open_engine(folder.path(), power_plan_only(schemes_));
  EXPECT_TRUE(kc::engine::has_snapshot(engine, "power-plan"));
  ASSERT_TRUE(kc::engine::revert_all_modules(engine).has_value());
  EXPECT_TRUE(schemes_.active == kUserPlan);
  EXPECT_FALSE(schemes_.has(kOwnPowerPlan));
  // A successful revert also drops the snapshot, so the same record is not applied a second time.
  EXPECT_EQ(folder.store(), "{}");
}

TEST_F(PowerPlanTest, ThroughTheEngineAFailedApplyIsCleanedUpByRevert) {
  DataFolder folder;
  schemes_.active = kUserPlan;
  schemes_.fail(Call::SetActiveScheme, ERROR_ACCESS_DENIED);
  auto engine = kc::engine::open_engine(folder.path(), power_plan_only(schemes_));
  const auto failed = kc::engine::apply_module(engine, "power-plan");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(kc::engine::format_engine_error(failed.error())
                  .starts_with("module `power-plan` failed: PowerSetActiveScheme failed: "))
      << kc::engine::format_engine_error(failed.error());
  // The engine saves the snapshot before it runs apply and keeps it when apply fails. Without it
  // there would be no way to clean up the copied plan.
  EXPECT_TRUE(kc::engine::has_snapshot(engine, "power-plan"));
  EXPECT_TRUE(schemes_.has(kOwnPowerPlan)) << "left behind for revert";

  schemes_.fail(Call::SetActiveScheme, 0, 1000);
  ASSERT_TRUE(kc::engine::revert_module(engine, "power-plan").has_value());
  EXPECT_TRUE(schemes_.active == kUserPlan);
  EXPECT_FALSE(schemes_.has(kOwnPowerPlan));
}

// Wine has no power plans: its PowerReadFriendlyName and PowerGetActiveScheme
// fail with 120 and the writers are missing altogether.
TEST(RealPowerPlanTest, WithoutPowerPlansReportsUnsupportedAndNeverCrashes) {
  const auto module = kc::modules::make_power_plan_module();
  if (module->supported()) GTEST_SKIP() << "this system has power plans: see the Windows checklist";
  EXPECT_EQ(module->id(), "power-plan");
  // Both calls need the active plan, which such a system cannot name, so they return errors and
  // not a default.
  EXPECT_FALSE(module->is_optimal().has_value());
  EXPECT_FALSE(module->capture().has_value());
  // Without High performance there is nothing to copy: apply fails before it changes anything.
  EXPECT_FALSE(module->apply().has_value());
}

}  // namespace
