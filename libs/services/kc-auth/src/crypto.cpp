#include "kc/auth/crypto.hpp"

#include <bcrypt.h>

#include <vector>

#include "kc/auth/encoding.hpp"
#include "kc/sys/library.hpp"

namespace kc::auth {
namespace {

// The SHA-256 pseudo-handle, which MinGW's headers do not name.
void* const kSha256Algorithm = reinterpret_cast<void*>(0x41);
constexpr std::uint32_t kNtStatusBit = 0x10000000;

bool nt_success(LONG status) { return status >= 0; }

}  // namespace

std::expected<std::string, AuthError> random_bytes(std::size_t n) {
  // The generator refuses an empty buffer.
  if (n == 0) return std::string();
  // Looked up when first needed, as the hash is: imported, the library (and
  // under Wine the TLS stack it loads) would be loaded at every start of the
  // interface for a sign-in that most runs never begin.
  static const auto generate = sys::system_function<decltype(&::BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
  if (generate == nullptr) return std::unexpected(AuthError::random("unexpected situation"));
  std::vector<std::uint8_t> bytes(n, 0);
  const NTSTATUS status = generate(/* algorithm */ nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!nt_success(status)) return std::unexpected(AuthError::random("unexpected situation"));
  std::string text = base64url(bytes);
  ::SecureZeroMemory(bytes.data(), bytes.size());
  return text;
}

HashFunction system_hash_function() {
  static const HashFunction resolved = sys::system_function<HashFunction>(L"bcrypt.dll", "BCryptHash");
  return resolved;
}

std::expected<Sha256, sys::SysError> sha256(std::string_view data, HashFunction hash) {
  if (hash == nullptr) return std::unexpected(sys::SysError::from_win32("BCryptHash", ERROR_CALL_NOT_IMPLEMENTED));
  Sha256 digest{};
  // BCryptHash only reads its input; the parameter is not const.
  auto* input = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
  const LONG status = hash(kSha256Algorithm, /* secret */ nullptr, 0, input, static_cast<ULONG>(data.size()),
                           digest.data(), static_cast<ULONG>(digest.size()));
  if (!nt_success(status)) {
    return std::unexpected(
        sys::SysError("BCryptHash", static_cast<std::int32_t>(static_cast<std::uint32_t>(status) | kNtStatusBit)));
  }
  return digest;
}

std::expected<std::string, AuthError> pkce_challenge(std::string_view verifier, HashFunction hash) {
  auto digest = sha256(verifier, hash);
  if (!digest) return std::unexpected(AuthError::system(std::move(digest.error())));
  return base64url(*digest);
}

}  // namespace kc::auth
