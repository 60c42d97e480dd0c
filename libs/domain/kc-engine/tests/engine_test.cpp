#include "kc/engine/engine.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kc::engine;

TEST(EngineTest, UnknownModuleIsRefused) {
  Engine engine = open_engine(std::filesystem::temp_directory_path() / "kc-engine-test-none", {});
  const auto applied = apply_module(engine, "game-mode");
  ASSERT_FALSE(applied);
  EXPECT_EQ(format_engine_error(applied.error()), "unknown module `game-mode`");
  EXPECT_FALSE(has_snapshot(engine, "game-mode"));
}

}  // namespace
