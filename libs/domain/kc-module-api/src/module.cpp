/*
 * Builds the texts that name a module or its failure, by plain concatenation on what the module or
 * error already holds.
 */
#include "kc/module-api/module.hpp"

namespace kc::module_api {

std::string format_module_error(const ModuleError& error) {
  if (error.kind() == ModuleError::Kind::Sys) return kc::sys::format_sys_error(error.sys_error());
  return "snapshot does not belong to this module: " + error.decoding_error();
}

std::string module_key(std::string_view id) {
  std::string key = "modules.";
  key.reserve(key.size() + id.size());
  // Only dashes change: "game-mode" becomes "modules.game_mode", and an empty id leaves the bare
  // prefix.
  for (const char c : id) key.push_back(c == '-' ? '_' : c);
  return key;
}

std::string title_key(const Module& module) { return std::string(module.key()) + ".title"; }

std::string description_key(const Module& module) { return std::string(module.key()) + ".description"; }

}  // namespace kc::module_api
