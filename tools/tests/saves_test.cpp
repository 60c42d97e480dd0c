/*
 * Exercises the folder guard and the two commands in process, then the built program as a child
 * process. Guard tests lay out product folders under a fresh temporary folder and run tables of
 * spellings through product_folder_holding, each with the label expected back. Command tests pass
 * an empty product list, which lets their folder through, and compare names and bytes before and
 * after a check. Scope objects change the environment and the current folder, which belong to the
 * whole process, and undo this in reverse order of declaration, so the temporary folder is
 * declared first and removed last.
 */
#include "saves.hpp"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kc/service/folders.hpp"
#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/testing/junction.hpp"

namespace {

namespace fs = std::filesystem;
using kc::windows_check::ProductFolder;

// Owns one folder on disk for the length of a test. Copying is deleted because a copy's destructor
// would remove the folder while the other object still uses it.
class TempFolder {
public:
  TempFolder() {
    // Shared by all instances in the process, so two folders alive at once differ by number, while
    // the process id in the name separates test programs running side by side.
    static std::atomic<unsigned> counter{0};
    path_ = fs::temp_directory_path() /
            ("kc-windows-check-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    // Process ids are reused, so an earlier run may have left a folder of this name. This overload
    // throws on failure, which stops a test from starting on old files.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Sets an environment variable of this process until the end of the scope. Child processes started
// meanwhile inherit the value, which is how the program test redirects the per-user folders.
class ScopedVariable {
public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    // Windows limits a variable to 32767 characters, so this holds the longest one with its
    // terminator.
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    // On success the length leaves out the terminator. Zero leaves old_ without a value, and the
    // destructor then removes the variable instead of setting it.
    if (length > 0 && length < 32768) old_ = std::wstring(buffer, length);
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive this
  // object, as a string literal does.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// Declare it after the TempFolder it points into: Windows will not remove a folder that is a
// process's current one, so the old one must be back before the removal.
class ScopedCurrentFolder {
public:
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(old_); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
  fs::path old_;
};

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces whatever the file held. Binary mode keeps "\n" a single byte, so the bytes on disk are
// exactly those passed in.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Converts in place by length, so the size stays the same and no terminator is needed.
std::wstring upper(std::wstring text) {
  ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring lower(std::wstring text) {
  ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring forward_slashes(std::wstring text) {
  std::ranges::replace(text, L'\\', L'/');
  return text;
}

// The names in a folder and below it, with each file's bytes.
std::vector<std::string> contents(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // A file "a" holding "x" becomes "a: x" and a folder "a" becomes "a/", so an added empty
    // folder shows up in a comparison as well as a changed byte.
    out.push_back(fs::relative(entry.path(), folder).string() +
                  (entry.is_regular_file() ? ": " + read_bytes(entry.path()) : std::string("/")));
  }
  // Directory iteration has no fixed order; without the sort, two listings of the same folder
  // could compare unequal.
  std::ranges::sort(out);
  return out;
}

const std::string kRecordedStore = "{\n  \"game-mode\": {\n    \"value\": 1\n  }\n}";
// The beginning of both stores the save loop writes, cut inside the "value" key: it equals neither
// version and is not complete JSON.
const std::string kTornStore = "{\n  \"game-mode\": {\n    \"va";

constexpr const char* kUserData = "the per-user data folder";
constexpr const char* kConfiguration = "the configuration folder";
constexpr const char* kMachineData = "the machine data folder";

// The product's three folders in a test's own folder: the per-user data
// folder with a logs folder, the configuration folder, and a machine data
// folder that is not made yet.
class ProductFolders {
public:
  explicit ProductFolders(const fs::path& root)
      : root_(root.wstring()),
        folders_{{kUserData, root / L"Local" / L"KESTAL Core"},
                 {kConfiguration, root / L"Roaming" / L"KESTAL Core"},
                 {kMachineData, root / L"ProgramData" / L"KESTAL Core"}} {
    // Makes the folder above and the product folder on the way to logs.
    fs::create_directories(folders_[0].path / L"logs");
    fs::create_directories(folders_[1].path);
    // Only the parent is made. The machine folder therefore has no file id to match, and the guard
    // has to recognise it by comparing names.
    fs::create_directories(root / L"ProgramData");
  }

  [[nodiscard]] const std::wstring& root() const { return root_; }

  // Which of them holds `folder`, as the guard finds it.
  [[nodiscard]] std::optional<std::string> holding(const fs::path& folder) const {
    const auto held = kc::windows_check::product_folder_holding(folder, folders_);
    return held ? std::optional<std::string>(held->what) : std::nullopt;
  }

private:
  std::wstring root_;
  std::vector<ProductFolder> folders_;
};

// One way of writing a path and the label of the product folder that should hold it; no value
// means the commands may use the path.
struct Spelling {
  const char* name;
  std::wstring path;
  std::optional<std::string> held;
};

// Uses EXPECT and a trace with the spelling's name, so one wrong row is reported by name and the
// remaining rows still run.
void expect_held(const ProductFolders& product, const std::vector<Spelling>& spellings) {
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(product.holding(s.path), s.held) << fs::path(s.path).string();
  }
}

// Covers both of the guard's comparisons. For Roaming\KESTAL Core\new\deeper the last two names
// cannot be opened, but the walk upwards reaches the product folder and its file id matches. Under
// ProgramData nothing below can be opened, so the names "kestal core" and "logs" are appended to
// the resolved parent and compared without regard to case.
TEST(ProductFolderGuard, EveryWayOfWritingAProductFolderOrOneInsideItIsRefused) {
  const TempFolder temp;
  const ProductFolders product(temp.path());
  const std::wstring& r = product.root();
  expect_held(
      product,
      {
          {"as made", r + L"\\Local\\KESTAL Core", kUserData},
          {"in capitals", upper(r + L"\\Local\\KESTAL Core"), kUserData},
          {"in small letters", lower(r + L"\\Roaming\\KESTAL Core"), kConfiguration},
          {"with forward slashes", forward_slashes(r + L"\\Local\\KESTAL Core"), kUserData},
          {"with a trailing separator", r + L"\\Local\\KESTAL Core\\", kUserData},
          {"with separators doubled and mixed", r + L"\\\\Roaming//KESTAL Core\\/", kConfiguration},
          {"through . names", r + L"\\Local\\.\\KESTAL Core\\.", kUserData},
          {"through ..", r + L"\\Local\\elsewhere\\..\\KESTAL Core", kUserData},
          {"with a final dot", r + L"\\Local\\KESTAL Core.", kUserData},
          {"with a final space", r + L"\\Roaming\\KESTAL Core ", kConfiguration},
          {"in the long form", L"\\\\?\\" + r + L"\\Local\\KESTAL Core", kUserData},
          {"a folder inside", r + L"\\Local\\KESTAL Core\\logs", kUserData},
          {"a folder inside, not made yet", r + L"\\Roaming\\KESTAL Core\\new\\deeper", kConfiguration},
          {"not made yet itself", r + L"\\ProgramData\\KESTAL Core", kMachineData},
          {"inside one not made yet, in small letters", lower(r + L"\\ProgramData\\KESTAL Core\\logs"), kMachineData},
      });
  // Relative to the current folder.
  {
    // The inner block puts the former current folder back before the next one is set.
    const ScopedCurrentFolder current(temp.path() / L"Local");
    expect_held(product, {
                             {"relative", L"KESTAL Core", kUserData},
                             {"relative, through ..", L"..\\Roaming\\KESTAL Core\\new", kConfiguration},
                         });
  }
  // From logs, "." lies inside the product folder and ".." is the product folder itself.
  const ScopedCurrentFolder current(temp.path() / L"Local" / L"KESTAL Core" / L"logs");
  expect_held(product, {
                           {"the current folder", L".", kUserData},
                           {"the one above it", L"..", kUserData},
                       });
}

// Guards against refusing too much. Names are compared whole, one path component at a time, so
// "KESTAL Core.bak" and "KESTAL Core2" do not match although their text begins with the product
// folder's name.
TEST(ProductFolderGuard, EveryOtherFolderIsLeftToTheCommands) {
  const TempFolder temp;
  const ProductFolders product(temp.path());
  const std::wstring& r = product.root();
  // Made on disk so that this sibling is opened and compared by file id too, while "KESTAL Core2"
  // stays a name only.
  fs::create_directories(temp.path() / L"Local" / L"KESTAL Core.bak");
  expect_held(product, {
                           {"the folder above", r + L"\\Local", std::nullopt},
                           {"the test's own", r, std::nullopt},
                           {"a sibling with a longer name", r + L"\\Local\\KESTAL Core.bak", std::nullopt},
                           {"a sibling not made yet", r + L"\\Roaming\\KESTAL Core2", std::nullopt},
                           {"beside the machine's, not made yet", r + L"\\ProgramData\\kc-durability", std::nullopt},
                           {"on the way up from it", r + L"\\Local\\KESTAL Core\\..", std::nullopt},
                       });
}

TEST(ProductFolderGuard, AShortNameOfAProductFolderIsRefused) {
  const TempFolder temp;
  const ProductFolders product(temp.path());
  const fs::path folder = temp.path() / L"Local" / L"KESTAL Core" / L"logs";
  wchar_t short_path[MAX_PATH];
  // Returns zero on failure and the size needed when the buffer is too small; the two assertions
  // below rule out both before the buffer is read.
  const DWORD length = ::GetShortPathNameW(folder.c_str(), short_path, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  // Looks at the parent because "logs" already fits the short form and would be unchanged either
  // way. If the parent kept its long name, there is no short spelling to try.
  if (fs::path(short_path).parent_path().filename() == L"KESTAL Core") {
    GTEST_SKIP() << "this volume keeps no short names";
  }
  EXPECT_EQ(product.holding(short_path), kUserData) << fs::path(short_path).string();
  EXPECT_EQ(product.holding(fs::path(short_path).parent_path()), kUserData);
}

// Opening a path follows junctions, so the file id found is that of the target. For TO-CONFIG\new,
// "new" cannot be opened, but the junction above it yields the configuration folder's id. The
// junction to Local leads only to the folder above a product folder, which stays allowed.
TEST(ProductFolderGuard, AProductFolderReachedThroughAJunctionIsRefused) {
  const TempFolder temp;
  const ProductFolders product(temp.path());
  KC_MAKE_JUNCTION_OR_SKIP(temp.path() / L"to-local", temp.path() / L"Local");
  KC_MAKE_JUNCTION_OR_SKIP(temp.path() / L"to-config", temp.path() / L"Roaming" / L"KESTAL Core");
  const std::wstring& r = product.root();
  expect_held(product, {
                           {"a junction on the way", r + L"\\to-local\\KESTAL Core", kUserData},
                           {"a junction to the folder", r + L"\\to-config", kConfiguration},
                           {"below a junction to the folder", r + L"\\TO-CONFIG\\new", kConfiguration},
                           {"a junction to the folder above", r + L"\\to-local", std::nullopt},
                       });
}

TEST(ProductFolderGuard, AProductFolderReachedThroughASymbolicLinkIsRefused) {
  const TempFolder temp;
  const ProductFolders product(temp.path());
  const fs::path link = temp.path() / L"link";
  if (!::CreateSymbolicLinkW(link.c_str(), (temp.path() / L"Local" / L"KESTAL Core").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    // Read straight after the failed call, since later Windows calls may overwrite it. A missing
    // privilege skips the test; any other code fails it.
    const DWORD code = ::GetLastError();
    if (code == ERROR_PRIVILEGE_NOT_HELD) GTEST_SKIP() << "this account may not make symbolic links";
    FAIL() << "CreateSymbolicLinkW: " << code;
  }
  // Wine: a symbolic link it makes is never followed; an open of anything
  // through it fails, so nothing can be written there either.
  std::error_code ignored;
  if (!fs::exists(link / L"logs", ignored)) GTEST_SKIP() << "this system does not follow the symbolic links it makes";
  const std::wstring& r = product.root();
  expect_held(product, {
                           {"the link", r + L"\\link", kUserData},
                           {"below the link", r + L"\\Link\\logs", kUserData},
                           {"below the link, not made yet", r + L"\\link\\new", kUserData},
                       });
}

// The engine's usual opening moves a torn store aside, so the listing taken before must equal the
// one taken after, with no file renamed, added or rewritten.
TEST(CheckSaves, ATornStoreIsReadAndLeftAsItIs) {
  const TempFolder temp;
  const fs::path folder = temp.path() / L"durability";
  fs::create_directories(folder);
  write_bytes(folder / L"snapshots.json", kTornStore);
  // English and dark, the values of the loop's first version, so the store is the file that
  // matches neither.
  write_bytes(folder / L"settings.toml", "locale = \"en\"\nappearance = \"dark\"\n");
  const auto before = contents(folder);

  EXPECT_EQ(kc::windows_check::run_check_saves(folder, {}), kc::windows_check::kDiffers);
  EXPECT_EQ(contents(folder), before);
  EXPECT_FALSE(fs::exists(folder / L"snapshots.corrupt.json"));
}

TEST(CheckSaves, WhatTheSaveLoopWroteReadsWhole) {
  const TempFolder temp;
  const fs::path folder = temp.path() / L"durability" / L"new";
  // The loop alternates from the first version on each run, so 1, 2 and 3 saves end on the first,
  // second and first. Runs after the first start with files already there, so longer content is
  // also replaced by shorter.
  for (const std::uint64_t saves : {1u, 2u, 3u}) {
    SCOPED_TRACE(saves);
    ASSERT_EQ(kc::windows_check::run_save_loop(folder, {}, saves), kc::windows_check::kAsExpected);
    const auto written = contents(folder);
    EXPECT_EQ(kc::windows_check::run_check_saves(folder, {}), kc::windows_check::kAsExpected);
    EXPECT_EQ(contents(folder), written);
  }
}

// The program as the checklist runs it, in a user's environment whose folders
// lie in the test's own: a refusal ends it with 2 before it reads or writes
// anything there.
TEST(WindowsCheckProgram, SaveLoopAndCheckSavesRefuseTheProductsFoldersAndTouchNothing) {
  const TempFolder temp;
  // Set before any child starts, because a child receives a copy of the environment at its
  // creation.
  const ScopedVariable local(L"LOCALAPPDATA", (temp.path() / L"Local").wstring());
  const ScopedVariable roaming(L"APPDATA", (temp.path() / L"Roaming").wstring());
  const fs::path data = temp.path() / L"Local" / L"KESTAL Core";
  const fs::path config = temp.path() / L"Roaming" / L"KESTAL Core";
  fs::create_directories(data / L"logs");
  fs::create_directories(config);
  // A store the engine would set aside, and a user's preferences.
  write_bytes(data / L"snapshots.json", kTornStore);
  write_bytes(config / L"settings.toml", "locale = \"ar\"\n");
  // Lists the whole temporary folder, so a folder made beside or inside the product's, such as
  // "new" below, would show as a difference.
  const auto before = contents(temp.path());

  const std::wstring machine = kc::service::machine_data_dir().data_dir.wstring();
  const struct {
    const wchar_t* command;
    std::wstring folder;
  } cases[] = {
      {L"save-loop", upper(data.wstring())},
      {L"check-saves", forward_slashes(data.wstring()) + L"/"},
      {L"save-loop", config.wstring() + L"\\.\\new"},
      {L"check-saves", lower(config.wstring())},
      {L"save-loop", (data / L"logs" / L"..").wstring()},
      // Only read, were the refusal to fail: the test's machine folder is the prefix's.
      {L"check-saves", forward_slashes(lower(machine))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.folder).string());
    // The quotes keep the space in the folder name from splitting the argument; a wrong command
    // line also ends with 2. No folder here ends in a backslash, which would escape the closing
    // quote: the trailing separator is a forward slash.
    kc::sys::testing::ChildProcess program(KC_WINDOWS_CHECK_EXE, std::wstring(c.command) + L" \"" + c.folder + L"\"");
    // The wait is bounded because a save loop without a count does not return while its saves
    // succeed. The 2 is kRefused.
    EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), std::optional<DWORD>(2));
  }
  EXPECT_EQ(contents(temp.path()), before);
}

}  // namespace
