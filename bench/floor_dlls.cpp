// The floor plus the system libraries that the agent imports (shell, COM,
// IP helper, registry), each called once: what loading them costs alone.
#include <winsock2.h>
#include <windows.h>
// after windows.h, which they need
#include <iphlpapi.h>
#include <oleauto.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  ::LocalFree(::CommandLineToArgvW(::GetCommandLineW(), &count));
  ::CoTaskMemFree(nullptr);
  ::SysFreeString(nullptr);
  DWORD index = 0;
  (void)::GetBestInterface(0x0100007F, &index);  // 127.0.0.1
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key) == ERROR_SUCCESS) ::RegCloseKey(key);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
