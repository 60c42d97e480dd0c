/*
 * Writes, reads, replaces and deletes secrets in the Windows credential store. The fixture picks a
 * target name that the functions under test share, and one test opens the record with CredReadW to
 * see what was stored. A read returns an optional inside an expected, so an absent record is a
 * success without a value.
 */
#include "kc/ui-services/credentials.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "kc/sys/text.hpp"

namespace {

using kc::ui_services::delete_credential;
using kc::ui_services::read_credential;
using kc::ui_services::write_credential;

// Each test works under a target of its own, removed afterwards through the
// system call directly, whatever the code under test did.
class CredentialTest : public ::testing::Test {
protected:
  CredentialTest() {
    static std::atomic<unsigned> counter{0};
    // The tick count can repeat for tests that start within one timer step, so the counter keeps
    // targets apart within a process and the process id between parallel runs.
    target_ = "kc-test/" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) + "-" +
              std::to_string(counter++);
  }
  ~CredentialTest() override { ::CredDeleteW(kc::sys::to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0); }

  std::optional<std::string> read() const {
    auto secret = read_credential(target_);
    EXPECT_TRUE(secret.has_value()) << (secret ? "" : fmt::format("{}", secret.error()));
    // A failed read is already recorded as a test failure; it becomes no value here so that the
    // caller's comparison can still run.
    return secret.value_or(std::nullopt);
  }

  std::string target_;
};

TEST_F(CredentialTest, AbsentTargetReadsAsNothingAndDeletes) {
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(delete_credential(target_).has_value());
}

TEST_F(CredentialTest, WriteReplaceDeleteRoundTrip) {
  ASSERT_TRUE(write_credential(target_, "first token").has_value());
  EXPECT_EQ(read(), "first token");

  const std::string replacement = "second \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xF0\x9F\x94\x91";
  ASSERT_TRUE(write_credential(target_, replacement).has_value());
  EXPECT_EQ(read(), replacement);

  ASSERT_TRUE(delete_credential(target_).has_value());
  EXPECT_EQ(read(), std::nullopt);
  // Deleting twice succeeds: the second call finds no record.
  EXPECT_TRUE(delete_credential(target_).has_value());
}

TEST_F(CredentialTest, StoresAGenericLocalMachineRecordOfTheRawBytes) {
  const std::string secret = "tok\xC3\xA9n";
  ASSERT_TRUE(write_credential(target_, secret).has_value());

  PCREDENTIALW record = nullptr;
  ASSERT_TRUE(::CredReadW(kc::sys::to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0, &record));
  EXPECT_EQ(record->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(record->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(kc::sys::to_utf8(record->TargetName), target_);
  // The UTF-8 bytes without a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->CredentialBlob), record->CredentialBlobSize), secret);
  EXPECT_TRUE(record->UserName == nullptr || *record->UserName == L'\0');
  EXPECT_TRUE(record->Comment == nullptr || *record->Comment == L'\0');
  EXPECT_EQ(record->AttributeCount, 0u);
  ::CredFree(record);
}

TEST_F(CredentialTest, BlobsReadBackAsUtf8WithReplacement) {
  // The truncated pair E2 82 reads as one replacement character, but ED A0 80 as three, because A0
  // cannot follow ED and each byte is replaced by itself. The stray byte literal is split because
  // b is a hex digit and would join the escape.
  const struct {
    const char* name;
    std::string stored;
    std::string read;
  } cases[] = {
      {"empty", "", ""},
      {"stray byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence", "x\xE2\x82", "x\xEF\xBF\xBD"},
      {"surrogate encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"inner zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_credential(target_, c.stored).has_value());
    // An empty blob must read as a present, empty string, not as absent.
    EXPECT_EQ(read(), std::optional<std::string>(c.read));
  }
}

}  // namespace
