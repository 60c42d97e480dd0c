/*
 * Decides when the page asks for the system service and checks the banner that does so. The
 * service status and the modules' states select no banner, a missing one or an outdated one; the
 * banner's text then depends on the last outcome, and its button on the pending operation. A click
 * goes through the view's run function to the connection entity, which starts the service program
 * elevated without going through the agent.
 */
#include "kc/ui-services/permission_banner.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-services/testing/agent_fakes.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/testing/tree.hpp"

namespace kc::ui_services {
namespace {

using module_api::ModuleState;
using ui::testing::find_id;
using ui::testing::has_text;

// The two lists differ in one point: the second holds a module that needs permission. That alone
// decides whether a missing service is worth a banner.
const std::vector<ipc::ModuleInfo> kWorking = {testing::module_row("game-mode", ModuleState::Active),
                                               testing::module_row("power-plan", ModuleState::Inactive)};
const std::vector<ipc::ModuleInfo> kNeedingService = {
    testing::module_row("game-mode", ModuleState::Active),
    testing::module_row("power-throttling", ModuleState::NeedsPermission)};

TEST(PermissionBannerKind, FromTheServiceStatusAndThePagesModules) {
  using Kind = PermissionBannerKind;
  const auto installed = [](std::optional<std::string> version) { return ipc::ServiceStatus{true, version}; };
  // The version is compared as an exact string: "0.2.0 " and "0.2" are both outdated, and so is an
  // empty one, while no reported version is accepted. An outdated service shows the banner even if
  // no module needs permission; a missing one does not. If the service is not installed, a version
  // left in the status is ignored. The accepted version is written out here, so it must change
  // along with the program's.
  const struct {
    const char* name;
    std::optional<ipc::ServiceStatus> service;
    const std::vector<ipc::ModuleInfo>* modules;
    std::optional<Kind> kind;
  } cases[] = {
      {"no status yet", std::nullopt, &kNeedingService, std::nullopt},
      {"this version", installed("0.2.0"), &kNeedingService, std::nullopt},
      {"no version reported", installed(std::nullopt), &kNeedingService, std::nullopt},
      {"a trailing space", installed("0.2.0 "), &kWorking, Kind::Outdated},
      {"a shorter version", installed("0.2"), &kWorking, Kind::Outdated},
      {"an older version", installed("0.1.3"), &kNeedingService, Kind::Outdated},
      {"an empty version", installed(""), &kWorking, Kind::Outdated},
      {"missing, nothing needs it", ipc::ServiceStatus{false, std::nullopt}, &kWorking, std::nullopt},
      {"missing and needed", ipc::ServiceStatus{false, std::nullopt}, &kNeedingService, Kind::Missing},
      {"missing, a stale version", ipc::ServiceStatus{false, "0.1.0"}, &kNeedingService, Kind::Missing},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_banner_kind(c.service, *c.modules), c.kind) << c.name;
}

class PermissionBannerTest : public testing::ConnectionFixture {
protected:
  void SetUp() override {
    make();
    settle();
  }
  // The view is taken by value so that run can be set on it; callers name just the fields their
  // case is about. An empty result means that no banner is due.
  std::optional<ui::Element> banner(ConnectionView v, const std::vector<ipc::ModuleInfo>& modules = kNeedingService) {
    v.run = [this](const ConnectionView::Operation& operation) { connection->update(h.app, operation); };
    return permission_banner(modules, v, h.app);
  }
  static constexpr ipc::ServiceStatus kMissing{false, std::nullopt};
};

TEST_F(PermissionBannerTest, TheTextsOfEachKindAndTheDeclinedSentenceAfterTheBody) {
  const std::string body =
      "Some optimizations change machine-wide Windows settings. Install the KESTAL Core system service once to "
      "apply them; Windows asks for your permission.";
  const std::string declined =
      "Permission was not granted, so machine-wide optimizations stay unavailable. Everything else works.";

  const std::optional<ui::Element> missing = banner({.state = ConnectionState::Connected, .service = kMissing});
  ASSERT_TRUE(missing);
  EXPECT_EQ(ui::testing::texts(*missing), (std::vector<std::string>{"System permission needed", body, "Grant permission"}));

  // The refusal adds its sentence to the body after a single space and does not replace it, so the
  // reason for the request stays readable.
  const std::optional<ui::Element> after_refusal =
      banner({.state = ConnectionState::Connected, .outcome = OperationOutcome::Declined, .service = kMissing});
  ASSERT_TRUE(after_refusal);
  EXPECT_TRUE(has_text(*after_refusal, body + " " + declined));

  const std::optional<ui::Element> outdated = banner(
      {.state = ConnectionState::Connected, .outcome = OperationOutcome::Declined, .service = {{true, "0.1.0"}}},
      kWorking);
  ASSERT_TRUE(outdated);
  EXPECT_TRUE(has_text(*outdated, "The system service needs an update"));
  EXPECT_TRUE(has_text(*outdated, "Update service"));
  const std::vector<std::string> texts = ui::testing::texts(*outdated);
  // The texts come in the order title, body, button, so index 1 is the body. The outdated banner
  // has a body of its own, and the declined sentence must follow that one too.
  EXPECT_TRUE(texts[1].ends_with(" " + declined)) << texts[1];

  EXPECT_FALSE(banner({.state = ConnectionState::Connected, .service = ipc::ServiceStatus{true, "0.2.0"}}));
}

TEST_F(PermissionBannerTest, OnlyAPendingOperationHoldsTheButtonAndOnlyTheInstallSpinsIt) {
  // Unlike a module's switch, the button stays clickable while the agent is unreachable or still
  // connecting, because the install does not need the agent. A pending operation of whatever kind
  // blocks it, so that two changes do not overlap.
  const struct {
    const char* name;
    ConnectionState state;
    std::optional<PendingOperation> pending;
    bool clickable;
    bool spinning;
  } cases[] = {
      {"idle", ConnectionState::Connected, std::nullopt, true, false},
      {"agent unreachable", ConnectionState::Disconnected, std::nullopt, true, false},
      {"still connecting", ConnectionState::Connecting, std::nullopt, true, false},
      {"a module's switch", ConnectionState::Connected, PendingOperation::single_module("game-mode"), false, false},
      {"a batch", ConnectionState::Connected, PendingOperation::all_modules(), false, false},
      {"the removal", ConnectionState::Connected, PendingOperation::remove_service(), false, false},
      {"the install", ConnectionState::Connected, PendingOperation::install_service(), false, true},
  };
  for (const auto& c : cases) {
    const std::optional<ui::Element> b = banner({.state = c.state, .pending = c.pending, .service = kMissing});
    ASSERT_TRUE(b) << c.name;
    const ui::Element* button = find_id(*b, "grant-permission");
    ASSERT_NE(button, nullptr) << c.name;
    EXPECT_EQ(ui::testing::clickable(*button), c.clickable) << c.name;
    // The spinner is inside the button, which stays in the tree under its id during the install;
    // in a module's row the switch itself disappears.
    EXPECT_EQ(ui::testing::holds_spinner(*button), c.spinning) << c.name;
  }
}

TEST_F(PermissionBannerTest, TheButtonRunsTheElevatedInstallEvenWithoutTheAgent) {
  // From here on each request fails as if no agent were running, and one tick is enough for the
  // connection to notice.
  agent->answer = [](const ipc::Request&) -> testing::Reply { return std::unexpected(ipc::IpcError::not_running()); };
  tick();
  ASSERT_EQ(conn().state(), ConnectionState::Disconnected);
  const std::optional<ui::Element> b = permission_banner(kNeedingService, [&] {
    // The state is taken from the entity, so the banner is drawn from a real lost connection and
    // not from a made-up one.
    ConnectionView v{.state = conn().state(), .service = kMissing};
    v.run = [this](const ConnectionView::Operation& operation) { connection->update(h.app, operation); };
    return v;
  }(), h.app);
  ASSERT_TRUE(b);
  ASSERT_TRUE(ui::testing::click(*find_id(*b, "grant-permission")));
  // The click marks the operation as pending at once, while the elevated start happens during
  // settling. Exactly one run is expected, as each start would ask the user for permission again.
  EXPECT_EQ(conn().pending(), PendingOperation::install_service());
  settle();
  ASSERT_EQ(elevated->runs.size(), 1u);
  EXPECT_EQ(elevated->runs[0].program, testing::kProgramFolder / L"kestal-core-service.exe");
  EXPECT_EQ(elevated->runs[0].parameters, L"--install");
}

TEST_F(PermissionBannerTest, UnderRightToLeftTheAccentIsOnTheRightAndTheButtonOnTheLeft) {
  for (const bool arabic : {false, true}) {
    const i18n::Locale locale = arabic ? i18n::Locale::Ar : i18n::Locale::En;
    // Set on both passes, English included, so that neither depends on the app's initial locale.
    h.app.set_global(locale);
    ui_theme::AppThemeContext theme(h.app);
    ui_theme::apply_locale_font(locale, theme);
    const std::optional<ui::Element> b = banner({.state = ConnectionState::Connected, .service = kMissing});
    ASSERT_TRUE(b);
    // The accent is a 3 px border on the side where reading starts. The opposite border must be a
    // zero length, or a switch of language would leave accents on both sides.
    EXPECT_EQ(b->style.border.left, arabic ? ui::Length{} : ui::px(3)) << arabic;
    EXPECT_EQ(b->style.border.right, arabic ? ui::px(3) : ui::Length{}) << arabic;
    EXPECT_EQ(b->style.direction, arabic ? ui::Direction::RowReverse : ui::Direction::Row) << arabic;
    // The first child holds the texts and the button comes after it, so the reversed row puts the
    // button at the left. Row direction does not align text, which is why each text is checked
    // separately.
    for (const ui::Element& text : b->children[0].children) {
      EXPECT_EQ(text.style.text.align, arabic ? ui::TextAlign::Right : ui::TextAlign::Left) << arabic;
    }
  }
}

}  // namespace
}  // namespace kc::ui_services
