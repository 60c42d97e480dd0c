// The service program's entry: one program, three roles, chosen by the first
// argument after the program path, compared exactly and case-sensitively.
//
//   "--install"    install or update the service      0, 1 or 10
//   "--uninstall"  restore settings and remove it      0, 1, 3 or 4
//   anything else  be the service (dispatcher)         0 after a run, 2 when
//                                                      not started by the
//                                                      service manager
//
// Later arguments are ignored. Called once, on the main thread.
#pragma once

#include <span>
#include <string>

namespace kc::service {

inline constexpr int EXIT_NOT_A_SERVICE = 2;

enum class Role { Install, Uninstall, Service };

// `arguments` as the command line split them, the program path first.
Role choose_role(std::span<const std::wstring> arguments);

int service_program_main(std::span<const std::wstring> arguments);

}  // namespace kc::service
