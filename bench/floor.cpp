// The smallest program of ours that stays alive the way the agent does: one
// message loop, nothing else. Its working set is the floor the agent's is
// measured against.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
