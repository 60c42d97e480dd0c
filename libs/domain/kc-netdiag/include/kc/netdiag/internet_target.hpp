// INTERNET_TARGET: the public address probed as "the internet", whose route
// also selects the adapter that the diagnostics describe. A build setting
// (KC_INTERNET_TARGET); only production wiring passes it to NetDiag.
#pragma once

#include "kc/netdiag/address.hpp"

namespace kc::netdiag {

extern const Ipv4 INTERNET_TARGET;

}  // namespace kc::netdiag
