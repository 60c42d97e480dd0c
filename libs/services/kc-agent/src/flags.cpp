/*
 * Scans the arguments once for two exact words and renders the result as text; order and repeats
 * make no difference, and an empty list leaves both flags false.
 */
#include "kc/agent/flags.hpp"

namespace kc::agent {

Flags parse_flags(std::span<const std::string> args) {
  Flags flags;
  for (const std::string& arg : args) {
    if (arg == "--background") flags.background = true;
    if (arg == "--headless") flags.headless = true;
  }
  return flags;
}

std::string debug_text(const Flags& flags) {
  std::string text = "Flags { background: ";
  text += flags.background ? "true" : "false";
  text += ", headless: ";
  text += flags.headless ? "true" : "false";
  text += " }";
  return text;
}

}  // namespace kc::agent
