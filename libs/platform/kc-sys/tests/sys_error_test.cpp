/*
 * Checks how a failed call is turned into a SysError and then into one line of text: operation,
 * message and the code in brackets. The message comes from an attached COM error object if there
 * is one, otherwise from a message table chosen by the code; if neither has text, the code stands
 * alone. Most tests pass a fake table so that the wording is fixed. The later ones also use the
 * COM error object that belongs to the current thread, so the order of setting it and failing
 * matters there.
 */
#include "kc/sys/sys_error.hpp"

#include <map>

#include <gtest/gtest.h>
#include <oleauto.h>

#include "kc/sys/registry.hpp"
#include "kc/sys/testing/test_key.hpp"

namespace {

using kc::sys::format_sys_error;
using kc::sys::SysError;

// Stands in for the message tables of the system. A code that is not in its map gives an empty
// string, which the formatter treats as no message.
class FakeMessages final : public kc::sys::MessageTable {
public:
  std::map<std::uint32_t, std::wstring> system, ntstatus;
  // Records each lookup in order, with 's' for the system table and 'n' for the NTSTATUS one;
  // mutable because the lookups are const.
  mutable std::vector<std::pair<char, std::uint32_t>> asked;

  std::wstring system_message(std::uint32_t code) const override {
    asked.emplace_back('s', code);
    auto it = system.find(code);
    return it == system.end() ? L"" : it->second;
  }
  std::wstring ntstatus_message(std::uint32_t status) const override {
    asked.emplace_back('n', status);
    auto it = ntstatus.find(status);
    return it == ntstatus.end() ? L"" : it->second;
  }
};

TEST(SysErrorTest, Win32CodesBecomeHresults) {
  // Only the low 16 bits of a Win32 code fit: 0x1065E keeps 0x065E and becomes 0x8007065E. A value
  // that is already a failure HRESULT, such as 0x8000FFFF, passes unchanged, and 0 stays success.
  const struct {
    std::uint32_t in;
    std::uint32_t out;
  } cases[] = {{0, 0}, {2, 0x80070002}, {5, 0x80070005}, {0x1065E, 0x8007065E}, {0x8000FFFF, 0x8000FFFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(SysError::from_win32("Op", c.in).code()), c.out) << c.in;
  }
}

TEST(SysErrorTest, FormatsMessageAndCode) {
  FakeMessages messages;
  messages.system[0x80070005] = L"Access is denied.\r\n";
  messages.system[0x80070002] = L"The system cannot find the file specified. \t\v\f\r\n";
  messages.ntstatus[0xC0000022] = L"{Access Denied}\r\n";
  messages.system[0x80070057] = L"\r\n";  // a message of blanks alone counts as none

  // Blanks and line breaks at the end of a message are cut off. The last row carries the NTSTATUS
  // bit, 0x10000000: without it 0xD0000022 is 0xC0000022, the key in the fake, while the text
  // still shows the full code.
  const struct {
    std::uint32_t code;
    const char* expected;
  } cases[] = {
      {0x80070005, "RegSetKeyValueW failed: Access is denied. (0x80070005)"},
      {0x80070002, "RegSetKeyValueW failed: The system cannot find the file specified. (0x80070002)"},
      {0x8000FFFF, "RegSetKeyValueW failed: 0x8000FFFF"},
      {0x80070057, "RegSetKeyValueW failed: 0x80070057"},
      {0x00000000, "RegSetKeyValueW failed: 0x00000000"},
      {0xD0000022, "RegSetKeyValueW failed: {Access Denied} (0xD0000022)"},
  };
  for (const auto& c : cases) {
    const SysError error("RegSetKeyValueW", static_cast<std::int32_t>(c.code));
    EXPECT_EQ(format_sys_error(error, messages), c.expected);
  }
}

TEST(SysErrorTest, NtStatusBitAsksNtdllWithBitCleared) {
  FakeMessages messages;
  (void)format_sys_error(SysError("NtOp", static_cast<std::int32_t>(0xD0000022)), messages);
  (void)format_sys_error(SysError("W32Op", static_cast<std::int32_t>(0x80070002)), messages);
  // One lookup per error: the formatter does not try the other table when the first has no text.
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[0], std::make_pair('n', 0xC0000022u));
  EXPECT_EQ(messages.asked[1], std::make_pair('s', 0x80070002u));
}

// A lone surrogate has no UTF-8 form, so it comes out as U+FFFD, the bytes EF BF BD, and the rest
// of the message survives.
TEST(SysErrorTest, UnpairedSurrogateInMessageIsReplaced) {
  FakeMessages messages;
  messages.system[0x80070005] = std::wstring(L"bad ") + wchar_t(0xD800);
  EXPECT_EQ(format_sys_error(SysError("Op", static_cast<std::int32_t>(0x80070005)), messages),
            "Op failed: bad \xEF\xBF\xBD (0x80070005)");
}

// The wording is the system's own and differs between systems: only the
// bracketed code is ours to check.
TEST(SysErrorTest, RealSystemTableEndsWithBracketedCode) {
  const std::string text = format_sys_error(SysError::from_win32("CreateFileW", ERROR_ACCESS_DENIED));
  EXPECT_TRUE(text.starts_with("CreateFileW failed: "));
  EXPECT_TRUE(text.ends_with(" (0x80070005)")) << text;
  // System messages usually end in a line break, which must not reach the text.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Returns a reference that the caller owns, or null if COM could not create the object.
IErrorInfo* make_error_info(const wchar_t* description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(::CreateErrorInfo(&create))) return nullptr;
  create->SetDescription(const_cast<wchar_t*>(description));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  // Gives up the creating reference only; the object lives on through the one obtained by
  // QueryInterface.
  create->Release();
  return info;
}

TEST(SysErrorTest, ErrorInfoDescriptionIsTheMessage) {
  IErrorInfo* info = make_error_info(L"described by COM\r\n");
  ASSERT_NE(info, nullptr);
  const SysError error("PowerReadFriendlyName", static_cast<std::int32_t>(0x80004005), info);
  // The fake table is empty, so the text can come only from the error object, and its line break
  // is cut off like that of a table message.
  EXPECT_EQ(format_sys_error(error, FakeMessages{}), "PowerReadFriendlyName failed: described by COM (0x80004005)");
  SysError copy = error;  // shares the object
  EXPECT_EQ(format_sys_error(copy, FakeMessages{}), format_sys_error(error, FakeMessages{}));
}

// The error object is found in the process's COM, which the library does not
// import: a failure that leaves one is reported with its text.
TEST(SysErrorTest, PendingErrorInfoIsTakenByTheFailure) {
  IErrorInfo* pending = make_error_info(L"explained by COM");
  ASSERT_NE(pending, nullptr);
  ::SetErrorInfo(0, pending);
  // The thread's slot holds a reference of its own, so the object stays alive after this.
  pending->Release();

  const SysError error = SysError::with_error_info("PowerReadFriendlyName", ERROR_ACCESS_DENIED);
  ASSERT_NE(error.error_info(), nullptr);
  EXPECT_EQ(format_sys_error(error, FakeMessages{}), "PowerReadFriendlyName failed: explained by COM (0x80070005)");
  // Taken, not left for the next failure.
  EXPECT_EQ(SysError::with_error_info("RegGetValueW", ERROR_ACCESS_DENIED).error_info(), nullptr);
}

// A COM error object left on the thread by unrelated earlier work must not be
// taken as the message of a later registry failure.
TEST(SysErrorTest, StaleErrorInfoIsNotTakenByRegistryFailure) {
  // The value is stored as a string, so reading it as a DWORD below is certain to fail.
  kc::sys::testing::TestKey key;
  ASSERT_TRUE(kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, key.path(), "s", REG_SZ,
                                          kc::sys::utf16le_bytes_nul("x"))
                  .has_value());
  // Left on the thread after the value is written and right before the failing read, where a
  // careless lookup would pick it up.
  IErrorInfo* stale = make_error_info(L"stale message");
  ASSERT_NE(stale, nullptr);
  ::SetErrorInfo(0, stale);
  stale->Release();

  auto result = kc::sys::read_registry_dword(kc::sys::Hive::CurrentUser, key.path(), "s");
  ASSERT_FALSE(result.has_value());
  // Checked on the object as well as in the text, since the text alone would not show an attached
  // object with another description.
  EXPECT_EQ(result.error().error_info(), nullptr);
  EXPECT_EQ(format_sys_error(result.error()).find("stale"), std::string::npos);
}

}  // namespace
