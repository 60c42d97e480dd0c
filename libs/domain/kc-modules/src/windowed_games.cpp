// Optimizations for windowed games: the swap-effect upgrade segment of the
// DirectX user settings, offered from Windows 11 (build 22000) on.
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

std::expected<std::optional<std::string>, ModuleError> read_settings() {
  auto text = sys::read_registry_string(sys::Hive::CurrentUser, kSettingsKey, kSettingsName);
  if (!text) return std::unexpected(ModuleError(std::move(text.error())));
  return std::move(*text);
}

std::expected<void, ModuleError> write_settings(std::string_view text) {
  auto written = sys::set_registry_value(sys::Hive::CurrentUser, kSettingsKey, kSettingsName, REG_SZ,
                                         sys::utf16le_bytes_nul(text));
  if (!written) return std::unexpected(ModuleError(std::move(written.error())));
  return {};
}

std::expected<void, ModuleError> delete_settings() {
  auto deleted = sys::delete_registry_value(sys::Hive::CurrentUser, kSettingsKey, kSettingsName);
  if (!deleted) return std::unexpected(ModuleError(std::move(deleted.error())));
  return {};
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
  std::expected<json::Value, ModuleError> capture() const override {
    auto text = read_settings();
    if (!text) return std::unexpected(std::move(text.error()));
    return json::Value(json::Object{{"value", *text ? json::Value(std::move(**text)) : json::Value()}});
  }
  std::expected<void, ModuleError> apply() const override {
    auto text = read_settings();
    if (!text) return std::unexpected(std::move(text.error()));
    return write_settings(enable_swap_effect_upgrade(text->value_or("")));
  }
  // Only our own segment goes back: the rest of the text belongs to other
  // graphics settings that the user may have changed since. A current value
  // that cannot be read as text has nothing to keep, so the record is
  // written back as it stands rather than leaving the revert stuck.
  std::expected<void, ModuleError> revert(const json::Value& record) const override {
    auto recorded = decode_windowed_record(record);
    if (!recorded) return std::unexpected(ModuleError::snapshot(std::move(recorded.error())));
    const auto current = read_settings();
    const auto restored = current ? restore_settings(*recorded, *current) : *recorded;
    return restored ? write_settings(*restored) : delete_settings();
  }
};

}  // namespace

std::unique_ptr<module_api::Module> make_windowed_games_module() { return std::make_unique<WindowedGames>(); }

}  // namespace kc::modules
