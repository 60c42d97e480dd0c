/*
 * Holds one window's tree, layout and input state, and connects them to the application and the
 * platform window. Input is resolved against the latest layout by the pointer and keyboard
 * objects, whose outcomes go through apply: cursor and scroll first, then relayout or repaint, and
 * the callback last. render rebuilds the tree only when it is dirty, then lays it out. Each layout
 * is handed back to both input objects, since elements may have moved or gone.
 */
#include "kc/ui-runtime/window.hpp"

#include <algorithm>
#include <utility>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui/paint.hpp"

namespace kc::ui_runtime {

Window::Window(App& app, std::uint64_t id, std::uint64_t appearance_topic)
    : app_(app), id_(id), appearance_topic_(appearance_topic), keyboard_(app.clock(), app.platform()) {}

// The callback holds this window's address, so the subscription must not outlive the window.
Subscription Window::observe_appearance(std::function<void(App&, Window&)> observer) {
  return app_.observe_topic(appearance_topic_,
                            [this, observer = std::move(observer)](App& app) { observer(app, *this); });
}

void Window::minimize() {
  if (platform_) platform_->minimize();
}
void Window::toggle_maximize() {
  if (platform_) platform_->toggle_maximize();
}
bool Window::maximized() const { return platform_ && platform_->maximized(); }
void Window::close() {
  if (platform_) platform_->close();
}

void Window::set_viewport(ui::Size device, float scale) {
  // An unchanged viewport and scale ask for no render.
  if (device == viewport_ && scale == scale_) return;
  // A new scale changes every length in the tree, not only the layout.
  if (scale != scale_) dirty_ = true;
  viewport_ = device;
  scale_ = scale;
  stale_layout_ = true;
  request_render();
}

// With announce set, observers are told even when the appearance stays the same.
void Window::set_appearance(Appearance appearance, bool announce) {
  if (appearance == appearance_ && !announce) return;
  appearance_ = appearance;
  app_.update([&](App&) { app_.notify_topic(appearance_topic_); });
}

void Window::mark_dirty() {
  dirty_ = true;
  request_render();
}

void Window::request_render() {
  if (platform_) platform_->request_render();
}

void Window::render() {
  if (!platform_) return;
  if (dirty_) {
    // Cleared before the rebuild, so that a mark_dirty made during it is kept for the next render.
    dirty_ = false;
    app_.render_window(*this);
  }
  lay_out();
}

// Repaints only the animated areas and asks for the next frame, which keeps the animation going
// until a layout finds no such area.
void Window::frame() {
  if (!platform_ || animated_.empty()) return;
  for (const ui::Rect& area : animated_) platform_->request_repaint(area);
  platform_->request_frame();
}

// Needs platform_, which render and apply check before they get here. Without a tree nothing is
// laid out.
void Window::lay_out() {
  stale_layout_ = false;
  if (!tree_) return;
  layout_ = ui::compute_layout(*tree_, ui::LayoutInput{.viewport = viewport_, .scale = scale_, .text = style_.text},
                               platform_->measurer(), scroll_);
  apply(pointer_.tree_changed(layout_));
  KeyOutcome keys = keyboard_.tree_changed(layout_, style_.direction);
  // Bringing the focus into view changes the scroll offsets, so apply lays out once more before
  // the lines below read layout_.
  if (keys.reveal && keyboard_.reveal_focus(layout_, scale_, scroll_)) keys.relayout = true;
  apply(std::move(keys));
  animated_ = ui::animated_areas(layout_);
  if (!animated_.empty()) platform_->request_frame();
  track_tooltip();
}

// Runs after moves and layouts alike, as either can change what is under the pointer. The same
// source leaves a running timer or a shown tooltip alone.
void Window::track_tooltip() {
  std::optional<TooltipSource> source = pointer_at_ ? tooltip_at(layout_, *pointer_at_) : std::nullopt;
  if (source == tooltip_source_) return;
  hide_tooltip();
  tooltip_source_ = std::move(source);
  if (tooltip_source_) tooltip_timer_ = app_.after(app_.platform().hover_time(), [this](App&) { show_tooltip(); });
}

void Window::show_tooltip() {
  // The timer fires later, when the source, the pointer or the platform window may be gone.
  if (!tooltip_source_ || !pointer_at_ || !platform_) return;
  const auto* look = app_.try_global<TooltipLook>();
  // Placed at the pointer's position now, not at the one where the wait began.
  tooltip_ = lay_out_tooltip(tooltip_source_->text, *pointer_at_, viewport_, style_.direction, scale_,
                             look ? *look : TooltipLook{}, platform_->measurer());
  platform_->request_repaint();
}

// Also stops a tooltip still waiting to appear. tooltip_source_ stays set, which is what keeps
// track_tooltip from starting again over the same source.
void Window::hide_tooltip() {
  tooltip_timer_.cancel();
  if (!tooltip_) return;
  tooltip_.reset();
  if (platform_) platform_->request_repaint();
}

FrameHit Window::frame_hit(ui::Point at, float border) const {
  return frame_hit_test(layout_, at, viewport_, border, maximized(), PointerContext{scale_, style_.direction});
}

void Window::pointer_move(ui::Point at) {
  pointer_at_ = at;
  apply(pointer_.move(layout_, at));
  track_tooltip();
}
void Window::pointer_leave() {
  pointer_at_.reset();
  apply(pointer_.leave());
  track_tooltip();
}
// A press, the wheel or a key puts the tooltip away until the pointer reaches another source.
void Window::pointer_press(ui::Point at, InputTime made) {
  pointer_at_ = at;
  hide_tooltip();
  // came_under is asked before the pointer moves or presses, while it still tells how the current
  // hover came about.
  KeyOutcome keys = keyboard_.pointer_pressed(layout_, at, pointer_.came_under(layout_, at), made);
  const bool swallowed = keys.swallowed;
  apply(std::move(keys));
  // A swallowed press updates the hover but records no press, so its release makes no click.
  if (swallowed) {
    apply(pointer_.move(layout_, at));
    return;
  }
  apply(pointer_.press(layout_, at, PointerContext{scale_, style_.direction}));
}
void Window::pointer_release(ui::Point at, InputTime made) {
  pointer_at_ = at;
  PointerOutcome outcome = pointer_.release(layout_, at);
  // Told before apply, which takes the outcome over and runs the click.
  if (outcome.click) keyboard_.pointer_clicked(made);
  apply(std::move(outcome));
}
void Window::wheel(ui::Point at, float delta, ui::ScrollAxis axis) {
  pointer_at_ = at;
  hide_tooltip();
  keyboard_.wheel_turned();
  apply(pointer_.wheel(layout_, at, delta, scroll_, axis));
}

bool Window::key_down(Key key, KeyModifiers modifiers, bool repeat, InputTime made) {
  hide_tooltip();
  return apply(keyboard_.key_down(layout_, key, modifiers, repeat, scale_, scroll_, made));
}
bool Window::key_up(Key key, InputTime made) { return apply(keyboard_.key_up(layout_, key, made)); }
void Window::keyboard_lost() { apply(keyboard_.keyboard_lost()); }

// A relayout includes the repaint, so the second flag matters only without the first.
void Window::refresh(bool relayout, bool repaint) {
  if (relayout) {
    lay_out();
    platform_->request_repaint();
  } else if (repaint) {
    platform_->request_repaint();
  }
}

void Window::apply(PointerOutcome outcome) {
  if (!platform_) return;
  platform_->set_cursor(pointer_.cursor());
  // The outcome only names the new offset; it takes effect through the stored offsets and a
  // relayout.
  if (outcome.scroll) {
    scroll_.set(outcome.scroll->id, outcome.scroll->offset);
    outcome.relayout = true;
  }
  refresh(outcome.relayout, outcome.repaint);
  // Runs last, once scroll and layout are up to date, and inside an update, so that its changes
  // are grouped.
  if (outcome.click) app_.update([&](App&) { outcome.click(); });
}

// Returns whether the key was handled, also without a platform window, though the action is then
// not run.
bool Window::apply(KeyOutcome outcome) {
  if (!platform_) return outcome.handled;
  refresh(outcome.relayout, outcome.repaint);
  if (outcome.action) app_.update([&](App&) { outcome.action(); });
  return outcome.handled;
}

// Shrinks to the display where needed: a preferred 1200 x 500 on a 1000 x 700 display at the
// origin becomes 1000 x 500 at (0, 100). Without a display the preferred size is placed at the
// origin.
ui::Rect centred_bounds(std::optional<ui::Rect> display, ui::Size preferred) {
  if (!display) return {0, 0, preferred.width, preferred.height};
  const float width = std::min(display->width, preferred.width);
  const float height = std::min(display->height, preferred.height);
  return {display->x + display->width / 2 - width / 2, display->y + display->height / 2 - height / 2, width, height};
}

}  // namespace kc::ui_runtime
