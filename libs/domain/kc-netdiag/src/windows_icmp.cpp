// ICMP echo through IcmpSendEcho2 on one handle per thread.
#include <chrono>
#include <cstring>

#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/windows_net_system.hpp"
#include "kc/sys/handle.hpp"

// After windows.h and iphlpapi.h, which it does not include itself.
#include <icmpapi.h>

namespace kc::netdiag {
namespace {

constexpr char kPayload[] = "KESTAL Core latency probe ......";
constexpr WORD kPayloadBytes = 32;
// Leaves out the terminating zero, so a change to the text that alters its length stops the build.
static_assert(sizeof(kPayload) - 1 == kPayloadBytes);
// Must hold one ICMP_ECHO_REPLY and the echoed payload; the call fails on a buffer that is too
// small.
constexpr DWORD kReplyBytes = 256;

struct IcmpHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  // IcmpCreateFile reports failure with INVALID_HANDLE_VALUE, while an empty holder has null, so
  // both count as no handle.
  static bool valid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { ::IcmpCloseHandle(h); }  // a failure is of no consequence
};
using IcmpHandle = sys::UniqueHandle<IcmpHandleTraits>;

IPAddr ip_addr(const Ipv4& a) {
  IPAddr out = 0;
  std::memcpy(&out, a.octets.data(), 4);  // network order in memory
  return out;
}

class WindowsIcmpChannel final : public IcmpChannel {
public:
  explicit WindowsIcmpChannel(IcmpHandle handle) : handle_(std::move(handle)) {}

  // Blocks the calling thread until an answer or the timeout, as neither an event nor a routine is
  // passed.
  EchoResult echo(Ipv4 destination, std::uint8_t ttl, std::chrono::nanoseconds timeout) override {
    char payload[kPayloadBytes];
    // The call takes the request data through a non-const pointer, so it gets a copy.
    std::memcpy(payload, kPayload, kPayloadBytes);
    IP_OPTION_INFORMATION options{};
    options.Ttl = ttl;
    options.Tos = 0;
    options.Flags = 0;
    options.OptionsSize = 0;
    options.OptionsData = nullptr;
    alignas(8) unsigned char reply[kReplyBytes] = {};
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // Seconds and the remainder are converted apart: 1.5 s gives 1000 + 500. Fractions of a
    // millisecond are dropped.
    const auto timeout_ms =
        static_cast<DWORD>(whole_seconds.count() * 1000 + (timeout - whole_seconds).count() / 1'000'000);

    // Timed here because the reply's own round-trip time has whole milliseconds only.
    const auto sent = std::chrono::steady_clock::now();
    const DWORD replies = ::IcmpSendEcho2(handle_.get(), /* event */ nullptr, /* apc routine */ nullptr,
                                          /* apc context */ nullptr, ip_addr(destination), payload, kPayloadBytes,
                                          &options, reply, kReplyBytes, timeout_ms);
    const auto returned = std::chrono::steady_clock::now();

    EchoResult result;
    if (replies == 0) return result;
    ICMP_ECHO_REPLY first;
    std::memcpy(&first, reply, sizeof(first));
    result.kind = echo_kind(first.Status);
    // A lost echo carries no time or sender, so callers must look at kind first.
    if (result.kind == EchoKind::Lost) return result;
    result.rtt_ms = static_cast<float>(std::chrono::duration<double>(returned - sent).count() * 1000.0);
    // For an expired echo this is the router that dropped it, which trace_isp_hop compares with
    // the gateway.
    std::memcpy(result.from.octets.data(), &first.Address, 4);
    return result;
  }

private:
  IcmpHandle handle_;
};

}  // namespace

std::unique_ptr<IcmpChannel> open_windows_icmp() {
  IcmpHandle handle(::IcmpCreateFile());
  if (!handle) return nullptr;
  return std::make_unique<WindowsIcmpChannel>(std::move(handle));
}

}  // namespace kc::netdiag
