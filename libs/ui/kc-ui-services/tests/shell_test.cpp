/*
 * Checks open_url against a fake shell that records each address and returns a preset outcome. The
 * tests cover the three stages in turn: refusal before the shell is reached, conversion of the
 * address to UTF-16, and translation of the shell's result into success or an error code.
 */
#include "kc/ui-services/shell.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kc::ui_services::open_url;
using kc::ui_services::Shell;

// Stands in for the Windows shell: no test may open a real address.
class FakeShell final : public Shell {
public:
  // The default of 42 is above 32 and so counts as success; a test of failures overwrites it.
  Outcome outcome{42, 0};
  // Mutable because open is const in the interface but has to record its calls.
  mutable std::vector<std::wstring> opened;

  Outcome open(const std::wstring& url) const override {
    opened.push_back(url);
    return outcome;
  }
};

TEST(OpenUrlTest, RefusesEverythingButTheSecureWebPrefix) {
  const char* refused[] = {
      "http://example.com/",
      "HTTPS://example.com/",
      "Https://example.com/",
      "https:/",
      "https:",
      "",
      " https://example.com/",
      "https:\\\\example.com\\",
      "C:\\Windows\\System32\\calc.exe",
      "file:///C:/Windows/System32/calc.exe",
      "\\\\server\\share\\setup.exe",
      "mailto:someone@example.com",
      "javascript:alert(1)",
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    FakeShell shell;
    const auto result = open_url(url, shell);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().operation(), "open_url");
    // This is E_INVALIDARG, the HRESULT form of Win32 error 87 (0x57).
    EXPECT_EQ(static_cast<std::uint32_t>(result.error().code()), 0x80070057u);
    EXPECT_TRUE(shell.opened.empty());
  }
}

// The bare prefix is accepted, percent escapes pass through unchanged, and UTF-8 is decoded: the
// bytes D9 85 become U+0645.
TEST(OpenUrlTest, HandsTheAddressToTheShellAsUtf16) {
  const struct {
    const char* url;
    const wchar_t* wide;
  } cases[] = {
      {"https://", L"https://"},
      {"https://discord.com/oauth2/authorize?client_id=1&state=a%20b",
       L"https://discord.com/oauth2/authorize?client_id=1&state=a%20b"},
      {"https://example.com/\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
       L"https://example.com/\u0645\u0631\u062D\u0628\u0627"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FakeShell shell;
    EXPECT_TRUE(open_url(c.url, shell).has_value());
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], c.wide);
  }
}

// A failure wraps the last error as an HRESULT: 1155 is 0x483, giving 0x80070483. With no last
// error, E_FAIL is expected.
TEST(OpenUrlTest, ShellResultsUpTo32AreFailures) {
  const struct {
    std::intptr_t result;
    std::uint32_t last_error;
    bool ok;
    std::uint32_t code;
  } cases[] = {
      {33, 0, true, 0},
      {42, 5, true, 0},  // a stale error beside a success is no failure
      {32, 1155, false, 0x80070483},
      {2, 2, false, 0x80070002},
      {0, 8, false, 0x80070008},
      {31, 0, false, 0x80004005},  // no last error: still a failure code, never 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    FakeShell shell;
    shell.outcome = {c.result, c.last_error};
    const auto result = open_url("https://example.com/", shell);
    ASSERT_EQ(result.has_value(), c.ok);
    // A success holds no error to inspect.
    if (c.ok) continue;
    EXPECT_EQ(result.error().operation(), "ShellExecuteW");
    EXPECT_EQ(static_cast<std::uint32_t>(result.error().code()), c.code);
  }
}

}  // namespace
