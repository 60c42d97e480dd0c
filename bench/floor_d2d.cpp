// The interface's floor: a window that presents one Direct2D frame with one
// line of DirectWrite text, then only runs its message loop. When
// KC_BENCH_FRAME_MARK names a file, a line is written to it right after the
// first frame was presented, as the interface's layout record is after its
// first paint; its start to its first frame and its working set are what the
// interface's are measured against.
//
// With KC_BENCH_REPAINTS=<n> and KC_BENCH_REPAINT_FIGURES=<file> it repaints
// the same frame once a second n times, then writes the median time of a
// repaint on its thread and its processor time per repaint (every thread, the
// seconds between included) as "name value" lines, and ends: the cost of
// presenting one frame whatever it shows, next to which the interface's
// refreshes are measured.
#include <d2d1.h>
#include <dwrite.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

ID2D1Factory* factory = nullptr;
IDWriteFactory* writer = nullptr;
ID2D1HwndRenderTarget* target = nullptr;
IDWriteTextFormat* format = nullptr;
bool marked = false;
int repaints_left = 0;
std::vector<double> repaint_us;
bool repainting = false;
double repaint_cpu_from = 0;
constexpr UINT_PTR kRepaintTimer = 1;

// What the floor measures of itself, without the benchmarks' shared code,
// which would add to the footprint it stands for.
double now_us() {
  LARGE_INTEGER ticks, frequency;
  ::QueryPerformanceCounter(&ticks);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double cpu_ms() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

void mark_first_frame() {
  if (marked) return;
  marked = true;
  const std::wstring file = environment(L"KC_BENCH_FRAME_MARK");
  if (file.empty()) return;
  HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(out, "frame\n", 6, &written, nullptr);
  ::CloseHandle(out);
}

void write_repaint_figures() {
  const std::wstring file = environment(L"KC_BENCH_REPAINT_FIGURES");
  const double used_ms = cpu_ms() - repaint_cpu_from;
  const auto count = static_cast<double>(repaint_us.size());
  std::sort(repaint_us.begin(), repaint_us.end());
  char text[128];
  const int length =
      std::snprintf(text, sizeof text, "repaint_median_us %.1f\nrepaint_cpu_ms %.1f\n",
                    repaint_us.empty() ? -1.0 : repaint_us[repaint_us.size() / 2], count > 0 ? used_ms / count : -1.0);
  HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr);
  ::CloseHandle(out);
}

void paint(HWND hwnd) {
  const double started = now_us();
  PAINTSTRUCT ps;
  ::BeginPaint(hwnd, &ps);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  if (target == nullptr) {
    factory->CreateHwndRenderTarget(
        D2D1::RenderTargetProperties(),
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
  if (!marked || repaints_left == 0) return;
  if (!repainting) {
    // The first frame starts the repaints.
    repainting = true;
    repaint_cpu_from = cpu_ms();
    ::SetTimer(hwnd, kRepaintTimer, 1000, nullptr);
    return;
  }
  repaint_us.push_back(now_us() - started);
  if (--repaints_left == 0) {
    write_repaint_figures();
    ::DestroyWindow(hwnd);
  }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: paint(hwnd); return 0;
    case WM_TIMER: ::InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_CLOSE: ::DestroyWindow(hwnd); return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (!environment(L"KC_BENCH_REPAINT_FIGURES").empty())
    repaints_left = _wtoi(environment(L"KC_BENCH_REPAINTS").c_str());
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
