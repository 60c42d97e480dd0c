/*
 * Checks how processes are described and how they end: the path of a process's program, the user,
 * session and integrity level behind a process, an object or a pipe client, and the difference
 * between end_process and returning from main. A suspended copy of this test program serves as a
 * process with a known path and id. Expected values come from direct system calls made beside the
 * tested ones. The tests of endings start a small child that leaves a marker file if its exit
 * handlers run.
 */
#include "kc/sys/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <sddl.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/testing/process_end.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using kc::sys::Handle;
using kc::sys::process_image_path;

// A copy of this test program under a folder with capital letters (one of them
// outside ASCII), started suspended so it never runs, ended and removed again.
class CopiedProcess : public ::testing::Test {
protected:
  // A fatal failure here skips the test body, but TearDown still runs, so the cleanup has to cope
  // with a setup that stopped halfway.
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    root_ = fs::path(temp) /
            (L"kc-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()));
    const fs::path folder = root_ / L"KC Tools \u00C4";
    fs::create_directories(folder);
    exe_ = folder / L"Game.EXE";
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    fs::copy_file(self, exe_);

    // The quotes keep the spaces in the path from splitting the program name. CreateProcessW may
    // write into the command line, so it gets the string's own writable buffer and not a constant.
    std::wstring command = L"\"" + exe_.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &info))
        << ::GetLastError();
    process_.reset(info.hProcess);
    // The thread handle is closed when this function ends. Nothing resumes the thread, so the copy
    // stays suspended until it is terminated.
    Handle thread(info.hThread);
    pid_ = info.dwProcessId;
  }

  void TearDown() override {
    // Windows does not delete the file of a program that is still running, so the process must be
    // gone before its folder is removed.
    end();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // TerminateProcess returns before the process has fully ended, hence the wait, limited to ten
  // seconds. Without a process, after a setup that failed early, there is nothing to do.
  void end() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 0);
    ::WaitForSingleObject(process_.get(), 10000);
  }

  fs::path root_, exe_;
  Handle process_;
  // The system does not give this id to another process as long as process_ holds its handle open.
  DWORD pid_ = 0;
};

TEST_F(CopiedProcess, PathIsTheExecutableInLowerCase) {
  const auto path = process_image_path(process_.get());
  ASSERT_TRUE(path.has_value());
  // The folder's capital letter U+00C4 must come back as U+00E4, which is C3 A4 in UTF-8, so
  // lowering the case has to reach beyond ASCII.
  EXPECT_TRUE(path->ends_with("\\kc tools \xC3\xA4\\game.exe")) << *path;
  for (char c : *path) EXPECT_FALSE(c >= 'A' && c <= 'Z') << *path;

  // The temporary folder may be given with shortened names, so the expected path is expanded to
  // its long form first. The comparison ignores case because the path under test is in lower case.
  wchar_t long_path[MAX_PATH] = {};
  ASSERT_NE(::GetLongPathNameW(exe_.c_str(), long_path, MAX_PATH), 0u);
  const std::wstring wide = kc::sys::to_wide(*path);
  EXPECT_EQ(::CompareStringOrdinal(wide.c_str(), -1, long_path, -1, /* ignore case */ TRUE), CSTR_EQUAL) << *path;
}

TEST_F(CopiedProcess, HandleWithoutQueryRightGivesNothingAndKeepsTheError) {
  Handle weak(::OpenProcess(SYNCHRONIZE, FALSE, pid_));
  ASSERT_TRUE(weak.valid());
  ::SetLastError(0);
  // The last error was set to zero just before, so a nonzero value afterwards comes from this call
  // and not from something earlier.
  EXPECT_FALSE(process_image_path(weak.get()).has_value());
  EXPECT_NE(::GetLastError(), 0u);
}

// Wine: every process of a prefix runs as the one user, in session 1, at high
// integrity; the same values on Windows for a child of an unelevated program.
TEST_F(CopiedProcess, AChildRunsAsThisProcessesUserInItsSessionAndAtItsIntegrity) {
  const auto& identities = kc::sys::windows_process_identities();
  const auto own = identities.own();
  ASSERT_TRUE(own) << kc::sys::format_sys_error(own.error());
  // The user is held as the raw bytes of a SID. The system functions take a pointer that is not
  // const although they only read through it, hence the casts.
  EXPECT_TRUE(::IsValidSid(const_cast<std::uint8_t*>(own->user.data())));
  // The buffer must be exactly as long as the SID, because spare bytes at the end could make two
  // equal users compare as different.
  EXPECT_EQ(::GetLengthSid(const_cast<std::uint8_t*>(own->user.data())), own->user.size());
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  EXPECT_EQ(own->session, session);
  EXPECT_GE(own->integrity, static_cast<std::uint32_t>(SECURITY_MANDATORY_LOW_RID));
  EXPECT_LE(own->integrity, static_cast<std::uint32_t>(SECURITY_MANDATORY_SYSTEM_RID));

  // The second id belongs to the copy that has never run a single instruction of its own, so its
  // identity has to be readable from outside without its help.
  for (const DWORD id : {::GetCurrentProcessId(), pid_}) {
    const auto identity = identities.of(id);
    ASSERT_TRUE(identity) << kc::sys::format_sys_error(identity.error());
    EXPECT_EQ(*identity, *own) << id;
  }
}

TEST(ProcessIdentities, AProcessThatCannotBeOpenedIsTheErrorOfOpenProcess) {
  // The idle process, and an id no process can have (ids are multiples of four).
  for (const std::uint32_t id : {0u, 0xFFFF'FFFEu}) {
    const auto identity = kc::sys::windows_process_identities().of(id);
    ASSERT_FALSE(identity) << id;
    EXPECT_EQ(identity.error().operation(), "OpenProcess") << id;
    EXPECT_NE(identity.error().code(), 0) << id;
  }
}

// An object's owner and label, as a descriptor names them; a label it lacks
// reads as Medium. A handle that may not read the descriptor gives the error.
TEST(ProcessIdentities, AnObjectsOwnerAndLabelComeFromItsDescriptor) {
  const auto own = kc::sys::windows_process_identities().own();
  ASSERT_TRUE(own) << kc::sys::format_sys_error(own.error());
  LPWSTR user_text = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<std::uint8_t*>(own->user.data()), &user_text));
  // The text was allocated by the system and has to be released with LocalFree, so it is copied
  // into a string first.
  const std::wstring user = user_text;
  ::LocalFree(user_text);
  // In these descriptors O: names the owner, D: grants everyone full access, and S: carries the
  // label, LW for low and ME for medium. The third has no S: part and so shows the default.
  const struct {
    std::wstring sddl;
    std::uint32_t integrity;
  } cases[] = {
      {L"O:" + user + L"D:(A;;GA;;;WD)S:(ML;;NW;;;LW)", SECURITY_MANDATORY_LOW_RID},
      {L"O:" + user + L"D:(A;;GA;;;WD)S:(ML;;NWNR;;;ME)", SECURITY_MANDATORY_MEDIUM_RID},
      {L"O:" + user + L"D:(A;;GA;;;WD)", SECURITY_MANDATORY_MEDIUM_RID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kc::sys::to_utf8(c.sddl));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    // Takes over the descriptor so that it is released on every way out of the loop body,
    // including a failed assertion. It has to live until CreateEventW has used it.
    const kc::sys::LocalMemory owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const Handle object(::CreateEventW(&attributes, TRUE, FALSE, nullptr));
    ASSERT_TRUE(object.valid());
    const auto identity = kc::sys::windows_process_identities().of_object(object.get());
    ASSERT_TRUE(identity) << kc::sys::format_sys_error(identity.error());
    EXPECT_EQ(*identity, (kc::sys::ObjectIdentity{own->user, c.integrity}));

    Handle weak;
    // The duplicate asks for SYNCHRONIZE alone and not for the same access, so it refers to the
    // same event without the right to read its descriptor.
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), object.get(), ::GetCurrentProcess(), weak.put(), SYNCHRONIZE,
                                  FALSE, 0));
    const auto unread = kc::sys::windows_process_identities().of_object(weak.get());
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().operation(), "GetSecurityInfo");
  }
}

// A pipe's client as its server reads it, once the client has written: this
// process on both ends. The thread is itself again afterwards.
TEST(ProcessIdentities, APipesClientIsReadThroughThePipe) {
  const std::wstring name = L"\\\\.\\pipe\\kc-sys-client-" + std::to_wstring(::GetCurrentProcessId());
  const Handle server(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr));
  ASSERT_TRUE(server.valid());
  // The flags limit the server to learning who the client is, without being able to act as that
  // client. Reading the identity must work at this level.
  const Handle client(::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  ASSERT_TRUE(client.valid());
  char byte = 'x';
  DWORD moved = 0;
  // One thread can play both ends because the single byte fits into the pipe's buffer and the
  // write does not wait for the reader. The read has to come before the question: a server may
  // take on its client's identity only after reading from the pipe.
  ASSERT_TRUE(::WriteFile(client.get(), &byte, 1, &moved, nullptr));
  ASSERT_TRUE(::ReadFile(server.get(), &byte, 1, &moved, nullptr));

  const auto& identities = kc::sys::windows_process_identities();
  const auto client_identity = identities.of_client(server.get());
  ASSERT_TRUE(client_identity) << kc::sys::format_sys_error(client_identity.error());
  const auto own = identities.own();
  ASSERT_TRUE(own);
  EXPECT_EQ(*client_identity, *own);
  Handle token;
  // A thread has a token of its own only while it impersonates someone. ERROR_NO_TOKEN therefore
  // shows that of_client went back to the process's own identity.
  EXPECT_FALSE(::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

  // Not a pipe at all.
  const auto none = identities.of_client(client_identity ? ::GetCurrentProcess() : nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().operation(), "ImpersonateNamedPipeClient");
}

TEST(ProcessImagePath, InvalidHandleGivesNothing) {
  ::SetLastError(0);
  EXPECT_FALSE(process_image_path(nullptr).has_value());
  // The cause must still be readable after the call returns, so nothing inside may overwrite the
  // last error on the way out.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessImagePath, OwnProcessMatchesModulePath) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const auto path = process_image_path(::GetCurrentProcess());
  ASSERT_TRUE(path.has_value());
  const std::wstring wide = kc::sys::to_wide(*path);
  EXPECT_EQ(::CompareStringOrdinal(wide.c_str(), -1, self, -1, TRUE), CSTR_EQUAL) << *path;
}

TEST(CommandLine, QuotesTheProgramAndAppendsTheArguments) {
  const struct {
    const wchar_t* program;
    const wchar_t* arguments;
    const wchar_t* line;
  } cases[] = {
      {L"C:\\Programs\\KESTAL Core\\kestal-core.exe", L"--background",
       L"\"C:\\Programs\\KESTAL Core\\kestal-core.exe\" --background"},
      {L"C:\\Programs\\KESTAL Core\\kestal-ui.exe", L"", L"\"C:\\Programs\\KESTAL Core\\kestal-ui.exe\""},
  };
  // With no arguments the line ends at the closing quote, without a trailing space.
  for (const auto& c : cases) EXPECT_EQ(kc::sys::command_line(c.program, c.arguments), c.line);
}

TEST(OwnProgram, TheFolderHoldsThisExecutable) {
  const auto own = kc::sys::own_executable_path();
  ASSERT_TRUE(own);
  // The name is fixed here, so renaming the test program means changing this line as well.
  EXPECT_EQ(own->filename(), L"kc-sys-tests.exe");
  EXPECT_EQ(kc::sys::own_program_folder(), own->parent_path());
}

}  // namespace

namespace {

// Whether the child's exit handler ran, and its exit code.
struct Ending {
  std::optional<DWORD> code;
  bool handlers_ran = false;
};

// Runs the child once with the given word and reports how it ended. The word is also part of the
// marker's name, so the two kinds of ending use separate files.
Ending end_child(const wchar_t* how) {
  wchar_t temp[MAX_PATH] = {};
  EXPECT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
  const fs::path marker = fs::path(temp) / (L"kc-end-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + how);
  std::error_code ignored;
  // A marker left by an earlier run would look like a handler that ran, so it is removed before
  // the child starts.
  fs::remove(marker, ignored);
  kc::sys::testing::ChildProcess child(KC_SYS_TEST_CHILD, std::wstring(how) + L" \"" + marker.wstring() + L"\"");
  Ending ending{child.wait_exit(std::chrono::seconds(60)), false};
  // Exit handlers run while the child is ending, so the marker is looked for only after the wait.
  ending.handlers_ran = fs::exists(marker);
  fs::remove(marker, ignored);
  return ending;
}

TEST(EndProcess, EndsWithTheCodeAndRunsNoExitHandlerBesideARunningThread) {
  // The returning child further down is the counterpart that gives this case its meaning: it
  // proves that the marker can appear, so its absence here is no accident.
  const Ending ended = end_child(L"end");
  EXPECT_EQ(ended.code, 7u);
  EXPECT_FALSE(ended.handlers_ran);
  // Returning from main, as before, runs them while the thread is still at work.
  const Ending returned = end_child(L"return");
  EXPECT_EQ(returned.code, 7u);
  EXPECT_TRUE(returned.handlers_ran);
}

// The watch that the programs' own tests use, on the stand-in: it tells the
// two ends apart.
TEST(ProcessEndWatch, TellsEndProcessFromAReturnIntoTheCRuntime) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
  const fs::path marker = fs::path(temp) / (L"kc-end-watch-" + std::to_wstring(::GetCurrentProcessId()));
  std::error_code ignored;
  fs::remove(marker, ignored);
  const std::wstring quoted = L" \"" + marker.wstring() + L"\"";

  const auto ended = kc::sys::testing::run_watching_the_end(KC_SYS_TEST_CHILD, L"end" + quoted);
  // An empty problem means that the watch itself worked; without this check, a child that never
  // started could pass for one that stayed away from ExitProcess.
  EXPECT_EQ(ended.problem, "");
  EXPECT_FALSE(ended.through_exit_process);
  EXPECT_EQ(ended.exit_code, std::optional<DWORD>(7));

  const auto returned = kc::sys::testing::run_watching_the_end(KC_SYS_TEST_CHILD, L"return" + quoted);
  EXPECT_EQ(returned.problem, "");
  EXPECT_TRUE(returned.through_exit_process);
  // When the end goes through ExitProcess the watch reports no exit code, so callers must not
  // expect the child's 7 in this case.
  EXPECT_EQ(returned.exit_code, std::nullopt);
  fs::remove(marker, ignored);
}

}  // namespace
