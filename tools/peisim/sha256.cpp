/*
 * Computes SHA-256 in one call over bytes already in memory, and a short hex text cut from the
 * front of the digest. The input is copied, padded to whole 64-byte blocks, and folded block by
 * block into an eight-word state that starts from fixed values; that state, written out, is the
 * digest. Nothing is kept between calls.
 */
#include "sha256.h"

#include <cstdio>
#include <vector>

namespace peim::peisim {
namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kLengthFieldSize = 8;
constexpr uint8_t kPaddingStart = 0x80;

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// N must stay within 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t Rotr(uint32_t X, int N) { return (X >> N) | (X << (32 - N)); }

// Block must have 64 readable bytes. The sums rely on uint32_t wrapping modulo 2^32.
void CompressBlock(std::array<uint32_t, 8>& State, const uint8_t* Block) {
  std::array<uint32_t, 64> W{};
  // Words are read high byte first whatever the host's byte order: 61 62 63 80 becomes 0x61626380.
  for (size_t I = 0; I < 16; ++I) {
    W[I] = (uint32_t{Block[4 * I]} << 24) | (uint32_t{Block[4 * I + 1]} << 16) | (uint32_t{Block[4 * I + 2]} << 8) |
           uint32_t{Block[4 * I + 3]};
  }
  for (size_t I = 16; I < 64; ++I) {
    uint32_t S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
    uint32_t S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  std::array<uint32_t, 8> V = State;
  for (size_t I = 0; I < 64; ++I) {
    uint32_t S1 = Rotr(V[4], 6) ^ Rotr(V[4], 11) ^ Rotr(V[4], 25);
    uint32_t Choose = (V[4] & V[5]) ^ (~V[4] & V[6]);
    uint32_t T1 = V[7] + S1 + Choose + kRoundConstants[I] + W[I];
    uint32_t S0 = Rotr(V[0], 2) ^ Rotr(V[0], 13) ^ Rotr(V[0], 22);
    uint32_t Majority = (V[0] & V[1]) ^ (V[0] & V[2]) ^ (V[1] & V[2]);
    uint32_t T2 = S0 + Majority;
    // The new array is built from the old V before it is assigned, so no word is overwritten
    // before it has moved along.
    V = {T1 + T2, V[0], V[1], V[2], V[3] + T1, V[4], V[5], V[6]};
  }
  for (size_t I = 0; I < 8; ++I) State[I] += V[I];
}

}  // namespace

std::array<uint8_t, kSha256DigestSize> Sha256(std::span<const uint8_t> Data) {
  std::vector<uint8_t> Message(Data.begin(), Data.end());
  uint64_t BitLength = static_cast<uint64_t>(Data.size()) * 8;
  // The marker is added even to empty input. Zeros then leave room for the length: 3 bytes grow to
  // 56 and, with the length, to one block of 64; 56 bytes no longer fit and grow to 120, then 128.
  Message.push_back(kPaddingStart);
  while (Message.size() % kBlockSize != kBlockSize - kLengthFieldSize) Message.push_back(0);
  for (int I = 7; I >= 0; --I) Message.push_back(static_cast<uint8_t>(BitLength >> (8 * I)));

  std::array<uint32_t, 8> State = kInitialState;
  for (size_t At = 0; At < Message.size(); At += kBlockSize) CompressBlock(State, Message.data() + At);

  std::array<uint8_t, kSha256DigestSize> Digest{};
  for (size_t I = 0; I < 8; ++I) {
    for (size_t K = 0; K < 4; ++K) Digest[4 * I + K] = static_cast<uint8_t>(State[I] >> (24 - 8 * K));
  }
  return Digest;
}

std::string Fingerprint(std::span<const uint8_t> Data) {
  auto Digest = Sha256(Data);
  std::string Text;
  char Pair[3];
  // Each digest byte gives two digits, so an odd digit count would lose its last one.
  for (size_t I = 0; I < kFingerprintDigits / 2; ++I) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Digest[I]);
    Text += Pair;
  }
  return Text;
}

}  // namespace peim::peisim
