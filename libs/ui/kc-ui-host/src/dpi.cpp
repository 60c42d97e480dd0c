/*
 * Asks for the best DPI awareness the system offers and answers questions about window DPI,
 * display DPI and metrics. Newer user32 calls are looked up by name, so the program still starts
 * where they are missing, and each of them has an older call to fall back on.
 */
#include "kc/ui-host/dpi.hpp"

namespace kc::ui_host {

namespace {

template <typename F>
F user32_function(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT screen_dpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return USER_DEFAULT_SCREEN_DPI;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

std::expected<DpiAwareness, sys::SysError> enable_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // Wine: present, but refuses the per-monitor v2 context with error 87.
  if (const auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    if (set_context(reinterpret_cast<HANDLE>(-4) /* DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 */)) {
      return DpiAwareness::PerMonitorV2;
    }
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    const auto set_awareness =
        reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    // shcore stays loaded: the awareness is the process's from now on.
    if (set_awareness && SUCCEEDED(set_awareness(2 /* PROCESS_PER_MONITOR_DPI_AWARE */))) {
      return DpiAwareness::PerMonitor;
    }
  }
  // Reached when the newer calls refuse as well as when they are missing.
  if (SetProcessDPIAware()) return DpiAwareness::System;
  return std::unexpected(sys::SysError::last("SetProcessDPIAware"));
}

UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up once, on the first call; a null result is kept too, and later calls then go straight
  // to the screen's DPI.
  static const auto get_dpi = user32_function<GetDpi>("GetDpiForWindow");
  if (get_dpi && window) {
    if (const UINT dpi = get_dpi(window)) return dpi;
  }
  return screen_dpi();
}

UINT primary_display_dpi() { return screen_dpi(); }

int system_metric(int index, UINT dpi) {
  using GetMetric = int(WINAPI*)(int, UINT);
  static const auto get_metric = user32_function<GetMetric>("GetSystemMetricsForDpi");
  if (get_metric) return get_metric(index, dpi);
  // Scales from the system DPI: a metric of 30 pixels read at 96 becomes 45 at 144.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(screen_dpi()));
}

}  // namespace kc::ui_host
