/*
 * Checks how programs are started: the command line is quoted, a path with spaces reaches the
 * right executable, and a failed start names the call that failed. The launch test copies a helper
 * program into a scratch folder, starts it, then polls for the file it writes, since the child
 * runs on its own time.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kc/agent/launcher.hpp"
#include "kc/sys/testing/eventually.hpp"

namespace kc::agent {
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps parallel runs apart, and leftovers under the same name are
// removed first. The destructor takes an error code because a throw there would end the test run.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::wstring& name) {
    path = fs::temp_directory_path() / (L"kc-agent-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The child writes its whole command line at once, into a file that is there
// (empty) a moment before.
std::string read_when_written(const fs::path& file) {
  std::string text;
  kc::sys::testing::eventually([&] {
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    return !text.empty();
  });
  return text;
}

TEST(Launcher, QuotesThePath) {
  EXPECT_EQ(quoted_command_line(L"C:\\Programs\\KESTAL Core\\kestal-ui.exe"),
            L"\"C:\\Programs\\KESTAL Core\\kestal-ui.exe\"");
}

TEST(Launcher, AFolderWithSpacesIsNotSplit) {
  // The first word of the folder, as a program, would be started by an unquoted line.
  TempFolder root(L"launch");
  const fs::path folder = root.path / L"KESTAL Core dir";
  fs::create_directories(folder);
  // A decoy: unquoted, the path could be cut at its first space and run as KESTAL.exe, leaving
  // started.txt in root instead of folder.
  fs::copy_file(KC_AGENT_TEST_CHILD, root.path / L"KESTAL.exe");
  const fs::path program = folder / L"kestal-ui.exe";
  fs::copy_file(KC_AGENT_TEST_CHILD, program);

  ASSERT_TRUE(start_program(program));
  const std::string line = read_when_written(folder / L"started.txt");
  EXPECT_EQ(line, "\"" + program.string() + "\"");
  EXPECT_FALSE(fs::exists(root.path / L"started.txt"));
}

TEST(Launcher, AMissingProgramIsACreateProcessError) {
  TempFolder root(L"missing");
  const auto started = start_program(root.path / L"kestal-ui.exe");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().operation(), "CreateProcessW");
}

TEST(Launcher, OwnPathIsThisExecutable) {
  const auto own = own_executable_path();
  ASSERT_TRUE(own);
  EXPECT_TRUE(fs::exists(*own));
  EXPECT_EQ(own->filename(), L"kc-agent-tests.exe");
}

}  // namespace
}  // namespace kc::agent
