// SHA-256 through OpenSSL's EVP digest interface.
#include "tools/peisim/common/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace peim::peisim {

std::array<uint8_t, kSha256DigestSize> Sha256(std::span<const uint8_t> Data) {
  std::array<uint8_t, kSha256DigestSize> Digest{};
  unsigned int Length = 0;
  // EVP_Digest returns 1 on success; the length is compared too, so a digest that does not fill
  // the array is never returned.
  if (EVP_Digest(Data.data(), Data.size(), Digest.data(), &Length, EVP_sha256(), nullptr) != 1 ||
      Length != Digest.size()) {
    throw std::runtime_error("SHA-256 digest failed in libcrypto");
  }
  return Digest;
}

std::string Fingerprint(std::span<const uint8_t> Data) {
  const auto Digest = Sha256(Data);
  std::string Text;
  char Pair[3];
  // Each byte gives two digits, so 8 digits take the first 4 bytes: BA 78 16 BF becomes
  // "ba7816bf".
  for (size_t I = 0; I < kFingerprintDigits / 2; ++I) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Digest[I]);
    Text += Pair;
  }
  return Text;
}

}  // namespace peim::peisim
