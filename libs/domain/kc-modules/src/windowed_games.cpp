// Optimizations for windowed games: the swap-effect upgrade segment of the
// DirectX user settings, offered from Windows 11 (build 22000) on.
#include <windows.h>
#include "catalogue.hpp"

#include "kc/modules/modules.hpp"
#include "kc/modules/records.hpp"
#include "kc/modules/settings_text.hpp"
#include "kc/sys/kept_registry_string.hpp"
#include "kc/sys/registry.hpp"

namespace kc::modules {
namespace {

using module_api::ModuleError;

constexpr std::string_view kBuildKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kBuildName = "CurrentBuildNumber";
constexpr std::string_view kSettingsKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
constexpr std::string_view kSettingsName = "DirectXUserGlobalSettings";

// Every module list asks whether the module is supported; the build number is
// read again only after a value of its key changed, for the whole process.
sys::KeptRegistryString& build_number() {
  static sys::KeptRegistryString kept(sys::Hive::LocalMachine, std::string(kBuildKey), std::string(kBuildName));
  return kept;
}

// For what only looks: the text as far as a reader of it goes.
std::expected<std::optional<std::string>, ModuleError> read_settings() {
  auto text = sys::read_registry_string(sys::Hive::CurrentUser, kSettingsKey, kSettingsName);
  if (!text) return std::unexpected(ModuleError(std::move(text.error())));
  return std::move(*text);
}

// Far more than the graphics settings ever hold: the record of a value goes
// into the store, which every change writes whole.
constexpr std::size_t kMostSettingsBytes = 64 * 1024;

// Any program of the user can write the value, and what this module writes
// back must be what it found, but for its own segment: the value is read
// whole (zero units, unpaired surrogates, its type) and recorded so.
std::expected<std::optional<sys::RegistryValue>, ModuleError> read_whole_settings() {
  auto value = sys::read_registry_value(sys::Hive::CurrentUser, kSettingsKey, kSettingsName, kMostSettingsBytes);
  if (!value) return std::unexpected(ModuleError(std::move(value.error())));
  return std::move(*value);
}

// The value as a text this module can rewrite and put back as it was, or why
// not; such a value is left alone.
std::expected<StoredText, ModuleError> stored_text(const sys::RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
    return std::unexpected(ModuleError(sys::SysError::from_win32(
        "read " + std::string(kSettingsName) + " as text (its type is " + std::to_string(value.type) + ")",
        ERROR_INVALID_DATA)));
  }
  auto text = split_stored_text(value.data);
  if (!text) {
    return std::unexpected(
        ModuleError(sys::SysError::from_win32("read " + std::string(kSettingsName) + " as text (" +
                                                  std::to_string(value.data.size()) + " bytes, no whole UTF-16 units)",
                                              ERROR_INVALID_DATA)));
  }
  return std::move(*text);
}

// What applying makes of a value (nothing: absent).
std::expected<sys::RegistryValue, ModuleError> applied(const std::optional<sys::RegistryValue>& value) {
  if (!value) return sys::RegistryValue{.type = REG_SZ, .data = sys::utf16le_bytes_nul(enable_swap_effect_upgrade(""))};
  auto text = stored_text(*value);
  if (!text) return std::unexpected(std::move(text.error()));
  return sys::RegistryValue{.type = value->type,
                            .data = join_stored_text(enable_swap_effect_upgrade(text->head), text->tail)};
}

std::expected<void, ModuleError> write_settings(const sys::RegistryValue& value) {
  auto written = sys::set_registry_value(sys::Hive::CurrentUser, kSettingsKey, kSettingsName, value.type, value.data);
  if (!written) return std::unexpected(ModuleError(std::move(written.error())));
  return {};
}

std::expected<void, ModuleError> delete_settings() {
  auto deleted = sys::delete_registry_value(sys::Hive::CurrentUser, kSettingsKey, kSettingsName);
  if (!deleted) return std::unexpected(ModuleError(std::move(deleted.error())));
  return {};
}

// Only a terminator, or nothing at all, after the text: nothing of anyone's.
bool bare_tail(std::span<const std::uint8_t> tail) {
  return tail.empty() || (tail.size() == 2 && tail[0] == 0 && tail[1] == 0);
}

// The value that reverting writes (nothing: delete it), given a current value
// that reads as text. What applying made of the record comes back exactly;
// when other settings moved on since, only our own segment goes back as
// recorded, and the rest, what follows the text included, stays as it is now.
std::optional<sys::RegistryValue> restored(const std::optional<sys::RegistryValue>& recorded,
                                           const std::optional<sys::RegistryValue>& current,
                                           const std::optional<StoredText>& current_text) {
  if (current && recorded) {
    if (const auto made = applied(recorded); made && *made == *current) return recorded;
  }
  std::optional<StoredText> recorded_text;
  if (recorded) recorded_text = split_stored_text(recorded->data);  // its decoding took only whole units
  const auto head = restore_settings(recorded_text ? std::optional(recorded_text->head) : std::nullopt,
                                     current_text ? std::optional(current_text->head) : std::nullopt);
  // Whose the rest is: what stands now, else what was recorded.
  const std::uint32_t type = current ? current->type : recorded ? recorded->type : REG_SZ;
  std::vector<std::uint8_t> tail = current_text    ? current_text->tail
                                   : recorded_text ? recorded_text->tail
                                                   : std::vector<std::uint8_t>{0, 0};
  if (!head && bare_tail(tail)) return std::nullopt;
  return sys::RegistryValue{.type = type, .data = join_stored_text(head.value_or(""), tail)};
}

class WindowedGames final : public detail::CatalogueModule {
public:
  WindowedGames() : CatalogueModule(detail::catalogue::kWindowedGames) {}

  bool supported() const override {
    const auto text = build_number().read();
    if (!text || !*text) return false;
    const auto build = parse_build_number(**text);
    return build && *build >= kMinimumWindowedGamesBuild;
  }
  std::expected<bool, ModuleError> is_optimal() const override {
    const auto text = read_settings();
    if (!text) return std::unexpected(text.error());
    return swap_effect_upgrade_enabled(text->value_or(""));
  }
  // A value this module could not put back as it is fails here, before
  // anything is changed.
  std::expected<json::Value, ModuleError> capture() const override {
    auto value = read_whole_settings();
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value) {
      if (auto text = stored_text(**value); !text) return std::unexpected(std::move(text.error()));
    }
    return windowed_record(*value);
  }
  std::expected<void, ModuleError> apply() const override {
    auto value = read_whole_settings();
    if (!value) return std::unexpected(std::move(value.error()));
    auto made = applied(*value);
    if (!made) return std::unexpected(std::move(made.error()));
    return write_settings(*made);
  }
  // Only our own segment goes back: the rest of the value belongs to other
  // graphics settings that the user may have changed since. A current value
  // that cannot be read as text has nothing to keep, so the record is
  // written back as it stands rather than leaving the revert stuck.
  std::expected<void, ModuleError> revert(const json::Value& record) const override {
    auto recorded = decode_windowed_value(record);
    if (!recorded) return std::unexpected(ModuleError::snapshot(std::move(recorded.error())));
    const auto current = read_whole_settings();
    std::optional<StoredText> current_text;
    if (current && *current) {
      if (auto text = stored_text(**current); text) current_text = std::move(*text);
    }
    const bool readable = current && (!*current || current_text);
    const auto value = readable ? restored(*recorded, *current, current_text) : *recorded;
    return value ? write_settings(*value) : delete_settings();
  }
};

}  // namespace

std::unique_ptr<module_api::Module> make_windowed_games_module() { return std::make_unique<WindowedGames>(); }

}  // namespace kc::modules
