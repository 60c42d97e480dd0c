// The agent's command line: the two flags of a normal start (the installer
// framework's switches, recognised before them, are kc::hooks').
//
// Pure functions over the arguments without the program path; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kc::agent {

struct Flags {
  bool background = false;  // some argument is exactly "--background"
  bool headless = false;    // some argument is exactly "--headless"

  friend bool operator==(const Flags&, const Flags&) = default;
};

// Letter case counts; every other argument is ignored.
Flags parse_flags(std::span<const std::string> args);
// "Flags { background: true, headless: false }", for the start-up event.
std::string debug_text(const Flags& flags);

}  // namespace kc::agent
