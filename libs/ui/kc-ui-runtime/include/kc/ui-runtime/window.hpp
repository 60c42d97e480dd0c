// One window of the application, as the views and the host see it.
//
// The window keeps the tree its root view built, the layout of that tree,
// the scroll offsets, the pointer state and the keyboard focus. It rebuilds the tree only when
// something the last build read has notified (or on refresh_windows), lays
// it out again when its size, scale or a scroll offset changed, and otherwise
// lets the host paint the layout it has. The host feeds it size and input
// (keys it does not handle go back to the system);
// the views ask it for animation frames and window actions. Owned by the App;
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "kc/ui-runtime/keyboard.hpp"
#include "kc/ui-runtime/platform.hpp"
#include "kc/ui-runtime/pointer.hpp"
#include "kc/ui-runtime/subscription.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_runtime {

class App;

class Window {
public:
  using RenderFn = std::function<ui::Element(App&, Window&)>;

  Window(App& app, std::uint64_t id, std::uint64_t appearance_topic);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] App& app() const { return app_; }

  // For the views, while they render.
  void request_animation_frame() { animating_ = true; }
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
  // Rebuild (when needed) and lay out; the host paints afterwards.
  void render();
  // Render again for the next animation frame.
  void frame();
  [[nodiscard]] bool needs_render() const { return dirty_ || stale_layout_; }
  [[nodiscard]] const ui::Layout& layout() const { return layout_; }
  [[nodiscard]] const ui::Element* tree() const { return tree_ ? &*tree_ : nullptr; }
  [[nodiscard]] ui::Size viewport() const { return viewport_; }
  [[nodiscard]] float scale() const { return scale_; }
  [[nodiscard]] const PointerDispatcher& pointer() const { return pointer_; }
  [[nodiscard]] const KeyboardDispatcher& keyboard() const { return keyboard_; }
  [[nodiscard]] ui::ScrollOffsets& scroll_offsets() { return scroll_; }
  [[nodiscard]] PlatformWindow* platform_window() const { return platform_.get(); }
  [[nodiscard]] FrameHit frame_hit(ui::Point at, float border) const;

  void pointer_move(ui::Point at);
  void pointer_leave();
  void pointer_press(ui::Point at);
  void pointer_release(ui::Point at);
  // delta in device pixels, positive towards the bottom (or the right).
  void wheel(ui::Point at, float delta, ui::ScrollAxis axis = ui::ScrollAxis::Vertical);
  // True when the window handled the key; the host leaves the others to the
  // system. Tab order and arrows follow the reading direction, the
  // application's global of type ui::ReadingDirection (left to right while
  // there is none).
  bool key_down(Key key, KeyModifiers modifiers, bool repeat);
  bool key_up(Key key);
  void keyboard_lost();

private:
  friend class App;
  void mark_dirty();
  void request_render();
  void apply(PointerOutcome outcome);
  bool apply(KeyOutcome outcome);
  void refresh(bool relayout, bool repaint);
  [[nodiscard]] ui::ReadingDirection reading_direction() const;
  void lay_out();

  App& app_;
  std::uint64_t id_;
  std::uint64_t appearance_topic_;
  std::unique_ptr<PlatformWindow> platform_;
  RenderFn render_fn_;
  std::unordered_set<std::uint64_t> reads_;  // what the last build read, by topic
  bool dirty_ = true;
  bool stale_layout_ = true;
  bool animating_ = false;
  std::optional<ui::Element> tree_;
  ui::Layout layout_;
  ui::ScrollOffsets scroll_;
  PointerDispatcher pointer_;
  KeyboardDispatcher keyboard_;
  ui::Size viewport_{};
  float scale_ = 1;
  Appearance appearance_ = Appearance::Light;
};

// The window's minimise, maximise-restore and close buttons as one row, for
// the right end of a title bar whatever the reading direction. Each button is
// `width` logical pixels wide and fills the row's height.
struct CaptionButtonStyle {
  float width = 46;
  ui::Hsla glyph{};
  ui::Hsla hover{};
  ui::Hsla close_hover{0, 0.77f, 0.47f, 1};
};
[[nodiscard]] ui::Element caption_buttons(Window& window, const CaptionButtonStyle& style);

}  // namespace kc::ui_runtime
