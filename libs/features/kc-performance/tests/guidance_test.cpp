/*
 * Tests the guidance on Windows settings: the Memory Integrity state read from the registry, the
 * settings page chosen by build number, the opening of links, and the panel that shows them. The
 * registry tests pass in a RegistryValue that points at a key of their own under the current user,
 * so the machine's real values play no part. RecordingShell notes the targets instead of opening
 * them. Steps within a test build on the values written before them, so their order counts.
 */
#include "kc/performance/guidance.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "kc/logging/init.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "page_fixture.hpp"

namespace kc::performance {
namespace {

using testing::find_id;

TEST(MemoryIntegrity, ReadFromTheRegistryOnlyExactlyOneIsOn) {
  const sys::testing::TestKey key;
  const RegistryValue value{sys::Hive::CurrentUser, key.path(), "Enabled"};
  EXPECT_EQ(probe_memory_integrity(value), MemoryIntegrity::NotReported);  // no key yet
  ASSERT_TRUE(sys::set_registry_value(value.hive, value.key, "Other", REG_DWORD, sys::dword_bytes(1)));
  EXPECT_EQ(probe_memory_integrity(value), MemoryIntegrity::NotReported);  // the key without the value

  // The type matters as well as the number. A DWORD of 2 is Off, since nothing but 1 means on,
  // while the string "1" is NotReported because it is no DWORD.
  const struct {
    DWORD type;
    std::vector<std::uint8_t> data;
    MemoryIntegrity state;
  } cases[] = {
      {REG_DWORD, sys::dword_bytes(1), MemoryIntegrity::On},
      {REG_DWORD, sys::dword_bytes(0), MemoryIntegrity::Off},
      {REG_DWORD, sys::dword_bytes(2), MemoryIntegrity::Off},
      {REG_SZ, sys::utf16le_bytes_nul("1"), MemoryIntegrity::NotReported},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same value, type included, so no case sees the data of the one
    // before.
    ASSERT_TRUE(sys::set_registry_value(value.hive, value.key, value.name, c.type, c.data));
    EXPECT_EQ(probe_memory_integrity(value), c.state) << c.type;
  }
}

// White space around the number is dropped, Unicode spaces such as U+00A0 and U+3000 included, and
// one leading plus is accepted. The number has to fit 32 unsigned bits: 4294967295 still counts as
// a new build, while 4294967296 is unreadable and falls back to quiet hours like other malformed
// text.
TEST(BuildNumber, ChoosesTheNotificationsPageFromBuild22000On) {
  const struct {
    const char* text;
    const char* target;
  } cases[] = {
      {"22000", "ms-settings:notifications"},     {" 22631 ", "ms-settings:notifications"},
      {"+22000", "ms-settings:notifications"},    {"\u00A022631\u3000", "ms-settings:notifications"},
      {"19045", "ms-settings:quiethours"},        {"21999", "ms-settings:quiethours"},
      {"", "ms-settings:quiethours"},             {"+", "ms-settings:quiethours"},
      {"-22000", "ms-settings:quiethours"},       {"22000a", "ms-settings:quiethours"},
      {"4294967296", "ms-settings:quiethours"},   {"4294967295", "ms-settings:notifications"},
      {"++22000", "ms-settings:quiethours"},      {"22 000", "ms-settings:quiethours"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notifications_target(std::optional<std::string>(c.text)), c.target) << c.text;
  }
  // A missing value and a failed read take the same fallback as unreadable text.
  EXPECT_EQ(notifications_target(std::optional<std::string>()), "ms-settings:quiethours");
  EXPECT_EQ(notifications_target(std::unexpected(sys::SysError("RegGetValueW", E_FAIL))), "ms-settings:quiethours");
  EXPECT_EQ(parse_build_number("4294967295"), 4294967295u);
}

class RecordingShell final : public ui_services::Shell {
public:
  Outcome open(const std::wstring& target) const override {
    opened.push_back(target);
    return outcome;
  }
  // open is const, so the list it appends to has to be mutable.
  mutable std::vector<std::wstring> opened;
  // ShellExecuteW reports success with a result above 32, so 42 counts as opened; the test later
  // sets 2 with an error code to make it fail.
  Outcome outcome{42, 0};
};

TEST(GuidanceLinks, OpenTheirTargetsAndAFailureIsLoggedOnly) {
  const sys::testing::TestKey key;
  const RegistryValue build{sys::Hive::CurrentUser, key.path(), "CurrentBuildNumber"};
  RecordingShell shell;
  open_windows_settings_link(GuidanceLink::CoreIsolation, shell, build);
  open_windows_settings_link(GuidanceLink::Notifications, shell, build);  // no build number: quiet hours
  ASSERT_TRUE(sys::set_registry_value(build.hive, build.key, build.name, REG_SZ, sys::utf16le_bytes_nul("22631")));
  open_windows_settings_link(GuidanceLink::Notifications, shell, build);  // read again at each click
  EXPECT_EQ(shell.opened, (std::vector<std::wstring>{L"windowsdefender://coreisolation/", L"ms-settings:quiethours",
                                                     L"ms-settings:notifications"}));

  // Capturing has to start before the failing call, or its event would be missed.
  const logging::CapturedEvents events;
  shell.outcome = {2, ERROR_FILE_NOT_FOUND};
  open_windows_settings_link(GuidanceLink::CoreIsolation, shell, build);
  const auto failed = events.with_message("could not open Windows settings");
  // The count is asserted before indexing, and the field's pointer before it is dereferenced
  // below, so a missing event fails the test instead of crashing it.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "kc_performance::guidance");
  EXPECT_EQ(failed[0].level, logging::Level::Error);
  ASSERT_NE(failed[0].field("error"), nullptr);
  EXPECT_TRUE(failed[0].field("error")->starts_with("ShellExecuteW failed: ")) << *failed[0].field("error");
}

TEST(GuidancePanel, TheIntegrityCardShowsItsStateAndEachButtonItsLink) {
  ui_runtime::testing::Harness h;
  std::vector<GuidanceLink> opened;
  // The click handlers in the trees refer to opened, which therefore has to outlive them.
  const auto panel = [&](MemoryIntegrity state) {
    return guidance_panel(state, [&](GuidanceLink link) { opened.push_back(link); }, h.app);
  };
  EXPECT_TRUE(testing::has_text(panel(MemoryIntegrity::On), "On"));
  EXPECT_TRUE(testing::has_text(panel(MemoryIntegrity::Off), "Off"));
  const ui::Element tree = panel(MemoryIntegrity::NotReported);
  EXPECT_TRUE(testing::has_text(tree, "Not reported"));
  EXPECT_TRUE(testing::has_text(tree, "Windows settings to review"));

  // The buttons are clicked one after the other and the recorded order is compared, which proves
  // that each id carries its own link.
  ASSERT_TRUE(ui::testing::click(*find_id(tree, "guidance-notifications")));
  ASSERT_TRUE(ui::testing::click(*find_id(tree, "guidance-integrity")));
  EXPECT_EQ(opened, (std::vector<GuidanceLink>{GuidanceLink::Notifications, GuidanceLink::CoreIsolation}));
}

}  // namespace
}  // namespace kc::performance
