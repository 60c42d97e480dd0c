// What the setup puts into the install folder, by name: the only programs the
// hooks end. installer/kestal-core.nsi installs and removes the same names.
#pragma once

#include <array>
#include <string_view>

namespace kc::hooks {

// The agent, the interface, the service program and the setup's own uninstaller,
// in the lower case that the image path query gives.
inline constexpr std::array<std::string_view, 4> kProductPrograms = {"kestal-core.exe", "kestal-ui.exe",
                                                                     "kestal-core-service.exe", "uninstall.exe"};

}  // namespace kc::hooks
