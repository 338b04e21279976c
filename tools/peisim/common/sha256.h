// SHA-256 (from libcrypto), used to show a short, non-reversible fingerprint of
// seed material instead of the material itself.
#ifndef PEIM_TOOLS_PEISIM_SHA256_H_
#define PEIM_TOOLS_PEISIM_SHA256_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace peim::peisim {

constexpr size_t kSha256DigestSize = 32;
constexpr size_t kFingerprintDigits = 8;

std::array<uint8_t, kSha256DigestSize> Sha256(std::span<const uint8_t> Data);

// The first kFingerprintDigits lower-case hex digits of the SHA-256 of Data.
std::string Fingerprint(std::span<const uint8_t> Data);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_SHA256_H_
