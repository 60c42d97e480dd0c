#include "kc/ui-render/direct2d_canvas.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kc/ui-render/fonts.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/window_renderer.hpp"

namespace kc::ui_render {
namespace {

using ui::Canvas;
using ui::Color;
using ui::Rect;

constexpr Color kInk{0, 0, 1, 1};

class OffscreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto text = TextSystem::create();
    ASSERT_TRUE(text.has_value());
    text_ = std::move(*text);
    auto renderer = OffscreenRenderer::create(*text_);
    ASSERT_TRUE(renderer.has_value()) << sys::format_sys_error(renderer.error());
    renderer_.emplace(std::move(*renderer));
  }

  // A 100 × 60 frame drawn by the callback alone.
  Image draw(std::function<void(Canvas&, const Rect&)> paint) {
    const auto frame = renderer_->render(
        [&](const OffscreenOptions&) {
          ui::Style s;
          s.width = ui::px(100);
          s.height = ui::px(60);
          return ui::canvas([&](Canvas& c, const Rect& b, float) { paint(c, b); }, s);
        },
        {.size = {100, 60}});
    EXPECT_TRUE(frame.has_value());
    return frame ? frame->image : Image{};
  }

  // Blue channel and alpha: how much ink the pixel holds.
  static int ink(const Image& image, int x, int y) {
    return image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
  }

  std::unique_ptr<TextSystem> text_;
  std::optional<OffscreenRenderer> renderer_;
};

TEST_F(OffscreenTest, StrokedFiguresGetRoundEndsButClosedOnesDoNot) {
  const Image image = draw([](Canvas& c, const Rect&) {
    ui::Path line;
    line.move_to({20, 20}).line_to({60, 20});
    c.stroke_path(line, kInk, 10);
    ui::Path closed;
    closed.move_to({20, 45}).line_to({60, 45}).line_to({60, 50}).close();
    c.stroke_path(closed, kInk, 2);
  });
  EXPECT_EQ(ink(image, 40, 20), 255);
  EXPECT_GT(ink(image, 16, 20), 200);  // inside the cap past the start
  EXPECT_GT(ink(image, 63, 20), 200);  // and past the end
  EXPECT_EQ(ink(image, 15, 15), 0);    // a square cap would cover this corner
  EXPECT_EQ(ink(image, 14, 45), 0);    // no cap on a closed figure
}

// The warning icon's mark at one place of a page: a dot (both ends at one
// point) under a stroke whose ends nearly meet. Drawn with all its round ends
// in one geometry, Wine's Direct2D never finished tessellating it.
TEST_F(OffscreenTest, RoundEndsThatCoincideOrNearlySoAreDrawn) {
  const Image image = draw([](Canvas& c, const Rect&) {
    c.push_transform(ui::Transform::translation(-500, -200));
    ui::Path mark;
    mark.move_to({545.486694f, 227}).line_to({545.486694f, 227});
    mark.move_to({539, 221}).line_to({539, 223.666672f});
    mark.move_to({539, 226.333328f}).line_to({539.006653f, 226.333328f});
    c.stroke_path(mark, kInk, 1.33333337f);
    c.pop_transform();
  });
  EXPECT_GT(ink(image, 45, 26) + ink(image, 45, 27), 0);  // the dot
  EXPECT_GT(ink(image, 38, 22) + ink(image, 39, 22), 0);  // the stroke
}

TEST_F(OffscreenTest, ArcsDrawAsCurvesAndClipsAndTransformsApply) {
  const Image image = draw([](Canvas& c, const Rect&) {
    ui::Path arc;
    arc.arc({30, 30}, 20, 0, 180);  // the lower half of the circle
    c.stroke_path(arc, kInk, 3);
    c.push_clip({70, 0, 15, 30});
    c.fill_rect({60, 0, 40, 60}, kInk);
    c.pop_clip();
    c.push_transform(ui::Transform::translation(0, 40));
    c.fill_rect({90, 0, 5, 5}, kInk);
    c.pop_transform();
  });
  EXPECT_GT(ink(image, 30, 50), 200);  // bottom of the arc
  EXPECT_GT(ink(image, 16, 44), 100);  // on the circle, 45° before its left end
  EXPECT_EQ(ink(image, 30, 10), 0);    // the upper half is not drawn
  EXPECT_EQ(ink(image, 65, 10), 0);    // left of the clip
  EXPECT_EQ(ink(image, 80, 10), 255);
  EXPECT_EQ(ink(image, 80, 35), 0);    // below the clip
  EXPECT_EQ(ink(image, 92, 42), 255);  // moved down by the transform
  EXPECT_EQ(ink(image, 92, 2), 0);     // not where it was drawn
  EXPECT_EQ(ink(image, 88, 10), 0);    // right of the clip
}

TEST_F(OffscreenTest, FramesCarryTheLayoutOfEveryElementWithAnIdAndSurviveAPngRoundTrip) {
  const auto frame = renderer_->render(
      [](const OffscreenOptions&) {
        ui::Style page;
        page.padding = ui::Edges::all(ui::px(4));
        page.background = ui::Hsla{0, 0, 1, 1};
        ui::Style button;
        button.height = ui::rem(2);
        button.background = ui::Hsla{0.6f, 1, 0.5f, 1};
        return ui::box(page).with_id("page").child(ui::box(button).with_id("restore-all")).child(ui::text("no id"));
      },
      {.size = {60, 50}, .scale = 1.5f});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->image.width, 90u);
  EXPECT_EQ(frame->image.height, 75u);  // the page is taller and cut off
  ASSERT_EQ(frame->layout.size(), 2u);
  EXPECT_EQ(frame->layout[1].id, "restore-all");
  EXPECT_EQ(frame->layout[1].bounds, (Rect{6, 6, 78, 48}));
  EXPECT_EQ(layout_dump_json(frame->layout),
            "{\n  \"page\": [0.0, 0.0, 90.0, 96.0],\n  \"restore-all\": [6.0, 6.0, 78.0, 48.0]\n}");

  const auto png = renderer_->encode_png(frame->image);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
  const auto back = renderer_->decode_png(*png);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, frame->image.width);
  EXPECT_EQ(back->bgra, frame->image.bgra);
  EXPECT_FALSE(renderer_->decode_png(std::vector<std::uint8_t>{1, 2, 3}).has_value());

  // A frame of another size gets a target of its own size.
  const auto smaller = renderer_->render([](const OffscreenOptions&) { return ui::box(); }, {.size = {30, 20}});
  ASSERT_TRUE(smaller.has_value());
  EXPECT_EQ(smaller->image.width, 30u);
  EXPECT_EQ(smaller->image.height, 20u);
  EXPECT_TRUE(smaller->layout.empty());
}

// A badge sized to its text is the text's width plus its padding, and the text
// is then drawn in that width less the padding again, which float arithmetic
// can leave a rounding short of what the text measured. Drawn at that width,
// DirectWrite would break the text where layout did not: a second line below
// the badge. Each text of the module table's badges, in both languages and at
// two scales, in a badge of that table's padding and type, must draw all its
// ink inside its box. Which texts round short depends on the faces' advances
// and the scale ("Evidence C" at 1x does here): the table takes them all.
TEST_F(OffscreenTest, ABadgeAsWideAsItsTextDrawsItOnOneLine) {
  const struct {
    bool arabic;
    const char* text;
  } badges[] = {
      {false, "Advanced"},
      {false, "Expert"},
      {false, "Current user"},
      {false, "System-wide"},
      {false, "Evidence A"},
      {false, "Evidence B"},
      {false, "Evidence C"},
      {false, "Restart the game"},
      {false, "Restart Windows"},
      {false, "Reconnect the network"},
      {true, "\xD9\x85\xD8\xAA\xD9\x82\xD8\xAF\xD9\x91\xD9\x85"},          // "متقدّم"
      {true, "\xD9\x84\xD9\x84\xD8\xAE\xD8\xA8\xD8\xB1\xD8\xA7\xD8\xA1"},  // "للخبراء"
      {true,
       "\xD8\xA7\xD9\x84\xD9\x85\xD8\xB3\xD8\xAA\xD8\xAE\xD8\xAF\xD9\x85 \xD8\xA7\xD9\x84\xD8\xAD\xD8\xA7"
       "\xD9\x84\xD9\x8A"},  // "المستخدم الحالي"
      {true,
       "\xD8\xB9\xD9\x84\xD9\x89 \xD9\x85\xD8\xB3\xD8\xAA\xD9\x88\xD9\x89 \xD8\xA7\xD9\x84\xD9\x86\xD8\xB8"
       "\xD8\xA7\xD9\x85"},  // "على مستوى النظام"
      {true,
       "\xD8\xAF\xD8\xB1\xD8\xAC\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xA5\xD8\xAB\xD8\xA8"
       "\xD8\xA7\xD8\xAA A"},  // "درجة الإثبات A"
      {true,
       "\xD8\xAF\xD8\xB1\xD8\xAC\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xA5\xD8\xAB\xD8\xA8"
       "\xD8\xA7\xD8\xAA B"},  // "درجة الإثبات B"
      {true,
       "\xD8\xAF\xD8\xB1\xD8\xAC\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xA5\xD8\xAB\xD8\xA8"
       "\xD8\xA7\xD8\xAA C"},  // "درجة الإثبات C"
      {true,
       "\xD9\x8A\xD8\xAA\xD8\xB7\xD9\x84\xD8\xA8 \xD8\xA5\xD8\xB9\xD8\xA7\xD8\xAF\xD8\xA9 \xD8\xAA\xD8\xB4"
       "\xD8\xBA\xD9\x8A\xD9\x84 Windows"},  // "يتطلب إعادة تشغيل Windows"
      // "يتطلب إعادة تشغيل اللعبة"
      {true,
       "\xD9\x8A\xD8\xAA\xD8\xB7\xD9\x84\xD8\xA8 \xD8\xA5\xD8\xB9\xD8\xA7\xD8\xAF\xD8\xA9 "
       "\xD8\xAA\xD8\xB4\xD8\xBA\xD9\x8A\xD9\x84 \xD8\xA7\xD9\x84\xD9\x84\xD8\xB9\xD8\xA8\xD8\xA9"},
      // "يتطلب إعادة الاتصال بالشبكة"
      {true,
       "\xD9\x8A\xD8\xAA\xD8\xB7\xD9\x84\xD8\xA8 \xD8\xA5\xD8\xB9\xD8\xA7\xD8\xAF\xD8\xA9 "
       "\xD8\xA7\xD9\x84\xD8\xA7\xD8\xAA\xD8\xB5\xD8\xA7\xD9\x84 "
       "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB4\xD8\xA8\xD9\x83\xD8\xA9"},
  };
  for (const float scale : {1.0f, 1.5f}) {
    for (const auto& b : badges) {
      SCOPED_TRACE(::testing::Message() << b.text << " at scale " << scale);
      const bool rtl = b.arabic;
      const auto frame = renderer_->render(
          [&](const OffscreenOptions&) {
            // The module table's badge, at the start of a row that leaves it its own width.
            ui::Style row{.direction = rtl ? ui::Direction::RowReverse : ui::Direction::Row,
                          .align_items = ui::Align::Start,
                          .width = ui::percent(100),
                          .height = ui::percent(100),
                          .padding = ui::Edges::all(ui::px(4)),
                          .background = ui::Hsla{0, 0, 1, 1}};
            row.text.family = std::string(rtl ? kArabicFamily : kSansFamily);
            ui::Style badge{.padding = ui::Edges::symmetric(ui::rem(0.125f), ui::rem(0.5f))};
            ui::Style label;
            label.text = {.size = ui::rem(0.75f),
                          .line_height = ui::rem(1),
                          .weight = 400,
                          .color = ui::Hsla{0, 0, 0, 1},
                          .align = rtl ? ui::TextAlign::Right : ui::TextAlign::Left};
            return ui::box(row).child(ui::box(badge).with_id("badge").child(ui::text(b.text, label)));
          },
          {.size = {320, 48},
           .scale = scale,
           .direction = rtl ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight});
      if (!frame || frame->layout.size() != 1) {
        ADD_FAILURE() << "no frame, or not the badge alone in its layout";
        continue;
      }
      const Rect badge = frame->layout[0].bounds;
      const Image& image = frame->image;
      // The first and the last row with any ink on the white page.
      std::optional<std::uint32_t> top, bottom;
      for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
          const std::uint8_t* p = &image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4];
          if (p[3] > 0 && (p[0] < 192 || p[1] < 192 || p[2] < 192)) {
            if (!top) top = y;
            bottom = y + 1;
            break;
          }
        }
      }
      if (!top) {
        ADD_FAILURE() << "no text drawn";
        continue;
      }
      EXPECT_GE(static_cast<float>(*top), badge.y);
      EXPECT_LE(static_cast<float>(*bottom), badge.bottom())
          << "ink below the badge: the text broke onto a second line";
    }
  }
}

// A plain top-level window of its own class, destroyed with the test.
class TestWindow {
public:
  TestWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"kc-ui-render-test";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr, nullptr,
                              wc.hInstance, nullptr);
  }
  ~TestWindow() {
    if (window_) DestroyWindow(window_);
  }
  [[nodiscard]] HWND get() const { return window_; }

private:
  HWND window_ = nullptr;
};

TEST(WindowRendererTest, DeviceResourcesAreMadeOnPaintAndRemadeAfterBeingDropped) {
  auto text = TextSystem::create();
  ASSERT_TRUE(text.has_value());
  auto factory = create_direct2d_factory();
  ASSERT_TRUE(factory.has_value());
  TestWindow window;
  ASSERT_NE(window.get(), nullptr);
  WindowRenderer renderer(window.get(), *factory->get(), **text);
  EXPECT_FALSE(renderer.has_device_resources());

  int frames = 0;
  const auto draw = [&](Canvas& c) {
    ++frames;
    c.fill_rounded_rect({10, 10, 50, 30}, 4, kInk);
    c.draw_text("Overview", {10, 50, 150, 24}, {.font = {kSansFamily, 16, 400}, .line_height = 24, .color = kInk});
  };
  ASSERT_TRUE(renderer.paint(draw, {1, 1, 1, 1}).has_value());
  EXPECT_TRUE(renderer.has_device_resources());
  renderer.resize(300, 200);
  renderer.release_device_resources();  // as after a lost device
  EXPECT_FALSE(renderer.has_device_resources());
  ASSERT_TRUE(renderer.paint(draw, {1, 1, 1, 1}).has_value());
  EXPECT_TRUE(renderer.has_device_resources());
  EXPECT_EQ(frames, 2);
}

}  // namespace
}  // namespace kc::ui_render
