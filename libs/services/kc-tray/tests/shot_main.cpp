// Started by the tray tests inside a virtual desktop of its own: shows the
// tray, waits for the desktop to draw it, then saves the desktop's pixels as a
// 32-bit BMP to the path in its first argument. Exit code 0 when the icon was
// added, 1 when not, 2 for a tray or file failure.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "kc/tray/tray.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  kc::tray::TrayOptions options;
  options.texts = kc::tray::tray_texts(kc::i18n::Locale::En);
  options.instance = ::GetModuleHandleW(nullptr);
  auto tray = kc::tray::Tray::create(std::move(options));
  if (!tray) return 2;

  // The desktop draws the notification area when it gets to it, which takes
  // far longer on a loaded machine: capture until the icon's amber shows, at
  // most for 90 seconds (within the test's own wait), and keep the last
  // capture either way.
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  const ULONGLONG until = ::GetTickCount64() + 90000;
  for (ULONGLONG next = ::GetTickCount64() + 1000;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    if (::GetTickCount64() < next) continue;
    next = ::GetTickCount64() + 500;
    ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    int amber = 0;
    const auto* p = static_cast<const unsigned char*>(bits);
    for (std::size_t i = 0; i + 3 < static_cast<std::size_t>(width) * height * 4; i += 4) {
      if (p[i + 2] > 0xD0 && p[i + 1] > 0xA0 && p[i + 1] < 0xE0 && p[i] < 0x80) ++amber;
    }
    if (amber > 4 || ::GetTickCount64() >= until) break;
  }
  const std::uint32_t pixels = static_cast<std::uint32_t>(width * height * 4);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
  file.bfSize = file.bfOffBits + pixels;
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
  out.write(static_cast<const char*>(bits), pixels);
  const bool written = out.good();
  out.close();
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (!written) return 2;
  return (*tray)->icon_shown() ? 0 : 1;
}
