// Started by the launcher tests in place of the interface: writes the command
// line it received to "started.txt" beside itself, as UTF-8.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main() {
  std::vector<wchar_t> own(32768);
  const DWORD size = ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  std::wstring folder(own.data(), size);
  folder.resize(folder.find_last_of(L'\\') + 1);
  const std::wstring line = ::GetCommandLineW();
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
  std::ofstream(std::filesystem::path(folder + L"started.txt"), std::ios::binary) << utf8;
  return 0;
}
