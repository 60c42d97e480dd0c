/*
 * Builds the account part of the Settings page from plain values, with one layout for each account
 * state. The call keeps nothing: the handler that fits the state is moved into its button and the
 * others are dropped. The buttons share one focus slot, as at most one of them is drawn at a time.
 */
#include <functional>
#include <utility>

#include "blocks.hpp"
#include "kc/settings/settings_view.hpp"
#include "kc/text/bidi.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::settings {

using detail::ButtonKind;
using detail::TextKind;
using ui::Element;
using ui::rem;

namespace {
// Sign in, its cancel and sign out take each other's place as the account changes.
constexpr const char* kAccountSlot = "account-action";
}  // namespace

Element account_section(const AccountView& account, AccountActions actions, const ViewContext& context) {
  // The signed-in state is the one that leaves the switch; the others return from their case. A
  // new kind without a case of its own would be drawn as signed in.
  switch (account.kind) {
    case AccountView::Kind::Restoring: {
      Element box = ui_theme::surface(context.theme);
      box.child(detail::styled_text(context.text("account.restoring"), TextKind::Hint, context));
      return box;
    }
    case AccountView::Kind::SignedOut: {
      Element row = detail::card_row(context);
      row.child(detail::setting_text(context.text("account.signed_out_title"), context.text("account.signed_out_body"),
                                     context));
      row.child(detail::settings_button("sign-in", context.text("account.sign_in"), ButtonKind::Primary,
                                        std::move(actions.sign_in), context, {}, kAccountSlot));
      Element card = detail::settings_card(std::move(row), context);
      // The notice goes into the card and not into the row, so it takes no width from the text and
      // the button.
      if (!account.notice_key.empty()) {
        card.child(detail::styled_text(context.text(account.notice_key), TextKind::Notice, context));
      }
      return card;
    }
    case AccountView::Kind::SigningIn: {
      Element row = detail::card_row(context);
      // A zero basis with grow gives the text whatever width the button leaves, and the zero
      // minimum lets it shrink below its content's width.
      Element waiting = ui::box({.grow = 1, .shrink = 1, .basis = rem(0), .min_width = rem(0)});
      Element line = detail::styled_text(context.text("account.signing_in"), TextKind::Hint, context);
      // The hint style brings its own colour, so this has to come after styled_text.
      line.style.text.color = context.palette().text_primary;
      waiting.child(std::move(line));
      row.child(std::move(waiting));
      // Escape cancels the wait too, from anywhere in the window unless something nearer the focus takes it.
      std::function<void()> cancel = actions.cancel_sign_in;
      // The handler was copied first because this move leaves the member unspecified, and the
      // button and Escape each need one.
      row.child(detail::settings_button("cancel-sign-in", context.text("account.cancel"), ButtonKind::Outline,
                                        std::move(actions.cancel_sign_in), context, {}, kAccountSlot));
      Element card = detail::settings_card(std::move(row), context);
      // With no handler given, the card does not register for cancel at all.
      if (cancel) card.with_interaction({.on_cancel = std::move(cancel)});
      return card;
    }
    case AccountView::Kind::SignedIn: break;
  }
  Element column = ui::box();
  // Names come from the account service: isolated and on one line, they can
  // neither reorder the page's text nor push the label out of its row.
  column.child(detail::value_row(context.text("account.name"), text::isolate_external(account.display_name), context,
                                 detail::ValueFit::Cut));
  // The "@" is put inside the isolate, so it stays in front of the name under right-to-left too.
  column.child(detail::value_row(context.text("account.username"), text::isolate_external("@" + account.username),
                                 context, detail::ValueFit::Cut));
  // End follows the row's direction, which puts the button at the right in English and at the left
  // in Arabic.
  Element footer = ui::box({.direction = ui_theme::row_direction(context.theme),
                            .justify = ui::Justify::End,
                            .align_items = ui::Align::Center,
                            .padding = {.top = rem(1)}});
  footer.child(detail::settings_button("sign-out", context.text("account.sign_out"), ButtonKind::Outline,
                                       std::move(actions.sign_out), context, {}, kAccountSlot));
  column.child(std::move(footer));
  return column;
}

}  // namespace kc::settings
