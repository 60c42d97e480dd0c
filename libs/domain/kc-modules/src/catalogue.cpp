/*
 * Builds the modules in registry order, then keeps those whose descriptor has the requested scope,
 * which preserves that order.
 */
#include "kc/modules/modules.hpp"

namespace kc::modules {

ModuleList modules_for_scope(module_api::Scope scope) {
  ModuleList all;
  all.push_back(make_power_plan_module());
  all.push_back(make_game_mode_module());
  all.push_back(make_background_recording_module());
  all.push_back(make_windowed_games_module());
  all.push_back(make_pointer_precision_module());
  all.push_back(make_gpu_scheduling_module());
  all.push_back(make_power_throttling_module());
  all.push_back(make_delivery_optimization_module());

  ModuleList kept;
  for (auto& module : all) {
    // The scope is read before the move, which leaves a null pointer in `all` that is not used
    // again.
    if (module->descriptor().scope == scope) kept.push_back(std::move(module));
  }
  return kept;
}

}  // namespace kc::modules
