// The build's settings of the account code, fixed when the build is
// configured (KC_ACCOUNT_SERVICE_URL, KC_DISCORD_CLIENT_ID,
// KC_DISCORD_AUTHORIZE_URL), which checks their form. There is no client
// secret: the sign-in proves itself with PKCE alone.
#pragma once

#include <string_view>

namespace kc::auth {

// The HTTPS origin of the online account service, without a trailing slash.
[[nodiscard]] std::string_view account_service_url();
// The Discord application's client identifier.
[[nodiscard]] std::string_view discord_client_id();
// Discord's OAuth2 authorization endpoint.
[[nodiscard]] std::string_view discord_authorize_url();

}  // namespace kc::auth
