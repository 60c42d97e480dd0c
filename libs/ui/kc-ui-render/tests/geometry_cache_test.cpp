#include "kc/ui-render/geometry_cache.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kc::ui_render {
namespace {

class GeometryCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, factory_.put())));
    cache_.emplace(*factory_.get());
  }

  static ui::Path ray(float length) {
    ui::Path p;
    p.move_to({10, 10}).line_to({10 + length, 10});
    return p;
  }

  sys::ComPtr<ID2D1Factory> factory_;
  std::optional<GeometryCache> cache_;
};

TEST_F(GeometryCacheTest, APathDrawnAgainIsDrawnFromTheGeometryMadeTheFirstTime) {
  const auto* first = cache_->stroked(ray(20), 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache_->stroked(ray(20), 2), first);
  cache_->end_frame();
  EXPECT_EQ(cache_->stroked(ray(20), 2), first);
  EXPECT_EQ(cache_->made(), 1u);

  // Anything that changes what is drawn is another geometry: the points, the
  // stroke's width, filling in place of stroking.
  EXPECT_NE(cache_->stroked(ray(20.25f), 2), first);
  EXPECT_NE(cache_->stroked(ray(20), 3), first);
  EXPECT_NE(cache_->filled(ray(20)), first);
  EXPECT_EQ(cache_->made(), 4u);
}

TEST_F(GeometryCacheTest, AStrokedPathCarriesTheDiscsOfItsOpenEndsAndAFilledOneNone) {
  const auto* stroked = cache_->stroked(ray(20), 4);
  ASSERT_NE(stroked, nullptr);
  EXPECT_EQ(stroked->open_ends, (std::vector<ui::Point>{{10, 10}, {30, 10}}));
  // Ends well apart: one geometry for both discs.
  ASSERT_EQ(stroked->ends.size(), 1u);
  D2D1_RECT_F bounds{};
  ASSERT_TRUE(SUCCEEDED(stroked->ends[0]->GetBounds(nullptr, &bounds)));
  EXPECT_NEAR(bounds.left, 8, 0.01);
  EXPECT_NEAR(bounds.right, 32, 0.01);
  EXPECT_NEAR(bounds.top, 8, 0.01);

  // Ends that touch: a disc each (a dot has both ends at one point).
  ui::Path dot;
  dot.move_to({10, 10}).line_to({10, 10}).move_to({13, 10}).line_to({13, 15});
  const auto* touching = cache_->stroked(dot, 2);
  ASSERT_NE(touching, nullptr);
  EXPECT_EQ(touching->ends.size(), 4u);

  ui::Path closed = ray(20);
  closed.line_to({30, 30}).close();
  const auto* outline = cache_->stroked(closed, 4);
  ASSERT_NE(outline, nullptr);
  EXPECT_TRUE(outline->open_ends.empty());
  EXPECT_TRUE(outline->ends.empty());

  const auto* filled = cache_->filled(ray(20));
  ASSERT_NE(filled, nullptr);
  EXPECT_TRUE(filled->open_ends.empty());
}

TEST_F(GeometryCacheTest, OnlyWhatTheLastFramesDrewIsKept) {
  // A sparkline that moves every frame beside an icon that does not.
  for (int frame = 0; frame < 10; ++frame) {
    ASSERT_NE(cache_->stroked(ray(5), 1), nullptr);
    ASSERT_NE(cache_->stroked(ray(100 + static_cast<float>(frame)), 1), nullptr);
    cache_->end_frame();
  }
  EXPECT_EQ(cache_->size(), 1u + GeometryCache::kKeptFrames);
  EXPECT_EQ(cache_->made(), 11u);

  for (std::uint32_t frame = 0; frame < GeometryCache::kKeptFrames; ++frame) cache_->end_frame();
  EXPECT_EQ(cache_->size(), 0u);
}

}  // namespace
}  // namespace kc::ui_render
