// Windows Game Mode on for the current user.
#include "catalogue.hpp"
#include "kc/modules/modules.hpp"
#include "kc/modules/records.hpp"
#include "kc/sys/registry.hpp"

namespace kc::modules {
namespace {

using module_api::ModuleError;

constexpr std::string_view kKey = "Software\\Microsoft\\GameBar";
constexpr std::string_view kName = "AutoGameModeEnabled";
constexpr std::uint32_t kOn = 1;

// Has three outcomes: an error, an empty optional for a value that is not there, or the number.
// Callers must keep the last two apart, because revert deletes in one case and writes in the
// other.
std::expected<std::optional<std::uint32_t>, ModuleError> read_value() {
  auto value = sys::read_registry_dword(sys::Hive::CurrentUser, kKey, kName);
  if (!value) return std::unexpected(ModuleError(std::move(value.error())));
  return *value;
}

std::expected<void, ModuleError> done(std::expected<void, sys::SysError> result) {
  if (!result) return std::unexpected(ModuleError(std::move(result.error())));
  return {};
}

// Holds no state: what revert needs travels in the record that capture returns, so capture has to
// run before apply overwrites the value.
class GameMode final : public detail::CatalogueModule {
public:
  GameMode() : CatalogueModule(detail::catalogue::kGameMode) {}

  bool supported() const override { return module_api::always_supported(); }
  // Windows runs Game Mode unless the switch is explicitly 0.
  std::expected<bool, ModuleError> is_optimal() const override {
    const auto value = read_value();
    if (!value) return std::unexpected(value.error());
    // Compares the optional itself with 0. An empty optional is unequal to any number, so an
    // absent value counts as optimal, as do 1 and 2; only a stored 0 does not.
    return *value != 0u;
  }
  std::expected<json::Value, ModuleError> capture() const override {
    const auto value = read_value();
    if (!value) return std::unexpected(value.error());
    // An absent value is recorded as null, not as 0, which would make revert switch Game Mode off.
    return json::Value(json::Object{{"value", *value ? json::Value(**value) : json::Value()}});
  }
  std::expected<void, ModuleError> apply() const override {
    return done(sys::set_registry_value(sys::Hive::CurrentUser, kKey, kName, REG_DWORD, sys::dword_bytes(kOn)));
  }
  std::expected<void, ModuleError> revert(const json::Value& record) const override {
    auto original = decode_game_mode_record(record);
    // A record that cannot be decoded ends here, before the registry is touched.
    if (!original) return std::unexpected(ModuleError::snapshot(std::move(original.error())));
    // Nothing was stored before apply, so the value is removed again instead of being set to some
    // default.
    if (!*original) return done(sys::delete_registry_value(sys::Hive::CurrentUser, kKey, kName));
    return done(sys::set_registry_value(sys::Hive::CurrentUser, kKey, kName, REG_DWORD, sys::dword_bytes(**original)));
  }
};

}  // namespace

std::unique_ptr<module_api::Module> make_game_mode_module() { return std::make_unique<GameMode>(); }

}  // namespace kc::modules
