// The one failure for which a scenario starts the interface again: Wine's
// early death of the agent's start, and nothing that merely resembles it.
#include <gtest/gtest.h>

#include "driver.hpp"

namespace kc::ui_app::e2e {
namespace {

using Kind = AgentStartInLog::Kind;

// A start counts as Wine's early death only if the log line is finished, reports the failed agent
// start, names CreateProcessW and ends in code 0x8007054F; a finished failed start that differs in
// step or final code is Failed, and everything else is None.
TEST(ScenarioHarness, OnlyWinesEarlyDeathOfTheAgentsStartIsForgiven) {
  const std::string start = "2026-12-17T16:24:51.643881Z  INFO interface starting version=0.2.0\n";
  // Left without a line end so that each case chooses its own: with none the line may still be
  // growing and gives None, as does cutting the last four characters, "54F)", which leaves the
  // code as "(0x80070".
  const std::string died =
      "2026-12-17T16:24:51.643881Z ERROR failed to start the agent error=CreateProcessW failed: Internal error. "
      "(0x8007054F)";
  const struct {
    const char* name;
    std::string log;
    Kind kind;
  } cases[] = {
      {"nothing said yet", start, Kind::None},
      {"Wine's early death", start + died + "\n", Kind::DiedWhileStarting},
      {"the same, its line still being written", start + died, Kind::None},
      {"the same, cut short", start + died.substr(0, died.size() - 4), Kind::None},
      {"the same, with a carriage return", start + died + "\r\n", Kind::DiedWhileStarting},
      {"a missing program",
       start + "2026-12-17T16:24:51.643881Z ERROR failed to start the agent error=CreateProcessW "
               "failed: File not found. (0x80070002)\n",
       Kind::Failed},
      {"the code inside the text only",
       start + "2026-12-17T16:24:51.643881Z ERROR failed to start the agent error=CreateProcessW failed: (0x8007054F) "
               "Access denied. (0x80070005)\n",
       Kind::Failed},
      {"another step",
       start + "2026-12-17T16:24:51.643881Z ERROR failed to start the agent error=OpenProcess failed: "
               "Internal error. (0x8007054F)\n",
       Kind::Failed},
      {"another event with the same code",
       start + "2026-12-17T16:24:51.643881Z  WARN agent request failed error=CreateProcessW failed: Internal error. "
               "(0x8007054F)\n",
       Kind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentStartInLog found = agent_start_in(c.log);
    EXPECT_EQ(found.kind, c.kind);
    // The returned line must carry the failure text for Failed as well as DiedWhileStarting, and
    // must not for None, even when the log holds that text in an unfinished line.
    EXPECT_EQ(found.line.find("failed to start the agent") != std::string::npos, c.kind != Kind::None);
  }
}

}  // namespace
}  // namespace kc::ui_app::e2e
