/*
 * Finds the paths of running programs, tells whether an open file is this program's own, and
 * starts or ends processes. Paths of other processes come back lower-cased as UTF-8 for
 * comparison, while the program's own path keeps its case for use with the file system. Handles
 * passed in stay the caller's; those opened here are closed before returning.
 */
#include "kc/sys/process.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include "kc/sys/handle.hpp"
#include "kc/sys/library.hpp"
#include "kc/sys/text.hpp"

namespace kc::sys {
namespace {

// A process path that does not fit makes process_image_path return nullopt; unlike
// own_executable_path, it does not try a larger buffer.
constexpr DWORD kPathUnits = 1024;
// The longest path the wide file functions take.
constexpr std::size_t kLongestPath = 32768;

}  // namespace

// The invariant locale makes the result independent of the user's language settings. If the
// mapping fails, the path comes back in its original case, so the result is meant for comparing
// and may then miss a match.
std::string comparable_path(std::wstring_view path) {
  if (path.empty()) return {};
  const int length = static_cast<int>(path.size());
  // The first call only measures. As the length is passed explicitly, the count holds no
  // terminating null, and the second call must return the same number.
  const int needed =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.data(), length, nullptr, 0, nullptr, nullptr, 0);
  if (needed <= 0) return to_utf8(path);
  std::wstring lowered(static_cast<std::size_t>(needed), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.data(), length, lowered.data(), needed, nullptr,
                      nullptr, 0) != needed) {
    return to_utf8(path);
  }
  return to_utf8(lowered);
}

std::optional<std::string> process_image_path(HANDLE process) {
  std::array<wchar_t, kPathUnits> buffer{};
  DWORD size = kPathUnits;
  // Nothing may run between a failure and the return: the caller reads the last error.
  if (!::QueryFullProcessImageNameW(process, /* flags: Win32 path */ 0, buffer.data(), &size)) return std::nullopt;
  // `size` went in as the capacity and came back as the length without the null.
  return comparable_path(std::wstring_view(buffer.data(), size));
}

std::expected<std::filesystem::path, SysError> own_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return std::unexpected(SysError::last("GetModuleFileNameW"));
    // A path that does not fit is cut and the full buffer size returned, so only a smaller size
    // proves it complete. The buffer doubles from 260 units up to 33280, the first size past
    // kLongestPath, before giving up.
    if (size < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), size));
    if (buffer.size() >= kLongestPath) {
      return std::unexpected(SysError::from_win32("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Compares the files behind two mappings, not paths or contents: an identical copy elsewhere is
// not this program's file.
std::expected<bool, SysError> is_own_program_file(HANDLE file) {
  // ntdll's, with no declaration in the headers; every process has it loaded.
  using SameFilesCall = LONG(NTAPI*)(PVOID image, PVOID mapped);
  static const auto same_files = loaded_function<SameFilesCall>(L"ntdll.dll", "NtAreMappedFilesTheSame");
  if (same_files == nullptr)
    return std::unexpected(SysError::from_win32("NtAreMappedFilesTheSame", ERROR_CALL_NOT_IMPLEMENTED));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return std::unexpected(SysError::last("GetFileSizeEx"));
  // Windows refuses to map an empty file, so without this an ordinary false would become an error.
  if (size.QuadPart == 0) return false;  // nothing to map, and no program
  Handle mapping(::CreateFileMappingW(file, /* security */ nullptr, PAGE_READONLY, 0, 0, /* name */ nullptr));
  if (!mapping) return std::unexpected(SysError::last("CreateFileMappingW"));
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, /* bytes: one page is enough */ 1);
  if (view == nullptr) return std::unexpected(SysError::last("MapViewOfFile"));
  const LONG status = same_files(::GetModuleHandleW(nullptr), view);
  ::UnmapViewOfFile(view);
  constexpr LONG kNotSameDevice = static_cast<LONG>(0xC00000D4);  // STATUS_NOT_SAME_DEVICE: other files
  if (status == 0) return true;
  if (status == kNotSameDevice) return false;
  // Sets the bit that marks an NTSTATUS carried in an HRESULT: 0xC0000022 becomes 0xD0000022.
  return std::unexpected(SysError("NtAreMappedFilesTheSame", static_cast<std::int32_t>(status | 0x10000000)));
}

std::optional<std::filesystem::path> own_program_folder() {
  const auto own = own_executable_path();
  if (!own || !own->has_parent_path() || own->parent_path() == *own) return std::nullopt;
  return own->parent_path();
}

// The quotes keep a program path with spaces as one argument. `arguments` is appended unchanged,
// so the caller must quote whatever needs it.
std::wstring command_line(const std::filesystem::path& program, std::wstring_view arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  if (!arguments.empty()) {
    line += L' ';
    line += arguments;
  }
  return line;
}

// Returns as soon as the process is created; it neither waits for it nor learns its exit code.
std::expected<void, SysError> start_program(const std::filesystem::path& program, std::wstring_view arguments) {
  const std::wstring application = program.wstring();
  // CreateProcessW may write into the command line.
  std::wstring line = command_line(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), line.data(), /* process security */ nullptr,
                        /* thread security */ nullptr, /* inherit handles */ FALSE, /* flags */ 0,
                        /* environment */ nullptr, /* folder */ nullptr, &startup, &process)) {
    return std::unexpected(SysError::last("CreateProcessW"));
  }
  // Closing the handles does not end the new process; keeping them would leak two per start.
  close_handle(process.hThread);
  close_handle(process.hProcess);
  return {};
}

// Ends the process at once, without running destructors or atexit handlers, so anything that must
// be saved has to be written before the call.
void end_process(unsigned code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  // Only when even that was refused.
  std::_Exit(static_cast<int>(code));
}

}  // namespace kc::sys
