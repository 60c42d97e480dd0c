/*
 * Finds out whether a display adapter supports hardware scheduling and whether one has it enabled.
 * SystemDisplayKernel looks up the three needed functions in gdi32.dll at run time and answers
 * with a failure status when they cannot be had. gpu_scheduling_caps works through the
 * DisplayKernel interface alone: it enumerates, queries and closes the adapters, and reports
 * neither capability when enumeration fails.
 */
#include "kc/modules/display_kernel.hpp"

#include <algorithm>
#include <vector>

namespace kc::modules {
namespace {

// Negative once cast to the signed status type, so failed() treats a function that was not found
// like a call that failed.
constexpr kmt::Status kStatusNotImplemented = static_cast<kmt::Status>(0xC0000002);

// Zero and positive statuses count as success.
bool failed(kmt::Status status) { return status < 0; }

class SystemDisplayKernel final : public DisplayKernel {
public:
  SystemDisplayKernel() {
    // Kept loaded for the life of the process, like the functions taken from it.
    const HMODULE gdi32 = ::LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (gdi32 == nullptr) return;
    // The lookups can each give null, for instance on a Windows without these exports; the check
    // below then turns enumeration off.
    enum_ = reinterpret_cast<EnumFn>(reinterpret_cast<void*>(::GetProcAddress(gdi32, "D3DKMTEnumAdapters2")));
    query_ = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(::GetProcAddress(gdi32, "D3DKMTQueryAdapterInfo")));
    close_ = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(::GetProcAddress(gdi32, "D3DKMTCloseAdapter")));
    // Without a way to close adapters, none may be opened.
    if (enum_ == nullptr || query_ == nullptr || close_ == nullptr) enum_ = nullptr;
  }

  kmt::Status enum_adapters2(kmt::EnumAdapters2* request) const override {
    return enum_ != nullptr ? enum_(request) : kStatusNotImplemented;
  }
  kmt::Status query_adapter_info(kmt::QueryAdapterInfo* request) const override {
    return query_ != nullptr ? query_(request) : kStatusNotImplemented;
  }
  kmt::Status close_adapter(const kmt::CloseAdapter* request) const override {
    return close_ != nullptr ? close_(request) : kStatusNotImplemented;
  }

private:
  using EnumFn = kmt::Status(APIENTRY*)(kmt::EnumAdapters2*);
  using QueryFn = kmt::Status(APIENTRY*)(kmt::QueryAdapterInfo*);
  using CloseFn = kmt::Status(APIENTRY*)(const kmt::CloseAdapter*);

  EnumFn enum_ = nullptr;
  QueryFn query_ = nullptr;
  CloseFn close_ = nullptr;
};

}  // namespace

const DisplayKernel& system_display_kernel() {
  // Built on the first call, which C++ makes thread-safe, and kept until the process ends, so
  // modules may hold the reference.
  static const SystemDisplayKernel instance;
  return instance;
}

GpuSchedulingCaps gpu_scheduling_caps(const DisplayKernel& kernel) {
  kmt::EnumAdapters2 request{};
  // With a null adapter array the call only reports how many adapters there are.
  if (failed(kernel.enum_adapters2(&request)) || request.adapter_count == 0) return {};
  const ULONG wanted = request.adapter_count;
  std::vector<kmt::AdapterInfo> adapters(wanted);
  request.adapters = adapters.data();
  if (failed(kernel.enum_adapters2(&request))) return {};

  GpuSchedulingCaps caps;
  // The second call may report another count than the first. Taking the smaller keeps the index
  // inside the vector: room for 2 and a count of 3 gives two rounds.
  const ULONG opened = std::min(wanted, request.adapter_count);
  for (ULONG i = 0; i < opened; ++i) {
    std::uint32_t bits = 0;
    kmt::QueryAdapterInfo query{adapters[i].adapter, kmt::kQueryWddm27Caps, &bits, sizeof(bits)};
    if (!failed(kernel.query_adapter_info(&query))) {
      // One capable adapter is enough, and the two flags may come from different adapters.
      caps.supported = caps.supported || (bits & kmt::kHwSchSupported) != 0;
      caps.enabled = caps.enabled || (bits & kmt::kHwSchEnabled) != 0;
    }
    // Enumeration opened this handle, so it is closed even when the query failed; an early exit
    // above would leak it.
    const kmt::CloseAdapter close{adapters[i].adapter};
    kernel.close_adapter(&close);  // nothing to do about a failed close
  }
  return caps;
}

}  // namespace kc::modules
