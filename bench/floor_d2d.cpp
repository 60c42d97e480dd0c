// The interface's floor: a window that presents one Direct2D frame with one
// line of DirectWrite text, then only runs its message loop. When
// KC_BENCH_FRAME_MARK names a file, a line is written to it right after the
// first frame was presented, as the interface's layout record is after its
// first paint; its start to its first frame and its working set are what the
// interface's are measured against.
#include <d2d1.h>
#include <dwrite.h>
#include <windows.h>

#include <iterator>

namespace {

ID2D1Factory* factory = nullptr;
IDWriteFactory* writer = nullptr;
ID2D1HwndRenderTarget* target = nullptr;
IDWriteTextFormat* format = nullptr;
bool marked = false;

void mark_first_frame() {
  if (marked) return;
  marked = true;
  wchar_t file[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"KC_BENCH_FRAME_MARK", file, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE out = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(out, "frame\n", 6, &written, nullptr);
  ::CloseHandle(out);
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  ::BeginPaint(hwnd, &ps);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  if (target == nullptr) {
    factory->CreateHwndRenderTarget(D2D1::RenderTargetProperties(),
                                    D2D1::HwndRenderTargetProperties(
                                        hwnd, D2D1::SizeU(static_cast<UINT32>(client.right), static_cast<UINT32>(client.bottom))),
                                    &target);
  }
  if (target != nullptr) {
    ID2D1SolidColorBrush* brush = nullptr;
    target->CreateSolidColorBrush(D2D1::ColorF(0.1f, 0.1f, 0.12f), &brush);
    target->BeginDraw();
    target->Clear(D2D1::ColorF(1, 1, 1));
    static const wchar_t kLine[] = L"KESTAL Core";
    if (brush != nullptr && format != nullptr) {
      target->DrawText(kLine, static_cast<UINT32>(std::size(kLine) - 1), format, D2D1::RectF(24, 24, 600, 64), brush);
    }
    target->EndDraw();
    if (brush != nullptr) brush->Release();
    mark_first_frame();
  }
  ::EndPaint(hwnd, &ps);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: paint(hwnd); return 0;
    case WM_CLOSE: ::DestroyWindow(hwnd); return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (FAILED(::D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, &factory))) return 1;
  if (FAILED(::DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(&writer)))) {
    return 1;
  }
  writer->CreateTextFormat(L"Segoe UI", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                           DWRITE_FONT_STRETCH_NORMAL, 16.0f, L"en-us", &format);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"kc-bench-floor-d2d";
  if (!::RegisterClassExW(&window_class)) return 1;
  HWND hwnd = ::CreateWindowExW(0, window_class.lpszClassName, L"kc-bench-floor-d2d", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 1040, 700, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 1;
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
