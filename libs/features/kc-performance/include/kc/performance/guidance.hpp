// The Windows guidance panel at the end of the Optimizations page: two
// Windows settings that this program never changes itself, each with a button
// that opens its page of Windows settings.
//
// Memory Integrity (core isolation) shows its state, read from the registry
// at every render (a single value, so a change made in Windows Security shows
// at the next redraw): exactly 1 is on, any other number off, and a missing
// value or a failed read (another type included) "Not reported". The
// notifications card opens "ms-settings:notifications" from Windows build
// 22000 on and "ms-settings:quiethours" before it, or when the build number
// cannot be read or is not a number; the build is read at each click.
//
// Opening goes through the shell; a failure is logged at error on
// "kc_performance::guidance" as "could not open Windows settings" {error},
// and the user sees nothing. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kc/sys/registry.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/shell.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"

namespace kc::performance {

enum class GuidanceLink : std::uint8_t { CoreIsolation = 0, Notifications = 1 };

enum class MemoryIntegrity : std::uint8_t { On, Off, NotReported };

// Where a registry value lives.
struct RegistryValue {
  sys::Hive hive;
  std::string_view key;
  std::string_view name;
};
inline constexpr RegistryValue kMemoryIntegrityValue{
    sys::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity",
    "Enabled"};
inline constexpr RegistryValue kBuildNumberValue{sys::Hive::LocalMachine,
                                                 "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber"};

[[nodiscard]] MemoryIntegrity probe_memory_integrity(const RegistryValue& value = kMemoryIntegrityValue);

// The build number's text, trimmed of Unicode white space at both ends, as an
// unsigned 32-bit decimal number with an optional leading "+"; nothing for
// anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_build_number(std::string_view text);

// The notifications page for what reading the build number gave.
[[nodiscard]] std::string_view notifications_target(
    const std::expected<std::optional<std::string>, sys::SysError>& build);

// The target the link opens; the notifications one reads the build number from `build`.
[[nodiscard]] std::string link_target(GuidanceLink link, const RegistryValue& build = kBuildNumberValue);

void open_windows_settings_link(GuidanceLink link, const ui_services::Shell& shell = ui_services::windows_shell(),
                                const RegistryValue& build = kBuildNumberValue);

// The panel: a section with the Memory Integrity card, showing `integrity`,
// then the notifications card; a button calls `open` with its card's link.
[[nodiscard]] ui::Element guidance_panel(MemoryIntegrity integrity, std::function<void(GuidanceLink)> open,
                                         ui_runtime::App& app);

}  // namespace kc::performance
