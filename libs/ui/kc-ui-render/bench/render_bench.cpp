// Times laying out and painting a page-sized tree (500 elements) offscreen at
// the window's default size: rows of text, backgrounds, borders and rounded
// boxes in a scrolling page, as the pages build them, with a spinner at the
// top as while a page loads. Layout alone and PNG encoding are timed apart.
// Side by side with the full frame (layout and paint), the animation frame
// the window paints while the spinner turns: the spinner's area alone, with
// neither build nor layout. Prints the fastest and the median of the batches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <wincodec.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-render/direct2d_canvas.hpp"
#include "kc/ui-render/fonts.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/window_renderer.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/paint.hpp"

namespace {

using namespace kc::ui;

// Without text the rows keep their boxes and the texts are empty: the share of text in a frame.
Element page_tree(bool with_text) {
  Style page;
  page.padding = Edges::all(rem(1));
  page.row_gap = rem(0.75f);
  page.background = Hsla{0, 0, 0.956862748f, 1};
  page.overflow = Overflow::ScrollY;  // the page area of the window: rows below the fold are not painted
  page.height = percent(100);
  Element root = box(page).with_id("page");
  root.child(kc::ui_widgets::spinner({.size = rem(1.25f)}));
  int count = 2;
  for (int row = 0; count < 500; ++row) {
    Style list_row;
    list_row.direction = Direction::Row;
    list_row.min_height = rem(3);
    list_row.padding = Edges::symmetric(rem(0.75f), rem(1));
    list_row.column_gap = rem(1);
    list_row.background = Hsla{0, 0, 1, 1};
    list_row.border.bottom = px(1);
    list_row.border_color = Hsla{0, 0, 0.87843138f, 1};
    Style label;
    label.grow = 1;
    label.min_width = px(0);
    label.text.size = rem(0.875f);
    label.text.line_height = rem(1.25f);
    Style badge;
    badge.padding = Edges::symmetric(px(2), px(8));
    badge.corner_radius = px(2);
    badge.background = Hsla{0.608786643f, 0.991701245f, 0.527450979f, 1};
    badge.text.size = rem(0.75f);
    badge.text.line_height = rem(1);
    Style dot;
    dot.width = rem(0.5f);
    dot.height = rem(0.5f);
    dot.corner_radius = px(9999);
    dot.background = Hsla{0.38f, 0.63f, 0.39f, 1};
    root.child(
        box(list_row)
            .with_id("row-" + std::to_string(row))
            .child(text(with_text ? "Optimization number " + std::to_string(row) + " with a description" : "", label))
            .child(box(badge).child(text(with_text ? "Recommended" : "")))
            .child(box(dot)));
    count += 5;
  }
  return root;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A WIC bitmap target of the window's size, drawn as the window draws: the
// full frame and the animation frame of the same tree.
struct FrameTarget {
  kc::sys::ComPtr<ID2D1Factory> d2d;
  kc::sys::ComPtr<IWICImagingFactory> wic;
  kc::sys::ComPtr<IWICBitmap> bitmap;
  kc::sys::ComPtr<ID2D1RenderTarget> target;
  kc::sys::ComPtr<ID2D1SolidColorBrush> brush;
  std::optional<kc::ui_render::GeometryCache> geometries;

  bool create(UINT width, UINT height) {
    auto factory = kc::ui_render::create_direct2d_factory();
    if (!factory) return false;
    d2d = std::move(*factory);
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(wic.put()))) ||
        FAILED(wic->CreateBitmap(width, height, GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, bitmap.put()))) {
      return false;
    }
    const auto properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
    if (FAILED(d2d->CreateWicBitmapRenderTarget(bitmap.get(), properties, target.put())) ||
        FAILED(target->CreateSolidColorBrush({0, 0, 0, 1}, brush.put()))) {
      return false;
    }
    kc::ui_render::prepare_target(*target.get());
    geometries.emplace(*d2d.get());
    return true;
  }

  bool draw(kc::ui_render::TextSystem& text, const Layout& layout, const std::optional<Rect>& area) {
    target->BeginDraw();
    kc::ui_render::draw_frame(
        *target.get(), *brush.get(), text, *geometries,
        [&](kc::ui::Canvas& canvas) { paint_layout(layout, canvas, {.area = area}); }, {1, 1, 1, 1}, area);
    const bool drawn = SUCCEEDED(target->EndDraw());
    geometries->end_frame();
    return drawn;
  }
};

}  // namespace

int main() {
  using namespace kc::ui_render;
  using Clock = std::chrono::steady_clock;
  auto text = TextSystem::create();
  if (!text) return std::fprintf(stderr, "%s\n", kc::sys::format_sys_error(text.error()).c_str()), 1;
  auto renderer = OffscreenRenderer::create(**text);
  if (!renderer) return std::fprintf(stderr, "%s\n", kc::sys::format_sys_error(renderer.error()).c_str()), 1;
  const Element tree = page_tree(true);
  const Element boxes_only = page_tree(false);
  constexpr int kBatches = 15, kRuns = 4;
  const auto build = [&](const OffscreenOptions&) { return tree; };
  const OffscreenOptions options{.size = {1040, 700}};
  // Layout alone, with the text system's caches warm as in a running window.
  std::vector<double> layout_ms;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      ScrollOffsets scroll;
      const Layout layout = compute_layout(tree, {.viewport = {1040, 700}}, **text, scroll);
      if (layout.boxes().size() < 500) return std::fprintf(stderr, "the page laid out fewer than 500 boxes\n"), 1;
    }
    layout_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns);
  }
  std::vector<double> frame_ms, png_ms;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    std::expected<OffscreenFrame, kc::sys::SysError> frame;
    for (int i = 0; i < kRuns; ++i) frame = renderer->render(build, options);
    const auto rendered = Clock::now();
    if (!frame) return std::fprintf(stderr, "%s\n", kc::sys::format_sys_error(frame.error()).c_str()), 1;
    const auto png = renderer->encode_png(frame->image);
    const auto encoded = Clock::now();
    if (!png) return std::fprintf(stderr, "%s\n", kc::sys::format_sys_error(png.error()).c_str()), 1;
    frame_ms.push_back(std::chrono::duration<double, std::milli>(rendered - start).count() / kRuns);
    png_ms.push_back(std::chrono::duration<double, std::milli>(encoded - rendered).count());
  }
  std::vector<double> boxes_ms;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      if (!renderer->render([&](const OffscreenOptions&) { return boxes_only; }, options)) {
        return std::fprintf(stderr, "the page without text did not render\n"), 1;
      }
    }
    boxes_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns);
  }
  // The window's two kinds of frame, on one target: the full one lays out and
  // paints everything; the animation frame paints the spinner's area over it.
  FrameTarget target;
  if (!target.create(1040, 700)) return std::fprintf(stderr, "no Direct2D target over a WIC bitmap\n"), 1;
  std::vector<double> full_ms, animation_ms;
  ScrollOffsets scroll;
  Layout layout;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      layout = compute_layout(tree, {.viewport = {1040, 700}}, **text, scroll);
      if (!target.draw(**text, layout, std::nullopt)) return std::fprintf(stderr, "a full frame failed\n"), 1;
    }
    full_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns);
  }
  const std::vector<Rect> areas = animated_areas(layout);
  if (areas.size() != 1) return std::fprintf(stderr, "the spinner is not animated\n"), 1;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      if (!target.draw(**text, layout, areas[0])) return std::fprintf(stderr, "an animation frame failed\n"), 1;
    }
    animation_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns);
  }
  std::printf(
      "500-element tree, 1040x700 px offscreen: frame (layout, paint, read back) fastest %.2f ms, median "
      "%.2f ms; without text median %.2f ms; layout alone median %.3f ms; PNG encoding median %.2f ms\n",
      *std::min_element(frame_ms.begin(), frame_ms.end()), median(frame_ms), median(boxes_ms), median(layout_ms),
      median(png_ms));
  // What the target costs a frame whatever is drawn (BeginDraw and EndDraw;
  // Wine copies the whole bitmap back at EndDraw): a frame that draws nothing.
  std::vector<double> empty_ms;
  const Layout nothing;
  for (int b = 0; b < kBatches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      if (!target.draw(**text, nothing, areas[0])) return std::fprintf(stderr, "an empty frame failed\n"), 1;
    }
    empty_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns);
  }
  const double ratio = median(animation_ms) / median(full_ms);
  const double own =
      std::max(0.0, median(animation_ms) - median(empty_ms)) / std::max(1e-9, median(full_ms) - median(empty_ms));
  std::printf("\n| frame of the 500-element page, 1040x700 px | median ms | fastest ms |\n|---|---|---|\n");
  std::printf("| full frame (layout and paint) | %.3f | %.3f |\n", median(full_ms),
              *std::min_element(full_ms.begin(), full_ms.end()));
  std::printf("| animation frame (the spinner's %.0fx%.0f px, no build, no layout) | %.3f | %.3f |\n", areas[0].width,
              areas[0].height, median(animation_ms), *std::min_element(animation_ms.begin(), animation_ms.end()));
  std::printf("| a frame that draws nothing (what the target costs a frame) | %.3f | %.3f |\n\n", median(empty_ms),
              *std::min_element(empty_ms.begin(), empty_ms.end()));
  std::printf("| goal | baseline | measured | goal | met |\n|---|---|---|---|---|\n");
  std::printf("| animation frame next to the full frame (median) | full frame | %.3f | <= 0.1 | %s |\n", ratio,
              ratio <= 0.1 ? "yes" : "no");
  std::printf("| the same, each less what the target costs a frame | full frame | %.3f | <= 0.1 | %s |\n", own,
              own <= 0.1 ? "yes" : "no");
  return 0;
}
