/*
 * Returns the service address, client id and authorize address that macros set at compile time.
 */
#include "kc/auth/settings.hpp"

namespace kc::auth {

std::string_view account_service_url() { return KC_ACCOUNT_SERVICE_URL; }
std::string_view discord_client_id() { return KC_DISCORD_CLIENT_ID; }
std::string_view discord_authorize_url() { return KC_DISCORD_AUTHORIZE_URL; }

}  // namespace kc::auth
