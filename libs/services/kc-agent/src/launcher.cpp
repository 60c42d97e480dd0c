#include "kc/agent/launcher.hpp"

#include <windows.h>

#include "kc/logging/log.hpp"

namespace kc::agent {
namespace {

constexpr std::string_view kLauncherTarget = "kestal_core::launcher";

}  // namespace

void start_ui() {
  const auto folder = kc::sys::own_program_folder();
  if (!folder) {
    kc::logging::error(kLauncherTarget, "cannot locate own executable directory");
    return;
  }
  // Lets the interface bring its window to the front although the agent started it.
  ::AllowSetForegroundWindow(ASFW_ANY);
  if (auto started = start_program(*folder / kUiProgram); !started) {
    kc::logging::error(kLauncherTarget, "failed to start the UI",
                       {kc::logging::display("error", kc::sys::format_sys_error(started.error()))});
  }
}

}  // namespace kc::agent
