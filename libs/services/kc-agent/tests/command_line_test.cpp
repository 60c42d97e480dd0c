#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kc/agent/flags.hpp"
#include "kc/agent/pipe_name.hpp"
#include "kc/agent/single_instance.hpp"

namespace kc::agent {
namespace {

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

TEST(InstallerSwitch, NeedsASwitchInAnyCaseFollowedByAnArgument) {
  const std::vector<std::string> upper{"--INSTALLER-After-Install", "1.2.3"};
  const auto call = installer_call(upper);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->which, InstallerSwitch::AfterInstall);
  EXPECT_EQ(call->version, "1.2.3");

  const std::vector<std::string> update{std::string(kAfterUpdateSwitch), "not a version"};
  ASSERT_TRUE(installer_call(update));
  EXPECT_EQ(installer_call(update)->which, InstallerSwitch::AfterUpdate);

  const std::vector<std::string> alone{std::string(kBeforeUninstallSwitch)};
  EXPECT_FALSE(installer_call(alone));
  const std::vector<std::string> second{"--background", std::string(kBeforeUpdateSwitch)};
  EXPECT_FALSE(installer_call(second));
}

TEST(InstallerSwitch, SemanticVersions) {
  for (const char* good : {"0.2.0", "10.20.30", "1.0.0-alpha.1", "1.0.0-rc.1+build.5", "1.0.0+20260101"}) {
    EXPECT_TRUE(is_semantic_version(good)) << good;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", " 1.2.3"}) {
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
  }
}

TEST(PipeName, OnePerLogonSession) {
  EXPECT_EQ(agent_pipe_name(0), R"(\\.\pipe\kestal-core.v1.0)");
  EXPECT_EQ(agent_pipe_name(17), R"(\\.\pipe\kestal-core.v1.17)");
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  const auto current = current_agent_pipe_name();
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, agent_pipe_name(session));
}

TEST(SingleInstance, SecondClaimFindsTheFirstAndTheNameFreesWithIt) {
  const std::string name = "Local\\kc-test-agent-" + std::to_string(::GetCurrentProcessId());
  auto first = claim_single_instance(name);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  auto second = claim_single_instance(name);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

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
