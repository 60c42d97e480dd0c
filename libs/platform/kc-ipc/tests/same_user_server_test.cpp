// The agent pipe's checks at both ends, and the agent's check of the
// service's pipe, against processes, clients and pipes that a fake reports:
// other users', other sessions', other integrity levels, pipes of other owners
// and labels, and what cannot be read. (The real
// reader, on this user's own processes and clients and on pipes made with
// other owners and labels, is in pipe_test.cpp and kc-sys's process_test.cpp.)
#include "kc/ipc/same_user_server.hpp"
#include "kc/ipc/system_server.hpp"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kc/ipc/pipe_stream.hpp"

namespace kc::ipc {
namespace {

using sys::ObjectIdentity;
using sys::ProcessIdentity;

// An arbitrary id that no test opens: the fake answers for it, and the tests look for it again in
// the recorded questions and in the foreign_server error.
constexpr DWORD kServer = 4312;
// Not a real handle. It works only because the fake records the value without passing it to
// Windows, so a check that called Windows on it directly could not pass here. It is const because
// a reinterpret_cast cannot stand in a constant expression.
const HANDLE kPipe = reinterpret_cast<HANDLE>(0x1234);

// This process's identity, the one reported for the server or the client and
// for the pipe, or the step that failed.
struct FakeIdentities final : sys::ProcessIdentities {
  // One left unset holds a value-initialised identity, not an error, because that is what a
  // default-constructed std::expected contains. A test must therefore set an error explicitly to
  // simulate a failed read.
  std::expected<ProcessIdentity, sys::SysError> own_identity, server_identity, client_identity;
  std::expected<ObjectIdentity, sys::SysError> pipe_identity;
  // The question log is mutable because the overridden methods are const. Calls to own() are not
  // recorded, so no test can tell whether or how often a check asked for it.
  mutable std::vector<std::uint32_t> asked;
  // of_client and of_object share this list. A single entry proves that one of them was called
  // once, but not which one.
  mutable std::vector<HANDLE> asked_objects;
  // The answer is the same for every id, so a check that asked about the wrong process would get a
  // plausible identity; only the recorded id gives it away.
  std::expected<ProcessIdentity, sys::SysError> of(std::uint32_t process_id) const override {
    asked.push_back(process_id);
    return server_identity;
  }
  std::expected<ProcessIdentity, sys::SysError> own() const override { return own_identity; }
  std::expected<ProcessIdentity, sys::SysError> of_client(HANDLE pipe) const override {
    asked_objects.push_back(pipe);
    return client_identity;
  }
  std::expected<ObjectIdentity, sys::SysError> of_object(HANDLE object) const override {
    asked_objects.push_back(object);
    return pipe_identity;
  }
};

// A SID as a token stores it.
std::vector<std::uint8_t> sid(const wchar_t* text) {
  PSID converted = nullptr;
  // A text that does not convert gives an empty vector, because the constants below are built
  // before any test runs and could report a failure. The first test asserts that none of them is
  // empty.
  if (!::ConvertStringSidToSidW(text, &converted)) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(converted);
  // A SID's length depends on its number of sub-authorities: 8 bytes plus 4 for each, so S-1-5-18
  // takes 12 and S-1-5-21-1-2-3-1001 takes 28. The bytes must be copied before LocalFree releases
  // the block they lie in.
  std::vector<std::uint8_t> out(bytes, bytes + ::GetLengthSid(converted));
  ::LocalFree(converted);
  return out;
}

// The two users differ only in the last number, so comparing just the shared leading part would
// take one for the other. These must stay above the identities below, which copy them during
// initialisation in order of declaration.
const std::vector<std::uint8_t> kUser = sid(L"S-1-5-21-1-2-3-1001"), kOtherUser = sid(L"S-1-5-21-1-2-3-1002"),
                                kSystem = sid(L"S-1-5-18"), kAdministrators = sid(L"S-1-5-32-544"),
                                kPrimaryGroup = sid(L"S-1-5-21-0-0-0-513");
// The second value is the logon session. The rows for another session use 3 against this 2 and
// keep the user and level unchanged.
const ProcessIdentity kOwn{kUser, 2, SECURITY_MANDATORY_MEDIUM_RID};
const ProcessIdentity kElevated{kUser, 2, SECURITY_MANDATORY_HIGH_RID};
const ProcessIdentity kLow{kUser, 2, SECURITY_MANDATORY_LOW_RID};
// The agent's pipe as its descriptor makes it (agent_pipe_sddl).
const ObjectIdentity kAgentPipe{kUser, SECURITY_MANDATORY_MEDIUM_RID};

sys::SysError denied(const char* step) { return sys::SysError::from_win32(step, ERROR_ACCESS_DENIED); }

// The integrity floor is fixed at medium and does not rise with the caller's own level: a caller
// at high (0x3000) accepts a server at medium (0x2000) but refuses one at low (0x1000). All
// refusals give the same error, so each refused row breaks a single requirement; otherwise a rule
// could stop working unnoticed.
TEST(SameUserServer, OnlyThisUsersPipeAndProcessInThisSessionAtNoLowerThanMediumMayServe) {
  const struct {
    const char* name;
    std::expected<ProcessIdentity, sys::SysError> own, server;
    std::expected<ObjectIdentity, sys::SysError> pipe;
    bool refused;
  } cases[] = {
      {"this user's agent", kOwn, kOwn, kAgentPipe, false},
      {"this user's, elevated", kOwn, kElevated, kAgentPipe, false},
      {"an elevated interface and an unelevated agent", kElevated, kOwn, kAgentPipe, false},
      {"an elevated interface and an elevated agent", kElevated, kElevated, kAgentPipe, false},
      {"an elevated interface and a server at low integrity", kElevated, kLow, kAgentPipe, true},
      {"another user's", kOwn, ProcessIdentity{kOtherUser, 2, SECURITY_MANDATORY_MEDIUM_RID}, kAgentPipe, true},
      {"SYSTEM's", kOwn, ProcessIdentity{kSystem, 2, SECURITY_MANDATORY_SYSTEM_RID}, kAgentPipe, true},
      {"this user's, in another session", kOwn, ProcessIdentity{kUser, 3, SECURITY_MANDATORY_MEDIUM_RID}, kAgentPipe,
       true},
      {"this user's, at low integrity", kOwn, kLow, kAgentPipe, true},
      {"a process that cannot be opened", kOwn, std::unexpected(denied("OpenProcess")), kAgentPipe, true},
      {"a token that cannot be read", kOwn, std::unexpected(denied("OpenProcessToken")), kAgentPipe, true},
      {"our own identity unreadable", std::unexpected(denied("GetTokenInformation")), kOwn, kAgentPipe, true},
      // The process id the pipe reports may have passed to one of this
      // user's processes since a stranger made the pipe.
      {"a pipe another user owns", kOwn, kOwn, ObjectIdentity{kOtherUser, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"a pipe the Administrators own", kOwn, kOwn, ObjectIdentity{kAdministrators, SECURITY_MANDATORY_MEDIUM_RID},
       true},
      {"a pipe owned by a group of the user's", kOwn, kOwn,
       ObjectIdentity{kPrimaryGroup, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"a pipe with no owner", kOwn, kOwn, ObjectIdentity{{}, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"a pipe labelled low", kOwn, kOwn, ObjectIdentity{kUser, SECURITY_MANDATORY_LOW_RID}, true},
      {"a pipe labelled low, to an elevated interface", kElevated, kElevated,
       ObjectIdentity{kUser, SECURITY_MANDATORY_LOW_RID}, true},
      {"a pipe labelled high", kOwn, kElevated, ObjectIdentity{kUser, SECURITY_MANDATORY_HIGH_RID}, false},
      {"a pipe whose descriptor cannot be read", kOwn, kOwn, std::unexpected(denied("GetSecurityInfo")), true},
  };
  // An empty kOtherUser would turn the row for a pipe another user owns into a second row for a
  // pipe with no owner, which would pass without testing what it names. ASSERT stops the test
  // before any row runs.
  ASSERT_FALSE(kUser.empty() || kOtherUser.empty() || kSystem.empty() || kAdministrators.empty() ||
               kPrimaryGroup.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row keeps the recorded questions of one row out of the next.
    FakeIdentities identities;
    identities.own_identity = c.own;
    identities.server_identity = c.server;
    identities.pipe_identity = c.pipe;
    const SameUserServer check(identities);
    const std::optional<IpcError> refusal = check.refusal(kPipe, kServer);
    if (c.refused) {
      EXPECT_EQ(refusal, std::optional<IpcError>(IpcError::foreign_server(kServer)));
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
    // This holds for refused rows too, even when our own identity is unreadable: the process and
    // the pipe are each asked about exactly once. Returning early from the check on the first
    // failure would break these two expectations.
    EXPECT_EQ(identities.asked, std::vector<std::uint32_t>{kServer});
    EXPECT_EQ(identities.asked_objects, std::vector<HANDLE>{kPipe});
  }
}

// The agent's side: its client, read through the pipe.
TEST(SameUserClient, OnlyThisUsersClientInThisSessionAtNoLowerThanMediumIsServed) {
  const struct {
    const char* name;
    std::expected<ProcessIdentity, sys::SysError> own, client;
    // The text expected for a refusal, or nullopt when the client is served. The SYSTEM row
    // differs in both user and session (0 against 2) yet expects "another user", so the user has
    // to be judged before the session.
    std::optional<std::string> reason;
  } cases[] = {
      {"this user's window", kOwn, kOwn, std::nullopt},
      {"this user's window, elevated", kOwn, kElevated, std::nullopt},
      {"an elevated agent and an unelevated window", kElevated, kOwn, std::nullopt},
      {"another user's", kOwn, ProcessIdentity{kOtherUser, 2, SECURITY_MANDATORY_MEDIUM_RID}, "another user"},
      {"SYSTEM's", kOwn, ProcessIdentity{kSystem, 0, SECURITY_MANDATORY_SYSTEM_RID}, "another user"},
      {"this user's, in another session", kOwn, ProcessIdentity{kUser, 3, SECURITY_MANDATORY_MEDIUM_RID},
       "logon session 3"},
      {"this user's, at low integrity", kOwn, kLow, "integrity level 0x1000"},
      {"this user's, at low integrity, to an elevated agent", kElevated, kLow, "integrity level 0x1000"},
      {"a client whose token cannot be read", kOwn, std::unexpected(denied("ImpersonateNamedPipeClient")),
       "the client's identity is unreadable: " + sys::format_sys_error(denied("ImpersonateNamedPipeClient"))},
      {"our own identity unreadable", std::unexpected(denied("OpenProcessToken")), kOwn,
       "this process's identity is unreadable: " + sys::format_sys_error(denied("OpenProcessToken"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentities identities;
    identities.own_identity = c.own;
    identities.client_identity = c.client;
    const SameUserClient check(identities);
    EXPECT_EQ(check.refusal(kPipe), c.reason);
    // Never a process id: the client is read through the pipe.
    EXPECT_TRUE(identities.asked.empty());
    // With our own identity unreadable, the test leaves open whether the client is still asked
    // about. Otherwise there must be exactly one question, so an added look at the pipe's owner
    // would fail here.
    if (c.own) {
      EXPECT_EQ(identities.asked_objects, std::vector<HANDLE>{kPipe});
    }
  }
}

// The service's pipe: judged by its owner alone, whatever process the id names.
TEST(SystemOwnedServer, OnlyAPipeThatSystemOwnsIsTheServices) {
  // This refusal is a plain access-denied I/O error and, unlike foreign_server, does not carry the
  // process id.
  const IpcError denied_open = IpcError::wire(WireError::io(os_error(ERROR_ACCESS_DENIED)));
  const struct {
    const char* name;
    std::expected<ObjectIdentity, sys::SysError> pipe;
    bool refused;
  } cases[] = {
      {"SYSTEM's", ObjectIdentity{kSystem, SECURITY_MANDATORY_SYSTEM_RID}, false},
      {"a user's, made while the service was stopped", ObjectIdentity{kUser, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"the Administrators'", ObjectIdentity{kAdministrators, SECURITY_MANDATORY_HIGH_RID}, true},
      {"a pipe with no owner", ObjectIdentity{{}, SECURITY_MANDATORY_MEDIUM_RID}, true},
      {"a pipe whose descriptor cannot be read", std::unexpected(denied("GetSecurityInfo")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentities identities;
    // The own and server identities stay unset, so the accepted row shows that the verdict does
    // not need them to match anything.
    identities.pipe_identity = c.pipe;
    const SystemOwnedServer check(identities);
    const std::optional<IpcError> refusal = check.refusal(kPipe, kServer);
    if (c.refused) {
      EXPECT_EQ(refusal, std::optional<IpcError>(denied_open));
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
    // The id is passed in but must not be looked up; a call to of() would have recorded it.
    EXPECT_TRUE(identities.asked.empty());
    EXPECT_EQ(identities.asked_objects, std::vector<HANDLE>{kPipe});
  }
}

}  // namespace
}  // namespace kc::ipc
