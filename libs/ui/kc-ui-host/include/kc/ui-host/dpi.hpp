// DPI awareness and the scale of a window, on every Windows 10 build and on
// systems that lack the newer calls (each is looked up at run time).
#pragma once

#include <cstdint>
#include <expected>

#include <windows.h>

#include "kc/sys/sys_error.hpp"

namespace kc::ui_host {

enum class DpiAwareness : std::uint8_t {
  PerMonitorV2,  // SetProcessDpiAwarenessContext
  PerMonitor,    // SetProcessDpiAwareness (shcore)
  System,        // SetProcessDPIAware
};

// Makes the process per-monitor DPI aware, falling back step by step; the
// error is the last step's. Call once, before the first window.
std::expected<DpiAwareness, sys::SysError> enable_dpi_awareness();

// The window's DPI (96 is a scale of 1); the system DPI where windows have none of their own.
[[nodiscard]] UINT window_dpi(HWND window);
// The DPI of the primary display.
[[nodiscard]] UINT primary_display_dpi();
// A system metric at a DPI.
[[nodiscard]] int system_metric(int index, UINT dpi);

}  // namespace kc::ui_host
