// Statistics of a latency history and the findings drawn from the measurements.
//
// Pure functions, callable from any thread; the caller owns what it passes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/netdiag/net_diag.hpp"

namespace kc::netdiag {

inline constexpr std::size_t kSampleHistoryLength = 60;
// Targets with fewer probes than this give no latency or loss findings.
inline constexpr std::uint32_t kMinSamplesForFindings = 30;

ipc::TargetStats target_stats(ipc::TargetRole role, const Ipv4& address, const History& history);

void sort_latencies(std::vector<float>& values);
// Stable, most severe first.
void sort_findings(std::vector<ipc::Finding>& findings);

// The findings in the order of the rules (before sorting), for the targets of
// one sample. current_year and current_month are the UTC date now.
std::vector<ipc::Finding> evaluate_findings(const NetData& data, std::span<const ipc::TargetStats> targets,
                                            std::int64_t current_year, std::int64_t current_month);

}  // namespace kc::netdiag
