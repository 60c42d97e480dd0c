/*
 * Pins down the module interface as its callers see it: enumeration words and numbers, catalogue
 * keys and error texts. A templated helper checks each enumeration in both directions, and a
 * minimal module with fixed answers feeds the key functions. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "kc/module-api/module.hpp"

namespace {

using namespace kc::module_api;

template <typename E, std::size_t N>
void expect_words(const std::array<std::string_view, N>& expected) {
  // A size mismatch ends the helper here, before the loop uses N as the range of valid
  // enumerators.
  ASSERT_EQ(WireWords<E>::words.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    // The position in the expected list is the enumerator's number, so the enumerators must run
    // from 0 without gaps: "system" at index 1 has to be the Scope numbered 1.
    const auto member = static_cast<E>(i);
    EXPECT_EQ(wire_word(member), expected[i]);
    EXPECT_EQ(from_wire_word<E>(expected[i]), member) << expected[i];
  }
}

TEST(ModuleApiTest, EnumerationsKeepTheirNumbersAndWords) {
  expect_words<Scope, 2>({"user", "system"});
  expect_words<Tier, 3>({"recommended", "advanced", "expert"});
  expect_words<Evidence, 3>({"A", "B", "C"});
  expect_words<Effect, 4>({"immediate", "restart_game", "restart_windows", "reconnect_network"});
  expect_words<Category, 5>({"power", "graphics", "input", "system", "network"});
  expect_words<ModuleState, 5>({"active", "inactive", "already_optimal", "unsupported", "needs_permission"});

  // The helper sees only numbers and words; these checks also tie enumerator names to numbers, so
  // System must be the fourth category.
  EXPECT_EQ(static_cast<int>(Category::System), 3);
  EXPECT_EQ(static_cast<int>(ModuleState::NeedsPermission), 4);
  // Five descriptor fields in five bytes leave one byte for each enumeration and no padding.
  EXPECT_EQ(sizeof(Descriptor), 5u);
}

TEST(ModuleApiTest, WordsAreExactAndCaseSensitive) {
  EXPECT_EQ(from_wire_word<Evidence>("a"), std::nullopt);
  EXPECT_EQ(from_wire_word<Scope>("users"), std::nullopt);
  EXPECT_EQ(from_wire_word<ModuleState>("Active"), std::nullopt);
  EXPECT_EQ(from_wire_word<Effect>(""), std::nullopt);
}

TEST(ModuleApiTest, CatalogueKeyReplacesEveryDash) {
  EXPECT_EQ(module_key("game-mode"), "modules.game_mode");
  EXPECT_EQ(module_key("delivery-optimization"), "modules.delivery_optimization");
  EXPECT_EQ(module_key("a-b-c"), "modules.a_b_c");
  EXPECT_EQ(module_key(""), "modules.");
}

// The key is written out rather than derived from the id, because title_key and description_key
// read key() alone.
class KeyOnly final : public Module {
public:
  ModuleId id() const override { return "power-plan"; }
  std::string_view key() const override { return "modules.power_plan"; }
  Descriptor descriptor() const override {
    return {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power};
  }
  bool supported() const override { return always_supported(); }
  std::expected<bool, ModuleError> is_optimal() const override { return false; }
  std::expected<kc::json::Value, ModuleError> capture() const override { return kc::json::Value(); }
  std::expected<void, ModuleError> apply() const override { return {}; }
  std::expected<void, ModuleError> revert(const kc::json::Value&) const override { return {}; }
};

TEST(ModuleApiTest, HostCatalogueKeysFollowTheModuleKey) {
  const KeyOnly module;
  EXPECT_EQ(title_key(module), "modules.power_plan.title");
  EXPECT_EQ(description_key(module), "modules.power_plan.description");
}

TEST(ModuleApiTest, ErrorTexts) {
  const ModuleError snapshot = ModuleError::snapshot("missing field `value`");
  EXPECT_EQ(snapshot.kind(), ModuleError::Kind::Snapshot);
  EXPECT_EQ(format_module_error(snapshot), "snapshot does not belong to this module: missing field `value`");

  // An error built with a position gets it appended as line and column; the text-only one above
  // has none.
  EXPECT_EQ(format_module_error(ModuleError::snapshot(kc::json::Error{"invalid type: string, expected u32", 1, 10})),
            "snapshot does not belong to this module: invalid type: string, expected u32 at line 1 column 10");

  const kc::sys::SysError sys = kc::sys::SysError::from_win32("RegSetKeyValueW", ERROR_ACCESS_DENIED);
  // The conversion from SysError is implicit, and `sys` stays intact for the comparison below.
  const ModuleError wrapped = sys;
  EXPECT_EQ(wrapped.kind(), ModuleError::Kind::Sys);
  EXPECT_EQ(wrapped.sys_error().operation(), "RegSetKeyValueW");
  EXPECT_EQ(format_module_error(wrapped), kc::sys::format_sys_error(sys));
  EXPECT_EQ(fmt::format("{}", wrapped), format_module_error(wrapped));
}

}  // namespace
