// The sign-in's secrets and proofs: random tokens from the system's secure
// generator and the PKCE challenge (SHA-256, then unpadded URL-safe Base64).
//
// SHA-256 comes from BCryptHash, which older systems do not export; it is
// looked up at run time, and the hash function is a parameter so that its
// absence can be tested. Stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <windows.h>

#include "kc/auth/auth_error.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::auth {

// n bytes from the system's preferred random generator, as unpadded
// URL-safe Base64; AuthError Random when the generator fails.
[[nodiscard]] std::expected<std::string, AuthError> random_bytes(std::size_t n);

// BCryptHash's signature; the algorithm is a pseudo-handle.
using HashFunction = LONG(WINAPI*)(void* algorithm, unsigned char* secret, ULONG secret_size, unsigned char* input,
                                   ULONG input_size, unsigned char* output, ULONG output_size);
// BCryptHash of bcrypt.dll, or null where the system lacks it.
[[nodiscard]] HashFunction system_hash_function();

using Sha256 = std::array<std::uint8_t, 32>;
// Errors: "BCryptHash" with ERROR_CALL_NOT_IMPLEMENTED when `hash` is null,
// or with the failure status.
[[nodiscard]] std::expected<Sha256, sys::SysError> sha256(std::string_view data,
                                                          HashFunction hash = system_hash_function());

// The S256 challenge of a PKCE verifier; AuthError System when hashing fails.
[[nodiscard]] std::expected<std::string, AuthError> pkce_challenge(std::string_view verifier,
                                                                   HashFunction hash = system_hash_function());

}  // namespace kc::auth
