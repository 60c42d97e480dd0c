// Game Bar background recording off for the current user.
#include "declared_value_module.hpp"
#include "kc/modules/modules.hpp"

namespace kc::modules {
namespace {

constexpr DeclaredValue kHistoricalCapture{
    sys::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "HistoricalCaptureEnabled", 0};

class BackgroundRecording final : public detail::DeclaredValueModule {
public:
  BackgroundRecording() : DeclaredValueModule(detail::catalogue::kBackgroundRecording, kHistoricalCapture) {}

  bool supported() const override { return module_api::always_supported(); }
  // Background capture is off unless the user switched it on.
  std::expected<bool, module_api::ModuleError> is_optimal() const override {
    const auto value = read();
    if (!value) return std::unexpected(value.error());
    return value->value_or(optimal()) == optimal();
  }
};

}  // namespace

std::unique_ptr<module_api::Module> make_background_recording_module() {
  return std::make_unique<BackgroundRecording>();
}

}  // namespace kc::modules
