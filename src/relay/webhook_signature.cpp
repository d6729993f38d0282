/*
 * Computes the HMAC-SHA256 of a webhook body as hex text and compares a received signature with
 * it. The libcrypto functions come from a table filled at run time, and the public functions fetch
 * that table through loadCrypto() before they do anything else. Loading happens once per process,
 * so an early loadWebhookCrypto() spares the later calls the work. A failed load or a failed
 * digest comes back as an error, which is distinct from a signature that does not match.
 */
#include "relay/webhook_signature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "platform/dynamic_library.hpp"

namespace kelbo::relay {
namespace {

constexpr const char* kCryptoLibraryName = KELBO_CRYPTO_LIBRARY_NAME;  // chosen by the build

// The libcrypto functions a signature check needs, resolved at run time.
struct CryptoLibrary {
  decltype(&::EVP_Q_mac) mac;
  decltype(&::CRYPTO_memcmp) memcmp;
};

// The pointers start as null and are handed on only if both lookups succeed, so a caller holding a
// CryptoLibrary can call either one without a check.
Result<CryptoLibrary> resolveAll(const platform::DynamicLibrary& library) {
  CryptoLibrary crypto{};
  KELBO_TRY(platform::DynamicLibrary::allResolved(
      {library.resolve("EVP_Q_mac", crypto.mac), library.resolve("CRYPTO_memcmp", crypto.memcmp)}));
  return crypto;
}

Result<CryptoLibrary> loadOnce() {
  return platform::DynamicLibrary::loadForProcess(kCryptoLibraryName, &resolveAll);
}

Result<const CryptoLibrary*> loadCrypto() {
  return platform::loadOncePerProcess(&loadOnce, "libcrypto unavailable");
}

// Each byte gives two digits, high half first: 0xA5 becomes "a5".
std::string lowerHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4U];
    text += kDigits[bytes[i] & 0x0FU];
  }
  return text;
}

Result<std::string> signWith(const CryptoLibrary& crypto, std::string_view secret,
                             std::string_view body) {
  // The buffer has room for the largest digest libcrypto produces; HMAC-SHA256 fills 32 bytes of
  // it. Only the `length` bytes reported back are turned into text, which gives 64 characters.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  std::size_t length = 0;
  if (crypto.mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                 reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest.data(),
                 digest.size(), &length) == nullptr) {
    return Error("computing HMAC-SHA256 failed");
  }
  return lowerHex(digest.data(), length);
}

}  // namespace

Status loadWebhookCrypto() {
  KELBO_TRY(loadCrypto());
  return success();
}

Result<std::string> webhookSignature(std::string_view secret, std::string_view body) {
  KELBO_TRY_ASSIGN(const CryptoLibrary* crypto, loadCrypto());
  return signWith(*crypto, secret, body);
}

Result<bool> signatureMatches(std::string_view secret, std::string_view body,
                              std::string_view signature) {
  KELBO_TRY_ASSIGN(const CryptoLibrary* crypto, loadCrypto());
  KELBO_TRY_ASSIGN(const std::string expected, signWith(*crypto, secret, body));
  // The length of a digest is no secret; only its bytes are compared in constant time.
  if (signature.size() != expected.size()) return false;
  // Equal sizes, checked above, keep this read of expected.size() bytes within both buffers. The
  // hex text itself is compared, so a signature in upper-case digits does not match.
  return crypto->memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

}  // namespace kelbo::relay
