/*
 * Tests the parsing of the agent's flags, the pipe name made from the logon session and the claim
 * on the single-instance mutex. The claim runs against real named mutexes, and the process id in
 * the name keeps test programs running side by side apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kc/agent/flags.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/agent/single_instance.hpp"

namespace kc::agent {
namespace {

// Only the exact words count: another case, missing dashes or an added value leave both flags
// false, and a repeated word changes nothing.
TEST(Flags, ExactWordsAnywhereAnyNumberOfTimes) {
  struct Case {
    std::vector<std::string> args;
    Flags expected;
  };
  const Case cases[] = {
      {{}, {false, false}},
      {{"--background"}, {true, false}},
      {{"x", "--headless", "--background", "--headless"}, {true, true}},
      {{"--Background", "--HEADLESS", "background", "--background=1"}, {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_flags(c.args), c.expected) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(debug_text({true, false}), "Flags { background: true, headless: false }");
}


TEST(PipeName, OnePerLogonSession) {
  EXPECT_EQ(kc::ipc::agent_pipe_name(0), R"(\\.\pipe\kestal-core.v1.0)");
  EXPECT_EQ(kc::ipc::agent_pipe_name(17), R"(\\.\pipe\kestal-core.v1.17)");
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  const auto current = kc::ipc::current_agent_pipe_name();
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, kc::ipc::agent_pipe_name(session));
}

TEST(SingleInstance, SecondClaimFindsTheFirstAndTheNameFreesWithIt) {
  const std::string name = "Local\\kc-test-agent-" + std::to_string(::GetCurrentProcessId());
  auto first = claim_single_instance(name);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  auto second = claim_single_instance(name);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  // Windows deletes a named mutex when its last handle closes. The second claim closed its own
  // handle on finding the name taken, so dropping the first one frees the name for the third.
  first->reset();
  auto third = claim_single_instance(name);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
}

TEST(SingleInstance, AnInvalidNameIsACreateMutexError) {
  // A backslash after the namespace prefix names a folder that does not exist.
  const auto claimed = claim_single_instance("Local\\no\\such\\folder");
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().operation(), "CreateMutexW");
}

}  // namespace
}  // namespace kc::agent
