// Copied under the names of the agent and the service program by the agent
// connection's tests. Writes "started.txt" beside itself: its command line,
// then "inherited" or "none" for the handle whose value "probe-handle.txt"
// holds (a signalled event of the parent's, if it was handed down); then ends
// with the exit code that "exit-code.txt" holds, 0 without one.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

std::filesystem::path own_folder() {
  wchar_t own[MAX_PATH] = {};
  const DWORD size = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(std::wstring(own, size)).parent_path();
}

std::string utf8(const std::wstring& text) {
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

bool holds_parents_event(const std::filesystem::path& probe) {
  std::ifstream in(probe);
  std::uintptr_t value = 0;
  if (!(in >> value)) return false;
  const auto handle = reinterpret_cast<HANDLE>(value);
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) && ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

}  // namespace

int main() {
  const std::filesystem::path folder = own_folder();
  {
    std::ofstream out(folder / "started.tmp", std::ios::binary);
    out << utf8(::GetCommandLineW()) << "\n"
        << (holds_parents_event(folder / "probe-handle.txt") ? "inherited" : "none");
  }
  // Whole or not at all for the test that waits for it.
  std::error_code ignored;
  std::filesystem::rename(folder / "started.tmp", folder / "started.txt", ignored);
  int code = 0;
  std::ifstream(folder / "exit-code.txt") >> code;
  return code;
}
