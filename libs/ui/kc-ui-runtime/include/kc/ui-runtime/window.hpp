// One window of the application, as the views and the host see it.
//
// The window keeps the tree its root view built, the layout of that tree,
// the scroll offsets, the pointer state and the keyboard focus. It rebuilds the tree only when
// something the last build read has notified (or on refresh_windows), lays
// it out again when its size, scale or a scroll offset changed, and otherwise
// lets the host paint the layout it has. While a widget in the layout needs
// animation frames (a spinner), it asks the host for a frame after every
// display frame and has only that widget's area painted again: no build, no
// layout. The host feeds it size and input (keys it does not handle go back
// to the system); the views ask it for window actions. Owned by the App; UI
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "kc/ui-runtime/keyboard.hpp"
#include "kc/ui-runtime/platform.hpp"
#include "kc/ui-runtime/pointer.hpp"
#include "kc/ui-runtime/subscription.hpp"
#include "kc/ui-runtime/tooltip.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_runtime {

class App;

// What a window lays its tree out and paints it with besides the tree: the
// reading direction (text direction, Tab order, mirrored arrows) and the root
// text style, whose absent fields take the layout's defaults.
struct WindowStyle {
  ui::ReadingDirection direction = ui::ReadingDirection::LeftToRight;
  ui::TextStyle text{};
  friend bool operator==(const WindowStyle&, const WindowStyle&) = default;
};

class Window {
public:
  using RenderFn = std::function<ui::Element(App&, Window&)>;

  Window(App& app, std::uint64_t id, std::uint64_t appearance_topic);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] App& app() const { return app_; }

  // For the views, while they render.
  [[nodiscard]] Appearance appearance() const { return appearance_; }
  // Called at the end of the update in which the host reported a new appearance.
  Subscription observe_appearance(std::function<void(App&, Window&)> observer);
  void minimize();
  void toggle_maximize();
  [[nodiscard]] bool maximized() const;
  void close();

  // For the host.
  void set_viewport(ui::Size device, float scale);
  // The observers run when the reading changed, or on every reading with
  // `announce` (the host's first reading after the launch step).
  void set_appearance(Appearance appearance, bool announce = false);
  // The window was maximised or restored: the caption buttons show it.
  void frame_state_changed() { mark_dirty(); }
  // Rebuild (when needed) and lay out; the host paints afterwards.
  void render();
  // The display frame the window asked for: the animated areas are painted
  // again, and the next frame asked for while any is left.
  void frame();
  // What the current layout animates (see ui::animated_areas).
  [[nodiscard]] const std::vector<ui::Rect>& animated_areas() const { return animated_; }
  [[nodiscard]] bool needs_render() const { return dirty_ || stale_layout_; }
  [[nodiscard]] const ui::Layout& layout() const { return layout_; }
  [[nodiscard]] const ui::Element* tree() const { return tree_ ? &*tree_ : nullptr; }
  [[nodiscard]] ui::Size viewport() const { return viewport_; }
  [[nodiscard]] float scale() const { return scale_; }
  // The style the last build read (App::set_window_style).
  [[nodiscard]] const WindowStyle& style() const { return style_; }
  [[nodiscard]] const PointerDispatcher& pointer() const { return pointer_; }
  [[nodiscard]] const KeyboardDispatcher& keyboard() const { return keyboard_; }
  [[nodiscard]] ui::ScrollOffsets& scroll_offsets() { return scroll_; }
  [[nodiscard]] PlatformWindow* platform_window() const { return platform_.get(); }
  [[nodiscard]] FrameHit frame_hit(ui::Point at, float border) const;
  // The tooltip to paint over the layout, while one shows.
  [[nodiscard]] const Tooltip* tooltip() const { return tooltip_ ? &*tooltip_ : nullptr; }

  // `made`, for presses and keys: when the system took the input, which
  // times a press that comes again (see KeyboardDispatcher).
  void pointer_move(ui::Point at);
  void pointer_leave();
  void pointer_press(ui::Point at, InputTime made = {});
  void pointer_release(ui::Point at, InputTime made = {});
  // delta in device pixels, positive towards the bottom (or the right).
  void wheel(ui::Point at, float delta, ui::ScrollAxis axis = ui::ScrollAxis::Vertical);
  // True when the window handled the key; the host leaves the others to the
  // system. Tab order and arrows follow the style's reading direction.
  bool key_down(Key key, KeyModifiers modifiers, bool repeat, InputTime made = {});
  bool key_up(Key key, InputTime made = {});
  void keyboard_lost();

private:
  friend class App;
  void mark_dirty();
  void request_render();
  void apply(PointerOutcome outcome);
  bool apply(KeyOutcome outcome);
  void refresh(bool relayout, bool repaint);
  void lay_out();
  // The tooltip follows what lies under the pointer: a new source hides the
  // one shown and shows its own after the hover time.
  void track_tooltip();
  void show_tooltip();
  void hide_tooltip();

  App& app_;
  std::uint64_t id_;
  std::uint64_t appearance_topic_;
  std::unique_ptr<PlatformWindow> platform_;
  RenderFn render_fn_;
  std::unordered_set<std::uint64_t> reads_;  // what the last build read, by topic
  bool dirty_ = true;
  bool stale_layout_ = true;
  std::vector<ui::Rect> animated_;
  WindowStyle style_{};
  std::optional<ui::Element> tree_;
  ui::Layout layout_;
  ui::ScrollOffsets scroll_;
  PointerDispatcher pointer_;
  KeyboardDispatcher keyboard_;
  std::optional<ui::Point> pointer_at_;
  std::optional<TooltipSource> tooltip_source_;
  std::optional<Tooltip> tooltip_;
  Task tooltip_timer_;
  ui::Size viewport_{};
  float scale_ = 1;
  Appearance appearance_ = Appearance::Light;
};

}  // namespace kc::ui_runtime
