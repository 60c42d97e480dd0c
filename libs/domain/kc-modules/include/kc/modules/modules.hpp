// The eight optimization modules and the registry that builds them.
//
// Every module is stateless: an instance only holds references to the
// platform functions it was given at construction (the real ones by default),
// which must outlive it. Any number of instances behave alike, and one may be
// shared between threads under the rules of kc/module-api/module.hpp.
#pragma once

#include <memory>
#include <vector>

#include "kc/module-api/descriptor.hpp"
#include "kc/module-api/module.hpp"
#include "kc/modules/display_kernel.hpp"
#include "kc/modules/power_status.hpp"
#include "kc/modules/system_parameters.hpp"

namespace kc::modules {

using ModuleList = std::vector<std::unique_ptr<module_api::Module>>;

// All modules of one scope, in the fixed registry order (power-plan,
// game-mode, background-recording, windowed-games, pointer-precision,
// gpu-scheduling, power-throttling, delivery-optimization), built over the
// real platform functions.
ModuleList modules_for_scope(module_api::Scope scope);

std::unique_ptr<module_api::Module> make_power_plan_module();
std::unique_ptr<module_api::Module> make_game_mode_module();
std::unique_ptr<module_api::Module> make_background_recording_module();
std::unique_ptr<module_api::Module> make_windowed_games_module();
std::unique_ptr<module_api::Module> make_pointer_precision_module(const SystemParameters& system = system_parameters());
std::unique_ptr<module_api::Module> make_gpu_scheduling_module(const DisplayKernel& kernel = system_display_kernel());
std::unique_ptr<module_api::Module> make_power_throttling_module(const PowerStatus& power = system_power_status());
std::unique_ptr<module_api::Module> make_delivery_optimization_module();

}  // namespace kc::modules
