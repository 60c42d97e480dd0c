// The fixed facts of the eight modules: id, catalogue key and descriptor.
#pragma once

#include <string_view>

#include "kc/module-api/module.hpp"

namespace kc::modules::detail {

// The strings are views, so an entry must be built from text that outlives it; the literals below
// last for the whole process.
struct CatalogueEntry {
  std::string_view id;
  std::string_view key;
  module_api::Descriptor descriptor;
};

namespace catalogue {

using module_api::Category;
using module_api::Effect;
using module_api::Evidence;
using module_api::Scope;
using module_api::Tier;

// Being inline constexpr, each entry is one object with static lifetime across all translation
// units, so a module can keep a reference to it.
inline constexpr CatalogueEntry kPowerPlan{
    "power-plan",
    "modules.power_plan",
    {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power}};
inline constexpr CatalogueEntry kGameMode{
    "game-mode",
    "modules.game_mode",
    {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::System}};
inline constexpr CatalogueEntry kBackgroundRecording{
    "background-recording",
    "modules.background_recording",
    {Scope::User, Tier::Recommended, Evidence::A, Effect::RestartGame, Category::Graphics}};
inline constexpr CatalogueEntry kWindowedGames{
    "windowed-games",
    "modules.windowed_games",
    {Scope::User, Tier::Recommended, Evidence::A, Effect::RestartGame, Category::Graphics}};
inline constexpr CatalogueEntry kPointerPrecision{
    "pointer-precision",
    "modules.pointer_precision",
    {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Input}};
// From here on the entries have System scope: modules_for_scope(Scope::System) returns this one
// and the two after it, and Scope::User the five above.
inline constexpr CatalogueEntry kGpuScheduling{
    "gpu-scheduling",
    "modules.gpu_scheduling",
    {Scope::System, Tier::Recommended, Evidence::B, Effect::RestartWindows, Category::Graphics}};
// The one entry here that is not in the Recommended tier.
inline constexpr CatalogueEntry kPowerThrottling{
    "power-throttling",
    "modules.power_throttling",
    {Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power}};
inline constexpr CatalogueEntry kDeliveryOptimization{
    "delivery-optimization",
    "modules.delivery_optimization",
    {Scope::System, Tier::Recommended, Evidence::B, Effect::Immediate, Category::Network}};

}  // namespace catalogue

// id, key and descriptor from the catalogue; the rest is the module's own.
class CatalogueModule : public module_api::Module {
public:
  // Keeps a reference rather than a copy, so a temporary entry would dangle once construction
  // ends; pass one of the catalogue constants.
  explicit constexpr CatalogueModule(const CatalogueEntry& entry) noexcept : entry_(entry) {}

  // The id is built from the view at each call, while key() hands out the catalogue's own text.
  module_api::ModuleId id() const override { return module_api::ModuleId(entry_.id); }
  std::string_view key() const override { return entry_.key; }
  module_api::Descriptor descriptor() const override { return entry_.descriptor; }

private:
  const CatalogueEntry& entry_;
};

}  // namespace kc::modules::detail
