/*
 * Checks the filter through its public calls: which events a directive text lets through, and
 * which texts are rejected. No environment variable is involved.
 */
#include "kc/logging/filter.hpp"

#include <gtest/gtest.h>

namespace {

using kc::logging::Filter;
using kc::logging::Level;

struct Probe {
  Level level;
  const char* target;
  bool expected;
};

// Besides the longest prefix winning, the cases cover upper case and spaces after a comma, a bare
// target that opens all levels, and an empty text that leaves errors only.
TEST(FilterTest, DirectivesDecideByMostSpecificTarget) {
  const struct {
    const char* directives;
    std::vector<Probe> probes;
  } cases[] = {
      {"info",
       {{Level::Info, "kc_engine", true}, {Level::Warn, "kc_engine", true}, {Level::Debug, "kc_engine", false}}},
      {"debug", {{Level::Debug, "kestal_core", true}, {Level::Trace, "kestal_core", false}}},
      {"warn,kestal_core::handler=error",
       {{Level::Info, "kc_engine", false},
        {Level::Warn, "kc_engine", true},
        {Level::Warn, "kestal_core::handler", false},
        {Level::Error, "kestal_core::handler", true},
        {Level::Warn, "kestal_core", true}}},
      {"kc_ipc=debug", {{Level::Debug, "kc_ipc::server", true}, {Level::Error, "kc_engine", false}}},
      {"kc_engine", {{Level::Trace, "kc_engine::snapshots", true}, {Level::Error, "kc_modules", false}}},
      {"WARN, kc_engine=OFF", {{Level::Error, "kc_engine", false}, {Level::Warn, "kc_modules", true}}},
      {"", {{Level::Error, "kc_engine", true}, {Level::Warn, "kc_engine", false}}},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter.has_value()) << c.directives;
    for (const Probe& p : c.probes) {
      EXPECT_EQ(filter->enabled(p.level, p.target), p.expected)
          << c.directives << " / " << p.target << " / " << static_cast<int>(p.level);
    }
  }
}

TEST(FilterTest, OneBadDirectiveRejectsTheWhole) {
  // Each text fails for a reason of its own: an unknown level after a good directive, an empty
  // target, a space in a target, brackets in a target, and a second '=' left in the level.
  for (const char* text : {"debug,kc_engine=loud", "=info", "kc engine=info", "kc_ipc[span]=debug", "info=debug="}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

}  // namespace
