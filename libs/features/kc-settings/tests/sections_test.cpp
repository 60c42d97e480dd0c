// The account and system-service sections and the page's order, as trees.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/settings/settings_view.hpp"
#include "kc/ui-runtime/keyboard.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "view_fixture.hpp"

namespace kc::settings {
namespace {

using testing::click;
using testing::find_id;
using testing::has_text;
using testing::texts;
using ui_services::OperationOutcome;
using ui_services::PendingOperation;

// Looks for a widget among the direct children only; a settings button gets one while it is
// loading.
bool busy(const ui::Element& button) {
  for (const ui::Element& child : button.children) {
    if (child.kind == ui::ElementKind::Widget) return true;
  }
  return false;
}
// A button without an interaction counts as enabled here, so the tests also click it to prove that
// it works.
bool disabled(const ui::Element& button) { return button.interaction && button.interaction->disabled; }

// One status with what it must lead to: the display state, the whole title line and the one button
// with its label.
struct StateCase {
  const char* name;
  std::optional<ipc::ServiceStatus> status;
  ServiceDisplayState state;
  const char* title;   // the title line
  const char* button;  // its id; null: no button
  const char* label;
};

// The rows take "0.2.0" as the program's own version, so they have to change along with kVersion.
// The last three pin down that the comparison is exact: a later version, a shorter one and one
// with a trailing space are all Outdated.
const StateCase kStates[] = {
    {"no status yet", std::nullopt, ServiceDisplayState::Unknown, "KESTAL Core system service · checking", nullptr,
     nullptr},
    {"not installed", ipc::ServiceStatus{false, std::nullopt}, ServiceDisplayState::Missing,
     "KESTAL Core system service · not installed", "service-install", "Install"},
    {"not installed whatever the version", ipc::ServiceStatus{false, "0.2.0"}, ServiceDisplayState::Missing,
     "KESTAL Core system service · not installed", "service-install", "Install"},
    {"no version yet", ipc::ServiceStatus{true, std::nullopt}, ServiceDisplayState::Ready,
     "KESTAL Core system service · installed", "service-remove", "Remove"},
    {"this version", ipc::ServiceStatus{true, "0.2.0"}, ServiceDisplayState::Ready,
     "KESTAL Core system service · installed", "service-remove", "Remove"},
    {"a later version", ipc::ServiceStatus{true, "0.2.1"}, ServiceDisplayState::Outdated,
     "KESTAL Core system service · needs an update", "service-update", "Update service"},
    {"a shorter version", ipc::ServiceStatus{true, "0.2"}, ServiceDisplayState::Outdated,
     "KESTAL Core system service · needs an update", "service-update", "Update service"},
    {"a trailing space", ipc::ServiceStatus{true, "0.2.0 "}, ServiceDisplayState::Outdated,
     "KESTAL Core system service · needs an update", "service-update", "Update service"},
};

// Checks each status twice, through service_display_state and through the card built from it, so
// that the state and what is drawn cannot drift apart.
TEST(ServiceSection, ShowsTheStateAndTheOneButtonThatFits) {
  testing::ViewFixture fixture;
  const std::vector<std::string> buttons = {"service-install", "service-update", "service-remove"};
  for (const StateCase& c : kStates) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service_display_state(c.status), c.state);
    int installs = 0;
    int removals = 0;
    // The handlers count into locals of this round, so every case starts from zero and a click is
    // counted for its own card alone.
    const ui::Element card = service_section(
        {.status = c.status}, {.install = [&] { ++installs; }, .remove = [&] { ++removals; }}, fixture.context());
    EXPECT_TRUE(has_text(card, c.title));
    for (const std::string& id : buttons) {
      // Every button but the expected one must be absent. For the Unknown state `c.button` is
      // null, so all three are checked.
      if (c.button && id == c.button) continue;
      EXPECT_EQ(find_id(card, id), nullptr) << id;
    }
    // Without a button there is nothing to click, and the case ends here.
    if (!c.button) continue;
    const ui::Element* button = find_id(card, c.button);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(has_text(*button, c.label));
    EXPECT_FALSE(disabled(*button));
    EXPECT_FALSE(busy(*button));
    EXPECT_TRUE(click(*button));
    // Ready is the one state whose button removes. Missing and Outdated both run the install
    // action, so an update counts as one install and no removal.
    EXPECT_EQ(installs, c.state == ServiceDisplayState::Ready ? 0 : 1);
    EXPECT_EQ(removals, c.state == ServiceDisplayState::Ready ? 1 : 0);
  }
}

// Separates the two flags of the button: a module operation must block the set-up without making
// it look as if the set-up were running.
TEST(ServiceSection, AnyPendingOperationDisablesTheButtonAndOnlyTheSetUpMakesItBusy) {
  testing::ViewFixture fixture;
  struct Case {
    PendingOperation pending;
    bool busy;
  };
  // Each kind of operation with the expected busy flag; the disabled flag is not listed, since it
  // must be set for all of them.
  const Case cases[] = {
      {PendingOperation::single_module("game-mode"), false},
      {PendingOperation::all_modules(), false},
      {PendingOperation::install_service(), true},
      {PendingOperation::remove_service(), true},
  };
  for (const Case& c : cases) {
    // The service is installed and current in every case, so the button is always the remove
    // button. It turns busy for a pending install too, since either set-up operation counts. The
    // actions stay empty because nothing is clicked.
    const ui::Element card =
        service_section({.status = ipc::ServiceStatus{true, "0.2.0"}, .pending = c.pending}, {}, fixture.context());
    const ui::Element* button = find_id(card, "service-remove");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(disabled(*button));
    EXPECT_EQ(busy(*button), c.busy);
  }
}

// Walks the outcomes: declined changes the hint and adds no notice, failed adds a notice and
// leaves the hint alone, and no outcome does neither.
TEST(ServiceSection, ADeclinedPromptEndsTheHintAndAFailureShowsUnderTheCard) {
  testing::ViewFixture fixture;
  const std::string hint =
      "Applies the optimizations that change machine-wide Windows settings. It starts only when needed and stops on "
      "its own. Removing it first restores every machine-wide setting it changed.";
  const std::string declined =
      "Permission was not granted, so machine-wide optimizations stay unavailable. Everything else works.";
  const std::string failed = "Couldn’t change this setting. Your original settings are unchanged.";
  // Declined stays whatever the state shown, before the first status too.
  for (const auto& status : {std::optional<ipc::ServiceStatus>(), std::optional(ipc::ServiceStatus{false, {}})}) {
    const ui::Element card =
        service_section({.status = status, .outcome = OperationOutcome::Declined}, {}, fixture.context());
    // The hint and the sentence about the permission must form one text with a single space
    // between them, not two elements.
    EXPECT_TRUE(has_text(card, hint + " " + declined));
    EXPECT_FALSE(has_text(card, failed));
  }
  const ui::Element failed_card = service_section(
      {.status = ipc::ServiceStatus{false, {}}, .outcome = OperationOutcome::Failed}, {}, fixture.context());
  // The plain hint is matched here, so the sentence about a declined permission must not leak into
  // a failure.
  EXPECT_TRUE(has_text(failed_card, hint));
  const ui::Element* notice = find_id(failed_card, "service-failed");
  ASSERT_NE(notice, nullptr);
  // No failed action is given, so this is the wording for the default one.
  EXPECT_EQ(notice->text, failed);
  EXPECT_EQ(notice->style.text.color, fixture.palette().danger);
  // Under the row, not in it.
  EXPECT_EQ(&failed_card.children.back(), notice);
  // A restore started elsewhere that failed part-way is said as it is here too.
  const ui::Element restore_card = service_section({.status = ipc::ServiceStatus{false, {}},
                                                    .outcome = OperationOutcome::Failed,
                                                    .failed_action = ui_services::FailedAction::Restore},
                                                   {}, fixture.context());
  // Same outcome, but `failed_action` is Restore: the id stays and only the text changes, which
  // shows that the wording comes from the action.
  ASSERT_NE(find_id(restore_card, "service-failed"), nullptr);
  EXPECT_EQ(find_id(restore_card, "service-failed")->text,
            "Couldn’t finish restoring your original settings. Some may be back already; the rest are still "
            "recorded, so you can try again.");

  // The control case: the same status without an outcome must leave no notice behind.
  const ui::Element fine = service_section({.status = ipc::ServiceStatus{false, {}}}, {}, fixture.context());
  EXPECT_TRUE(has_text(fine, hint));
  EXPECT_EQ(find_id(fine, "service-failed"), nullptr);
}

// Takes the account through its states and checks three things in each: the exact texts in their
// order, the one button on offer, and the handler that this button calls.
TEST(AccountSection, ShowsEachStateWithItsButtons) {
  testing::ViewFixture fixture;
  int sign_ins = 0;
  int cancels = 0;
  int sign_outs = 0;
  // Makes a fresh set for each section, as the handlers are moved into the tree. All sets count
  // into the same three counters, so the totals run through the whole test.
  const auto actions = [&] {
    return AccountActions{
        .sign_in = [&] { ++sign_ins; }, .cancel_sign_in = [&] { ++cancels; }, .sign_out = [&] { ++sign_outs; }};
  };
  const std::vector<std::string> all = {"sign-in", "cancel-sign-in", "sign-out"};
  // Besides checking, this clicks the expected button, and the counter checks after each call rely
  // on that. A null id means that no button at all may be there.
  const auto only = [&](const ui::Element& tree, const char* id) {
    for (const std::string& other : all) {
      if (id && other == id) continue;
      EXPECT_EQ(find_id(tree, other), nullptr) << other;
    }
    if (!id) return true;
    const ui::Element* button = find_id(tree, id);
    // The order keeps a missing or disabled button from being clicked; either one makes the result
    // false.
    return button != nullptr && !disabled(*button) && click(*button);
  };

  // An empty view must show the restoring state, so a page drawn before the account is known does
  // not claim that the user is signed out.
  const ui::Element restoring = account_section({}, actions(), fixture.context());
  EXPECT_EQ(texts(restoring), std::vector<std::string>{"Checking your session…"});
  EXPECT_TRUE(only(restoring, nullptr));

  const ui::Element signed_out = account_section({.kind = AccountView::Kind::SignedOut}, actions(), fixture.context());
  EXPECT_EQ(texts(signed_out),
            (std::vector<std::string>{"Not signed in", "Sign in with Discord to link KESTAL Core to your account.",
                                      "Sign in with Discord"}));
  EXPECT_TRUE(only(signed_out, "sign-in"));
  EXPECT_EQ(sign_ins, 1);

  // The notice comes as the card's second child, under the row, in the same place where the
  // service card puts its own.
  const ui::Element denied = account_section(
      {.kind = AccountView::Kind::SignedOut, .notice_key = "account.error_denied"}, actions(), fixture.context());
  ASSERT_EQ(denied.children.size(), 2u);
  EXPECT_EQ(denied.children[1].text, "Sign-in was declined in Discord.");
  EXPECT_EQ(denied.children[1].style.text.color, fixture.palette().danger);

  const ui::Element signing_in = account_section({.kind = AccountView::Kind::SigningIn}, actions(), fixture.context());
  EXPECT_EQ(texts(signing_in), (std::vector<std::string>{"Finish signing in in your browser…", "Cancel"}));
  EXPECT_TRUE(only(signing_in, "cancel-sign-in"));
  EXPECT_EQ(cancels, 1);
  // Escape cancels the wait as the button does; no other state offers it.
  ASSERT_TRUE(signing_in.interaction && signing_in.interaction->on_cancel);
  // The button's click has already brought the count to 1, so the 2 that follows can come only
  // from this call.
  signing_in.interaction->on_cancel();
  EXPECT_EQ(cancels, 2);
  // Nothing is waiting in these states, so Escape must stay free for others to handle.
  for (const ui::Element* other : {&restoring, &signed_out}) {
    EXPECT_FALSE(other->interaction && other->interaction->on_cancel);
  }

  // An empty display name is shown as an empty value: its row stays, and the username does not
  // stand in for it. The "@" is added by the section and is not part of the username.
  const ui::Element signed_in = account_section(
      {.kind = AccountView::Kind::SignedIn, .display_name = "", .username = "nadia"}, actions(), fixture.context());
  EXPECT_EQ(texts(signed_in), (std::vector<std::string>{"Discord account", "", "Username", "@nadia", "Sign out"}));
  EXPECT_TRUE(only(signed_in, "sign-out"));
  EXPECT_EQ(sign_outs, 1);
}

// Names come from outside and may hold any character. Each must end up as a single isolated run,
// so that its direction cannot spread to the labels and the buttons around it.
TEST(AccountSection, NamesFromTheServiceCannotReorderThePage) {
  testing::ViewFixture fixture({.arabic = true});
  const ui::Element signed_in = account_section(
      {.kind = AccountView::Kind::SignedIn, .display_name = "نادية", .username = "nadia"}, {}, fixture.context());
  // The lookup ignores the isolate marks, so it finds the bare name; the exact text with its marks
  // is compared afterwards.
  EXPECT_NE(testing::find_text(signed_in, "نادية"), nullptr);
  const ui::Element* name = testing::find_text(signed_in, "نادية");
  EXPECT_EQ(name->text, "\u2068نادية\u2069");

  // A name's own controls cannot close the isolate or turn the text after it.
  const ui::Element crafted = account_section({.kind = AccountView::Kind::SignedIn,
                                               .display_name = "a\u2069\u202Eb\u200F\u061Cc\u2066",
                                               .username = "\u202Dnadia\u202C"},
                                              {}, fixture.context());
  EXPECT_NE(testing::find_text(crafted, "abc"), nullptr);
  EXPECT_EQ(testing::find_text(crafted, "abc")->text, "\u2068abc\u2069");
  // The "@" has to be inside the isolate with the name; outside it, the surrounding right-to-left
  // text could move it to the other side.
  EXPECT_EQ(testing::find_text(crafted, "@nadia")->text, "\u2068@nadia\u2069");
  // Under right-to-left the footer runs from the right, so its end, where
  // the button sits, is the left edge.
  const ui::Element& footer = signed_in.children.back();
  // The direction is reversed and the alignment stays End, so one rule places the button in both
  // reading directions.
  EXPECT_EQ(footer.style.direction, ui::Direction::RowReverse);
  EXPECT_EQ(footer.style.justify, ui::Justify::End);
}

// Uses names far wider than the page and with line breaks inside, and then lays the section out
// for real, since the tree alone cannot show whether a text wraps or is cut.
TEST(AccountSection, ANameOfAnyLengthAndContentStaysOnItsLineBesideItsLabel) {
  testing::ViewFixture fixture;
  // Holds three characters that would break or stretch the line: a newline, a tab and the line
  // separator U+2028. The run of 200 letters after them has no place to wrap.
  const std::string name = "Nour\nAl-Huda\tof\u2028the " + std::string(200, 'x');
  const ui::Element signed_in =
      account_section({.kind = AccountView::Kind::SignedIn, .display_name = name, .username = std::string(300, 'n')},
                      {}, fixture.context());
  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  // The viewport is 600 wide, which neither the 200 letters nor the 300 of the username can fit.
  const ui::Layout layout = ui::compute_layout(signed_in, {.viewport = {600, 400}}, measurer, scroll);
  // Finds a text by what it shows, with the isolate marks taken off; null means that no such text
  // was laid out.
  const auto box_of = [&](std::string_view shown) -> const ui::LayoutBox* {
    for (const ui::LayoutBox& box : layout.boxes()) {
      if (box.element->kind == ui::ElementKind::Text && testing::without_isolates(box.element->text) == shown) {
        return &box;
      }
    }
    return nullptr;
  };
  const ui::LayoutBox* label = box_of("Discord account");
  // Each of the three breaking characters is expected as one plain space. As this compares the
  // element's own text, the replacement must happen while the section is built and not during
  // layout.
  const ui::LayoutBox* value = box_of("Nour Al-Huda of the " + std::string(200, 'x'));
  const ui::LayoutBox* username = box_of("@" + std::string(300, 'n'));
  ASSERT_NE(label, nullptr);
  ASSERT_NE(value, nullptr);
  ASSERT_NE(username, nullptr);
  for (const ui::LayoutBox* cut : {value, username}) {
    // One line together with a cut is what ValueFit::Cut promises; a wrapped value would have more
    // lines and no cut.
    EXPECT_EQ(cut->lines, 1);
    EXPECT_TRUE(cut->truncated());
    // The half unit allows for rounding at the right edge of the 600 wide viewport.
    EXPECT_LE(cut->bounds.right(), 600.5f);
  }
  // The label keeps room enough for its own line.
  EXPECT_EQ(label->lines, 1);
}

// As the set-up or the account moves on, one button takes another's place:
// the keyboard focus goes along, so Space and Tab go on from where the user
// pressed.
TEST(SettingsSections, TheFocusGoesToTheButtonThatTakesThePlaceOfThePressedOne) {
  // Replays how a section changes over time, one tree per step, and follows where the keyboard
  // focus lands.
  testing::ViewFixture fixture;
  struct Step {
    std::function<ui::Element()> section;
    const char* focus;
  };
  // Returns a function and not a tree, so each step is built when its turn comes. The status and
  // the pending operation are captured by value because they are gone by then; the fixture
  // outlives the steps and is captured by reference.
  const auto service = [&](std::optional<ipc::ServiceStatus> status, std::optional<PendingOperation> pending = {}) {
    return [&fixture, status, pending] {
      return service_section({.status = status, .pending = pending}, {.install = [] {}, .remove = [] {}},
                             fixture.context());
    };
  };
  const auto account = [&](AccountView::Kind kind) {
    return [&fixture, kind] {
      return account_section({.kind = kind, .display_name = "Nour", .username = "nour"},
                             {.sign_in = [] {}, .cancel_sign_in = [] {}, .sign_out = [] {}}, fixture.context());
    };
  };
  using Kind = AccountView::Kind;
  // Each entry names the id that must hold the focus after that step. In the second service step
  // the button is disabled by the pending install and still keeps the focus. With no status, and
  // while the account is restoring, no button exists: the focus keeps its last id and moves to the
  // next button that shares the slot.
  const std::vector<std::vector<Step>> sequences = {
      {{service(ipc::ServiceStatus{false, {}}), "service-install"},
       {service(ipc::ServiceStatus{false, {}}, PendingOperation::install_service()), "service-install"},
       {service(ipc::ServiceStatus{true, "0.2.0"}), "service-remove"},
       {service(ipc::ServiceStatus{true, "0.1.0"}), "service-update"},
       {service(std::nullopt), "service-update"},  // no button for a moment: it waits
       {service(ipc::ServiceStatus{false, {}}), "service-install"}},
      {{account(Kind::SignedOut), "sign-in"},
       {account(Kind::SigningIn), "cancel-sign-in"},
       {account(Kind::Restoring), "cancel-sign-in"},
       {account(Kind::SignedIn), "sign-out"},
       {account(Kind::SignedOut), "sign-in"}},
  };
  for (const std::vector<Step>& steps : sequences) {
    SCOPED_TRACE(steps.front().focus);
    ui::testing::FixedAdvanceMeasurer measurer;
    ui::ScrollOffsets scroll;
    // One dispatcher lives through all the steps of a sequence, as the remembered focus is what is
    // tested; the next sequence starts with a new one.
    ui_runtime::KeyboardDispatcher keyboard;
    bool first = true;
    for (const Step& step : steps) {
      // The section on its page, after another control.
      const ui::Element tree = ui::box()
                                   .child(ui::box({.width = ui::px(40), .height = ui::px(20)})
                                              .with_id("elsewhere")
                                              .with_interaction({.on_click = [] {}, .focusable = true}))
                                   .child(step.section());
      const ui::Layout layout = ui::compute_layout(tree, {.viewport = {800, 400}}, measurer, scroll);
      // From the second step on no key is pressed, so this call alone has to carry the focus over
      // to the new button.
      keyboard.tree_changed(layout, ui::ReadingDirection::LeftToRight);
      if (first) {
        // The first Tab reaches "elsewhere" and the second the section's button. The control in
        // front makes sure that the focus does not merely fall on the first focusable element of
        // the tree.
        for (int i = 0; i < 2; ++i) (void)keyboard.key_down(layout, ui_runtime::Key::Tab, {}, false, 1, scroll);
      }
      first = false;
      EXPECT_EQ(keyboard.focused(), step.focus);
      // The ring has to move along with the focus, since a user who works by keyboard finds the
      // new button by it.
      EXPECT_EQ(keyboard.ring(), step.focus);
    }
  }
}

// Checks the page as a whole with an empty view: the order of the headings, the controls that must
// be there and the notice that must not.
TEST(SettingsPageView, SectionsInTheirOrder) {
  testing::ViewFixture fixture;
  const ui::Element page = settings_page_view({}, fixture.context());
  const std::vector<std::string> all = texts(page);
  const std::vector<std::string> headings = {"Settings", "Account",    "Startup", "System permission",
                                             "Language", "Appearance", "About"};
  std::size_t at = 0;
  for (const std::string& heading : headings) {
    // Each search starts at the place of the last hit, so a heading that comes too early is not
    // found and the test fails.
    const auto found = std::find(all.begin() + static_cast<std::ptrdiff_t>(at), all.end(), heading);
    ASSERT_NE(found, all.end()) << heading;
    at = static_cast<std::size_t>(found - all.begin());
  }
  // The options carry the group's id and their index. "appearance-2" is the last of the three, so
  // its presence shows that the whole group is drawn.
  for (const char* id : {"start-with-windows", "language", "language-0", "language-1", "appearance", "appearance-2"}) {
    EXPECT_NE(find_id(page, id), nullptr) << id;
  }
  EXPECT_TRUE(has_text(page, "0.2.0"));
  EXPECT_TRUE(has_text(page, "KESTAL™ Core"));
  // Without a failed change no notice may show; the Arabic page below sets the flag and expects
  // it.
  EXPECT_EQ(find_id(page, "startup-failed"), nullptr);

  // The language names stay as they are in Arabic.
  testing::ViewFixture arabic({.arabic = true});
  // Only `startup_failed` is set, with the switch left at its default, so the notice depends on
  // that flag alone.
  const ui::Element arabic_page = settings_page_view({.startup_failed = true}, arabic.context());
  EXPECT_TRUE(has_text(*find_id(arabic_page, "language-0"), "English"));
  EXPECT_TRUE(has_text(*find_id(arabic_page, "language-1"), "العربية"));
  EXPECT_NE(find_id(arabic_page, "startup-failed"), nullptr);
}

}  // namespace
}  // namespace kc::settings
