// What the setup puts into the install folder, by name: the only programs the
// hooks end, and the only entries an earlier install leaves in a folder that
// the setup may take again. installer/kestal-core.nsi installs, checks and
// removes the same names.
#pragma once

#include <array>
#include <string_view>

namespace kc::hooks {

// The agent, the interface, the service program and the setup's own uninstaller,
// in the lower case that the image path query gives.
inline constexpr std::array<std::string_view, 4> kProductPrograms = {"kestal-core.exe", "kestal-ui.exe",
                                                                     "kestal-core-service.exe", "uninstall.exe"};
// The program whose presence makes an install folder an earlier install's.
inline constexpr std::string_view kAgentProgram = "kestal-core.exe";

// The folder of licence texts beside the programs, and the texts in it.
inline constexpr std::string_view kLicenseFolder = "licenses";
inline constexpr std::array<std::string_view, 7> kLicenseFiles = {
    "fmt.txt",  "gcc-runtime.txt", "ibm-plex.txt", "lucide-static.txt", "mingw-w64-runtime.txt",
    "nsis.txt", "tomlplusplus.txt"};

}  // namespace kc::hooks
