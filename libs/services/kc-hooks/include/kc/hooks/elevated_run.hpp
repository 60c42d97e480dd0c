// Running a program elevated and waiting for it: the removal of the system
// service before an uninstall, through the system layer's runner (see
// kc/sys/elevated_run.hpp). Tests give a runner of their own.
#pragma once

#include "kc/sys/elevated_run.hpp"

namespace kc::hooks {

using UninstallerOutcome = kc::sys::ElevatedOutcome;
using kc::sys::debug_text;
using kc::sys::ElevatedRunner;
using kc::sys::windows_elevated_runner;

}  // namespace kc::hooks
