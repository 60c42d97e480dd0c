/*
 * Compares the modules that the factories build with a table written out by hand, so that a
 * changed id, key, descriptor or position shows up as a failure. The table is one flat list, user
 * scope first and system scope after it, and the first test splits it by index. The other tests
 * build the user list twice and compare the two, and ask four modules whether they are supported
 * without preparing any system state.
 */
#include <gtest/gtest.h>

#include "kc/modules/modules.hpp"

namespace {

using namespace kc::modules;
using namespace kc::module_api;

struct Row {
  const char* id;
  const char* key;
  Descriptor descriptor;
};

// The catalogue as the interface and the hosts know it.
const Row kCatalogue[] = {
    {"power-plan",
     "modules.power_plan",
     {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power}},
    {"game-mode",
     "modules.game_mode",
     {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::System}},
    {"background-recording",
     "modules.background_recording",
     {Scope::User, Tier::Recommended, Evidence::A, Effect::RestartGame, Category::Graphics}},
    {"windowed-games",
     "modules.windowed_games",
     {Scope::User, Tier::Recommended, Evidence::A, Effect::RestartGame, Category::Graphics}},
    {"pointer-precision",
     "modules.pointer_precision",
     {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Input}},
    {"gpu-scheduling",
     "modules.gpu_scheduling",
     {Scope::System, Tier::Recommended, Evidence::B, Effect::RestartWindows, Category::Graphics}},
    {"power-throttling",
     "modules.power_throttling",
     {Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power}},
    {"delivery-optimization",
     "modules.delivery_optimization",
     {Scope::System, Tier::Recommended, Evidence::B, Effect::Immediate, Category::Network}},
};

TEST(CatalogueTest, EachScopeInRegistryOrderWithItsCatalogueRow) {
  const ModuleList user = modules_for_scope(Scope::User);
  const ModuleList system = modules_for_scope(Scope::System);
  ASSERT_EQ(user.size(), 5u);
  ASSERT_EQ(system.size(), 3u);
  for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
    const Row& row = kCatalogue[i];
    // The first five rows belong to the user list and the rest to the system list: row 4 is
    // user[4], row 5 is system[0]. A module added to the user scope moves this boundary, so the
    // sizes asserted above, both fives here and the table must change together.
    const Module& module = i < 5 ? *user[i] : *system[i - 5];
    EXPECT_EQ(module.id(), row.id);
    EXPECT_EQ(module.key(), row.key);
    EXPECT_EQ(module.key(), module_key(module.id()));
    EXPECT_EQ(module.descriptor(), row.descriptor) << row.id;
  }
}

TEST(CatalogueTest, InstancesAreAlike) {
  const ModuleList first = modules_for_scope(Scope::User);
  const ModuleList second = modules_for_scope(Scope::User);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i]->id(), second[i]->id());
    EXPECT_EQ(first[i]->descriptor(), second[i]->descriptor());
    // Two calls on one object must agree as well: a descriptor may not change between reads.
    EXPECT_EQ(first[i]->descriptor(), first[i]->descriptor());
  }
}

TEST(CatalogueTest, ModulesThatWorkEverywhereAreSupported) {
  EXPECT_TRUE(make_game_mode_module()->supported());
  EXPECT_TRUE(make_background_recording_module()->supported());
  EXPECT_TRUE(make_pointer_precision_module()->supported());
  EXPECT_TRUE(make_delivery_optimization_module()->supported());
}

}  // namespace
