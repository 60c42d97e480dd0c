/*
 * Checks the hashing and random text that sign-in relies on. SHA-256 and the PKCE challenge are
 * compared with published vectors, random text by its length, alphabet and lack of repeats, and a
 * missing hash function must surface as an error.
 */
#include "kc/auth/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

// The challenge is the SHA-256 of the verifier's ASCII text in unpadded base64url, so 32 digest
// bytes give 43 characters.
TEST(CryptoTest, PkceChallengeOfRfc7636AppendixB) {
  const auto challenge = kc::auth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_TRUE(challenge.has_value()) << challenge.error().text();
  EXPECT_EQ(*challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CryptoTest, Sha256Vectors) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto digest = kc::auth::sha256(c.input);
    ASSERT_TRUE(digest.has_value());
    std::string hex;
    // The width of two keeps leading zeros: the byte 0x01 in the digest of "abc" must print as 01.
    for (const auto byte : *digest) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, c.hex);
  }
}

TEST(CryptoTest, MissingHashFunctionIsAnError) {
  const auto digest = kc::auth::sha256("abc", nullptr);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().operation(), "BCryptHash");
  // 0x78 is 120, ERROR_CALL_NOT_IMPLEMENTED, in HRESULT form.
  EXPECT_EQ(static_cast<std::uint32_t>(digest.error().code()), 0x80070078u);
  const auto challenge = kc::auth::pkce_challenge("verifier", nullptr);
  ASSERT_FALSE(challenge.has_value());
  EXPECT_EQ(challenge.error().kind(), kc::auth::AuthError::Kind::System);
}

TEST(CryptoTest, RandomBytesAreUnpaddedUrlSafeText) {
  const struct {
    std::size_t bytes;
    std::size_t characters;
  } cases[] = {{32, 43}, {16, 22}, {1, 2}, {2, 3}, {3, 4}, {0, 0}};
  // Three bytes make four characters, and a rest of one or two bytes makes two or three. So 16
  // bytes give 5 * 4 + 2 = 22.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto text = kc::auth::random_bytes(c.bytes);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), c.characters);
    EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  // The set drops duplicates, so 16 entries mean 16 different draws; a chance repeat among 128-bit
  // values is negligible.
  std::set<std::string> drawn;
  for (int k = 0; k < 16; ++k) drawn.insert(kc::auth::random_bytes(16).value());
  EXPECT_EQ(drawn.size(), 16u);
}

}  // namespace
