/*
 * Two tables pin down which command lines count as an installer framework's call and which strings
 * count as a semantic version; each row is checked on its own, and a failed check prints the
 * input.
 */
#include "kc/hooks/installer_switch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kc::hooks::installer_call;
using kc::hooks::InstallerCall;
using kc::hooks::InstallerSwitch;
using kc::hooks::is_semantic_version;

// The version is passed on unchecked: "x" comes back as it stands, and arguments after it, such as
// "--background", are ignored.
TEST(InstallerCall, SwitchesInAnyAsciiCaseWithTheVersionThatFollows) {
  struct Case {
    std::vector<std::string> args;
    std::optional<InstallerCall> expected;
  };
  const Case cases[] = {
      {{"--kc-after-install", "0.2.0"}, InstallerCall{InstallerSwitch::AfterInstall, "0.2.0"}},
      {{"--KC-After-Update", "1.0.0", "--background"}, InstallerCall{InstallerSwitch::AfterUpdate, "1.0.0"}},
      {{"--kc-before-update", "x"}, InstallerCall{InstallerSwitch::BeforeUpdate, "x"}},
      {{"--KC-BEFORE-UNINSTALL", "0.2.0"}, InstallerCall{InstallerSwitch::BeforeUninstall, "0.2.0"}},
      // One argument alone is the agent's, not the framework's.
      {{"--kc-after-install"}, std::nullopt},
      {{}, std::nullopt},
      // Only the first argument counts.
      {{"--background", "--kc-after-install", "0.2.0"}, std::nullopt},
      {{"--kc-after-installs", "0.2.0"}, std::nullopt},
      {{"-kc-after-install", "0.2.0"}, std::nullopt},
      // Letter case beyond ASCII is not folded: U+0130 is no "I".
      {{"--kc-after-\xC4\xB0nstall", "0.2.0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row without arguments has no args[0], so its failure message must fall back to an empty
    // text.
    EXPECT_EQ(installer_call(c.args), c.expected) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(SemanticVersion, AcceptsTheFullGrammarAndRefusesNearMisses) {
  // Build metadata may have leading zeros ("+001"), and a hyphen may stand inside a pre-release
  // identifier ("rc-1").
  for (const char* good :
       {"0.2.0", "1.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-rc-1", "1.0.0+001"}) {
    EXPECT_TRUE(is_semantic_version(good)) << good;
  }
  // A numeric pre-release identifier may not start with zero, so "-01" fails where "+001" passes;
  // surrounding spaces are not trimmed.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.00", "v1.0.0", "1.0.0-", "1.0.0+",
                          "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1..0", "1.0.0 ", " 1.0.0", "-1.0.0", "1.0.x"}) {
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
  }
}

}  // namespace
