/*
 * Turns the build setting into the target address at compile time, so a missing or malformed value
 * stops the build.
 */
#include "kc/netdiag/internet_target.hpp"

#ifndef KC_INTERNET_TARGET
#error "KC_INTERNET_TARGET must name the internet target's IPv4 address"
#endif

namespace kc::netdiag {
namespace {

constexpr auto kParsed = parse_ipv4(KC_INTERNET_TARGET);
static_assert(kParsed.has_value(), "KC_INTERNET_TARGET is not a dotted-decimal IPv4 address");

}  // namespace

const Ipv4 INTERNET_TARGET = *kParsed;

}  // namespace kc::netdiag
