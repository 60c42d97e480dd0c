// The agent pipe's server check against processes that a fake reports: other
// users', other sessions', lower integrity levels, and processes whose
// identity cannot be read. (The real reader, on this user's own processes, is
// in pipe_test.cpp.)
#include "kc/ipc/same_user_server.hpp"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kc::ipc {
namespace {

using sys::ProcessIdentity;

constexpr DWORD kServer = 4312;

// This process's identity, and the one reported for the server, or the step that failed.
struct FakeIdentities final : sys::ProcessIdentities {
  std::expected<ProcessIdentity, sys::SysError> own_identity, server_identity;
  mutable std::vector<std::uint32_t> asked;
  std::expected<ProcessIdentity, sys::SysError> of(std::uint32_t process_id) const override {
    asked.push_back(process_id);
    return server_identity;
  }
  std::expected<ProcessIdentity, sys::SysError> own() const override { return own_identity; }
};

// A SID as a token stores it.
std::vector<std::uint8_t> sid(const wchar_t* text) {
  PSID converted = nullptr;
  if (!::ConvertStringSidToSidW(text, &converted)) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(converted);
  std::vector<std::uint8_t> out(bytes, bytes + ::GetLengthSid(converted));
  ::LocalFree(converted);
  return out;
}

const std::vector<std::uint8_t> kUser = sid(L"S-1-5-21-1-2-3-1001"), kOtherUser = sid(L"S-1-5-21-1-2-3-1002"),
                                kSystem = sid(L"S-1-5-18");
const ProcessIdentity kOwn{kUser, 2, SECURITY_MANDATORY_MEDIUM_RID};

sys::SysError denied(const char* step) { return sys::SysError::from_win32(step, ERROR_ACCESS_DENIED); }

TEST(SameUserServer, OnlyThisUsersProcessInThisSessionAtNoLowerIntegrityMayServe) {
  const struct {
    const char* name;
    std::expected<ProcessIdentity, sys::SysError> own, server;
    bool refused;
  } cases[] = {
      {"this user's agent", kOwn, kOwn, false},
      {"this user's, elevated", kOwn, ProcessIdentity{kUser, 2, SECURITY_MANDATORY_HIGH_RID}, false},
      {"another user's", kOwn, ProcessIdentity{kOtherUser, 2, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"SYSTEM's", kOwn, ProcessIdentity{kSystem, 2, SECURITY_MANDATORY_SYSTEM_RID}, true},
      {"this user's, in another session", kOwn, ProcessIdentity{kUser, 3, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"this user's, at low integrity", kOwn, ProcessIdentity{kUser, 2, SECURITY_MANDATORY_LOW_RID}, true},
      {"an elevated interface and an unelevated server", ProcessIdentity{kUser, 2, SECURITY_MANDATORY_HIGH_RID}, kOwn,
       true},
      {"a process that cannot be opened", kOwn, std::unexpected(denied("OpenProcess")), true},
      {"a token that cannot be read", kOwn, std::unexpected(denied("OpenProcessToken")), true},
      {"our own identity unreadable", std::unexpected(denied("GetTokenInformation")), kOwn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(kUser.empty() || kOtherUser.empty() || kSystem.empty());
    FakeIdentities identities;
    identities.own_identity = c.own;
    identities.server_identity = c.server;
    const SameUserServer check(identities);
    const std::optional<IpcError> refusal = check.refusal(kServer);
    if (c.refused) {
      EXPECT_EQ(refusal, std::optional<IpcError>(IpcError::foreign_server(kServer)));
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
    EXPECT_EQ(identities.asked, std::vector<std::uint32_t>{kServer});
  }
}

}  // namespace
}  // namespace kc::ipc
