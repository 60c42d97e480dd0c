/*
 * Checks how gpu_scheduling_caps boils the answers of several adapters down to two flags,
 * supported and enabled. FakeKernel plays the display kernel: a first enumeration gives the count,
 * a second hands out handles, and each handle is then queried and closed. The fake logs handles
 * and queries as it goes, so the table test can compare the bookkeeping as well as the flags after
 * each run. The last test asks the real system and is skipped where that has a display kernel.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "kc/modules/display_kernel.hpp"

namespace {

using namespace kc::modules;

// Negative once cast to the signed status, which is how failure is told from success.
constexpr kmt::Status kFailure = static_cast<kmt::Status>(0xC0000001);

// Adapters as the display kernel would report them; remembers which handles
// it gave out and which were closed.
class FakeKernel final : public DisplayKernel {
public:
  struct Adapter {
    std::optional<std::uint32_t> caps;  // nothing: the query fails
  };
  std::vector<Adapter> adapters;
  kmt::Status count_status = 0;
  kmt::Status list_status = 0;
  ULONG list_short_by = 0;  // the second enumeration returns fewer adapters
  // Multisets, so that a handle closed twice makes the two differ.
  mutable std::multiset<kmt::Handle> open, closed;
  mutable int queries = 0;

  kmt::Status enum_adapters2(kmt::EnumAdapters2* request) const override {
    if (request->adapters == nullptr) {
      request->adapter_count = static_cast<ULONG>(adapters.size());
      return count_status;
    }
    if (list_status < 0) return list_status;
    // The subtraction is unsigned, so list_short_by must not exceed the number of adapters. With
    // two adapters, room for two and list_short_by 1, only the first is handed out.
    const ULONG count = std::min<ULONG>(request->adapter_count, static_cast<ULONG>(adapters.size()) - list_short_by);
    for (ULONG i = 0; i < count; ++i) {
      // The handle carries the index, which query_adapter_info gets back by subtracting the same
      // base.
      request->adapters[i].adapter = 0x40000000u + i;
      open.insert(request->adapters[i].adapter);
    }
    request->adapter_count = count;
    return 0;
  }
  kmt::Status query_adapter_info(kmt::QueryAdapterInfo* request) const override {
    ++queries;
    EXPECT_EQ(request->type, 70u);
    EXPECT_EQ(request->private_data_size, 4u);
    EXPECT_EQ(*static_cast<std::uint32_t*>(request->private_data), 0u) << "caps preset to 0";
    const auto& adapter = adapters.at(request->adapter - 0x40000000u);
    if (!adapter.caps) return kFailure;
    *static_cast<std::uint32_t*>(request->private_data) = *adapter.caps;
    return 0;
  }
  kmt::Status close_adapter(const kmt::CloseAdapter* request) const override {
    closed.insert(request->adapter);
    return 0;
  }
};

TEST(GpuSchedulingCapsTest, OverAdapters) {
  struct Case {
    const char* what;
    std::vector<FakeKernel::Adapter> adapters;
    kmt::Status count_status = 0, list_status = 0;
    ULONG short_by = 0;
    GpuSchedulingCaps caps;
  };
  // Bit 0x1 means supported and 0x2 enabled, merged over the adapters that answer: 0x1 and 0x2
  // from two adapters give {true, true}, while 0xFFFFFFFC has both bits clear and adds nothing.
  const Case cases[] = {
      {"no adapter", {}, 0, 0, 0, {false, false}},
      {"count fails", {{0x3}}, kFailure, 0, 0, {false, false}},
      {"list fails", {{0x3}}, 0, kFailure, 0, {false, false}},
      {"one without scheduling", {{0x0}}, 0, 0, 0, {false, false}},
      {"supported only", {{0x1}}, 0, 0, 0, {true, false}},
      {"supported and enabled", {{0x3}}, 0, 0, 0, {true, true}},
      {"bits from different adapters", {{0x1}, {std::nullopt}, {0x2}, {0xFFFFFFFC}}, 0, 0, 0, {true, true}},
      {"failed queries add nothing", {{std::nullopt}, {std::nullopt}}, 0, 0, 0, {false, false}},
      {"only the adapters returned count", {{0x0}, {0x3}}, 0, 0, 1, {false, false}},
  };
  for (const auto& c : cases) {
    FakeKernel kernel;
    kernel.adapters = c.adapters;
    kernel.count_status = c.count_status;
    kernel.list_status = c.list_status;
    kernel.list_short_by = c.short_by;
    EXPECT_EQ(gpu_scheduling_caps(kernel), c.caps) << c.what;
    EXPECT_EQ(kernel.closed, kernel.open) << c.what << ": every opened adapter is closed once";
    EXPECT_EQ(kernel.queries, static_cast<int>(kernel.open.size())) << c.what;
  }
}

// Wine: gdi32 lacks the display-kernel functions, which must read as "no adapter".
TEST(GpuSchedulingCapsTest, SystemKernelWithoutTheFunctionsHasNoAdapter) {
  kmt::EnumAdapters2 request{};
  if (system_display_kernel().enum_adapters2(&request) >= 0) GTEST_SKIP() << "the system has a display kernel";
  EXPECT_EQ(gpu_scheduling_caps(), (GpuSchedulingCaps{false, false}));
}

}  // namespace
