// The display-driver kernel queries behind hardware-accelerated GPU scheduling.
//
// The three functions live in gdi32 on Windows 10 and later but are missing
// from Wine and from the MinGW headers, so the structures are declared here
// with their x64 layout and the functions are looked up at run time. A system
// that lacks any of them has, for our purposes, no display adapter.
//
// `DisplayKernel` is the seam: the system instance calls the real functions
// (resolved once, kept for the life of the process); tests give a fake.
// Stateless; any thread.
#pragma once

#include <cstdint>

#include <windows.h>

namespace kc::modules {

namespace kmt {

using Handle = std::uint32_t;  // D3DKMT_HANDLE
using Status = LONG;           // NTSTATUS

struct AdapterInfo {  // D3DKMT_ADAPTERINFO
  Handle adapter;
  LUID luid;
  ULONG source_count;
  BOOL precise_present_regions_preferred;
};

struct EnumAdapters2 {  // D3DKMT_ENUMADAPTERS2
  ULONG adapter_count;
  AdapterInfo* adapters;
};

struct QueryAdapterInfo {  // D3DKMT_QUERYADAPTERINFO
  Handle adapter;
  UINT type;  // KMTQUERYADAPTERINFOTYPE
  void* private_data;
  UINT private_data_size;
};

struct CloseAdapter {  // D3DKMT_CLOSEADAPTER
  Handle adapter;
};

// KMTQAITYPE_WDDM_2_7_CAPS: a 4-byte D3DKMT_WDDM_2_7_CAPS.
constexpr UINT kQueryWddm27Caps = 70;
constexpr std::uint32_t kHwSchSupported = 0x1;
constexpr std::uint32_t kHwSchEnabled = 0x2;

static_assert(sizeof(AdapterInfo) == 20);
static_assert(sizeof(EnumAdapters2) == 16);
static_assert(sizeof(QueryAdapterInfo) == 24);

}  // namespace kmt

class DisplayKernel {
public:
  virtual ~DisplayKernel() = default;
  virtual kmt::Status enum_adapters2(kmt::EnumAdapters2* request) const = 0;         // D3DKMTEnumAdapters2
  virtual kmt::Status query_adapter_info(kmt::QueryAdapterInfo* request) const = 0;  // D3DKMTQueryAdapterInfo
  virtual kmt::Status close_adapter(const kmt::CloseAdapter* request) const = 0;     // D3DKMTCloseAdapter
};

// The real functions; without them every call reports STATUS_NOT_IMPLEMENTED.
const DisplayKernel& system_display_kernel();

struct GpuSchedulingCaps {
  bool supported = false;  // some adapter supports hardware GPU scheduling
  bool enabled = false;    // some adapter has it switched on

  friend bool operator==(const GpuSchedulingCaps&, const GpuSchedulingCaps&) = default;
};

// Asks every adapter for its scheduling caps; any failure counts as "no".
// Every adapter handle that the enumeration opened is closed again.
GpuSchedulingCaps gpu_scheduling_caps(const DisplayKernel& kernel = system_display_kernel());

}  // namespace kc::modules
