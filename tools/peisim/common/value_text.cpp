/*
 * Converts between text and the numbers, byte strings, GUIDs, status codes and UCS-2 names the
 * tool handles. The number parsers all end in ParseDigits, which accepts a text whole or not at
 * all, so the callers above it only deal with prefixes, signs and separators. Bad text is reported
 * as an empty optional or false, leaving the wording of the error to the caller. Status codes go
 * through one table in both directions, with plain numbers as the fallback each way.
 */
#include "tools/peisim/common/value_text.h"

#include "sim/sim_text.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace peim::peisim {
namespace {

constexpr int kHexRadix = 16;
constexpr int kDecimalRadix = 10;

struct StatusEntry {
  EFI_STATUS Code;
  const char* Name;
};

// Searched by name and by code, so both must stay unique for a status to survive the round trip.
// Error codes 29 and 30 have no entry and are therefore shown in hex.
constexpr StatusEntry kStatusNames[] = {
    {0, "EFI_SUCCESS"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
    {6, "EFI_WARN_FILE_SYSTEM"},
    {7, "EFI_WARN_RESET_REQUIRED"},
    {kEfiErrorBit | 1, "EFI_LOAD_ERROR"},
    {kEfiErrorBit | 2, "EFI_INVALID_PARAMETER"},
    {kEfiErrorBit | 3, "EFI_UNSUPPORTED"},
    {kEfiErrorBit | 4, "EFI_BAD_BUFFER_SIZE"},
    {kEfiErrorBit | 5, "EFI_BUFFER_TOO_SMALL"},
    {kEfiErrorBit | 6, "EFI_NOT_READY"},
    {kEfiErrorBit | 7, "EFI_DEVICE_ERROR"},
    {kEfiErrorBit | 8, "EFI_WRITE_PROTECTED"},
    {kEfiErrorBit | 9, "EFI_OUT_OF_RESOURCES"},
    {kEfiErrorBit | 10, "EFI_VOLUME_CORRUPTED"},
    {kEfiErrorBit | 11, "EFI_VOLUME_FULL"},
    {kEfiErrorBit | 12, "EFI_NO_MEDIA"},
    {kEfiErrorBit | 13, "EFI_MEDIA_CHANGED"},
    {kEfiErrorBit | 14, "EFI_NOT_FOUND"},
    {kEfiErrorBit | 15, "EFI_ACCESS_DENIED"},
    {kEfiErrorBit | 16, "EFI_NO_RESPONSE"},
    {kEfiErrorBit | 17, "EFI_NO_MAPPING"},
    {kEfiErrorBit | 18, "EFI_TIMEOUT"},
    {kEfiErrorBit | 19, "EFI_NOT_STARTED"},
    {kEfiErrorBit | 20, "EFI_ALREADY_STARTED"},
    {kEfiErrorBit | 21, "EFI_ABORTED"},
    {kEfiErrorBit | 22, "EFI_ICMP_ERROR"},
    {kEfiErrorBit | 23, "EFI_TFTP_ERROR"},
    {kEfiErrorBit | 24, "EFI_PROTOCOL_ERROR"},
    {kEfiErrorBit | 25, "EFI_INCOMPATIBLE_VERSION"},
    {kEfiErrorBit | 26, "EFI_SECURITY_VIOLATION"},
    {kEfiErrorBit | 27, "EFI_CRC_ERROR"},
    {kEfiErrorBit | 28, "EFI_END_OF_MEDIA"},
    {kEfiErrorBit | 31, "EFI_END_OF_FILE"},
    {kEfiErrorBit | 32, "EFI_INVALID_LANGUAGE"},
    {kEfiErrorBit | 33, "EFI_COMPROMISED_DATA"},
    {kEfiErrorBit | 34, "EFI_IP_ADDRESS_CONFLICT"},
    {kEfiErrorBit | 35, "EFI_HTTP_ERROR"},
};

constexpr char32_t kMaxUcs2 = 0xFFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
// The smallest character that needs 1, 2 or 3 bytes (indexed by the bytes after the lead).
constexpr char32_t kSmallestOfLength[] = {0x00, 0x80, 0x800};

}  // namespace

std::optional<uint64_t> ParseDigits(std::string_view Text, int Radix) {
  uint64_t Value = 0;
  const char* End = Text.data() + Text.size();
  const auto [Stop, Error] = std::from_chars(Text.data(), End, Value, Radix);
  // Error catches a value beyond 64 bits or a text without a leading digit; Stop catches
  // leftovers, as in "12a", where parsing ends at the a.
  if (Text.empty() || Error != std::errc() || Stop != End) return std::nullopt;
  return Value;
}

std::string_view WithoutByteOrderMark(std::string_view Text) {
  constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
  // substr clamps to the length of Text, so a text shorter than the mark simply compares unequal.
  if (Text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) Text.remove_prefix(kUtf8ByteOrderMark.size());
  return Text;
}

std::optional<uint64_t> ParseUnsigned(std::string_view Text) {
  // A bare "0x" fails the size test, goes to the decimal branch and is refused at the x. A leading
  // zero does not mean octal: "010" is ten.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    return ParseDigits(Text.substr(2), kHexRadix);
  }
  return ParseDigits(Text, kDecimalRadix);
}

// The sign comes off first, so "-0x10" is -16. A second sign is refused, because from_chars takes
// no minus for an unsigned type.
std::optional<int64_t> ParseSigned(std::string_view Text) {
  bool Negative = !Text.empty() && Text[0] == '-';
  if (Negative) Text.remove_prefix(1);
  auto Magnitude = ParseUnsigned(Text);
  if (!Magnitude) return std::nullopt;
  constexpr uint64_t kMostNegative = uint64_t{1} << 63;
  // A negative magnitude may reach 2^63, one more than the largest positive int64_t. Without a
  // minus the full 64 bits are let through, so "18446744073709551615" comes out as -1.
  if (Negative && *Magnitude > kMostNegative) return std::nullopt;
  // Negating in unsigned arithmetic avoids signed overflow: 2^63 maps to itself, which is the bit
  // pattern of the smallest int64_t.
  uint64_t Bits = Negative ? (~*Magnitude + 1) : *Magnitude;
  return static_cast<int64_t>(Bits);
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view Text) {
  std::vector<uint8_t> Bytes;
  size_t I = 0;
  // One test for separators, so that every token holds at least one character.
  auto IsSeparator = [](char C) { return std::isspace(static_cast<unsigned char>(C)) != 0 || C == ','; };
  while (I < Text.size()) {
    if (IsSeparator(Text[I])) {
      ++I;
      continue;
    }
    size_t End = I;
    while (End < Text.size() && !IsSeparator(Text[End])) ++End;
    std::string_view Token = Text.substr(I, End - I);
    // The prefix is dropped once per token, so "0x0A1B" is two bytes. A lone "0x" keeps its x and
    // fails as a digit pair below.
    if (Token.size() > 2 && Token[0] == '0' && (Token[1] == 'x' || Token[1] == 'X')) Token.remove_prefix(2);
    // An odd count is refused rather than padded, since "ABC" could mean 0A BC or AB 0C.
    if (Token.size() % 2 != 0) return std::nullopt;
    for (size_t K = 0; K < Token.size(); K += 2) {
      // ParseDigits must use up both characters, so "1g" is refused instead of read as 1.
      auto Byte = ParseDigits(Token.substr(K, 2), kHexRadix);
      if (!Byte) return std::nullopt;
      Bytes.push_back(static_cast<uint8_t>(*Byte));
    }
    I = End;
  }
  return Bytes;
}

std::string HexByteString(std::span<const uint8_t> Bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string Text;
  for (const uint8_t Byte : Bytes) {
    // High half first: 0x1B gives '1', then 'B'.
    Text += kDigits[Byte >> 4];
    Text += kDigits[Byte & 0xF];
  }
  return Text;
}

std::string HexBytesText(std::span<const uint8_t> Bytes) {
  std::string Text;
  char Pair[4];
  for (size_t I = 0; I < Bytes.size(); ++I) {
    std::snprintf(Pair, sizeof(Pair), "%02X", Bytes[I]);
    // The blank goes before every byte but the first, so the text has none at either end.
    if (I != 0) Text += ' ';
    Text += Pair;
  }
  return Text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view Text) { return sim::ParseGuid(Text); }

std::string GuidText(const EFI_GUID& Guid) { return sim::FormatGuid(Guid); }

std::string GuidTextLower(const EFI_GUID& Guid) {
  std::string Text = GuidText(Guid);
  // tolower is undefined for negative values other than EOF, which a plain char can hold; hence
  // the cast to unsigned char.
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

std::vector<uint8_t> GuidBytes(const EFI_GUID& Guid) {
  std::vector<uint8_t> Bytes;
  // Data1, Data2 and Data3 go out low byte first, so a Data1 of 0x12345678 gives 78 56 34 12;
  // Data4 is already a byte array and keeps its order.
  for (int I = 0; I < 4; ++I) Bytes.push_back(static_cast<uint8_t>(Guid.Data1 >> (8 * I)));
  for (int I = 0; I < 2; ++I) Bytes.push_back(static_cast<uint8_t>(Guid.Data2 >> (8 * I)));
  for (int I = 0; I < 2; ++I) Bytes.push_back(static_cast<uint8_t>(Guid.Data3 >> (8 * I)));
  for (uint8_t B : Guid.Data4) Bytes.push_back(B);
  return Bytes;
}

// Names must match exactly, case included. A number is taken as it stands: "14" is the plain value
// 14, not EFI_NOT_FOUND, which also has the error bit.
std::optional<EFI_STATUS> ParseStatus(std::string_view Text) {
  for (const auto& Entry : kStatusNames) {
    if (Text == Entry.Name) return Entry.Code;
  }
  return ParseUnsigned(Text);
}

std::string StatusName(EFI_STATUS Status) {
  for (const auto& Entry : kStatusNames) {
    if (Entry.Code == Status) return Entry.Name;
  }
  return Hex(Status, 16);
}

// Digits is a minimum that pads with zeros: Hex(5) is "0x05" and Hex(0x1234) is "0x1234". The
// buffer holds 23 characters, so a width above 21 would be cut.
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// Out is cleared first and filled as the text is read, so after false it holds the characters
// before the bad one; use it only after true.
bool Utf8ToUcs2(const std::string& Text, std::u16string& Out) {
  Out.clear();
  for (size_t I = 0; I < Text.size();) {
    auto Lead = static_cast<unsigned char>(Text[I]);
    size_t Extra = 0;
    char32_t Code = Lead;
    if (Lead >= 0xC0 && Lead < 0xE0) {
      Extra = 1;
      Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead < 0xF0) {
      Extra = 2;
      Code = Lead & 0x0F;
    } else if (Lead >= 0x80) {
      return false;  // a continuation byte, or a character beyond the basic plane
    }
    // The last byte of the sequence is at I + Extra, so this test keeps the loop below inside
    // Text.
    if (I + Extra >= Text.size() && Extra > 0) return false;  // sequence cut short
    for (size_t K = 1; K <= Extra; ++K) {
      auto Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next >> 6) != 0x2) return false;
      // Each following byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC, the euro sign.
      Code = (Code << 6) | (Next & 0x3F);
    }
    // The shortest form only (an overlong one hides a character behind
    // another spelling), and no UTF-16 surrogate, which is no character.
    if (Code > kMaxUcs2 || Code == 0 || Code < kSmallestOfLength[Extra]) return false;
    if (Code >= kFirstSurrogate && Code <= kLastSurrogate) return false;
    Out.push_back(static_cast<char16_t>(Code));
    I += Extra + 1;
  }
  return true;
}

}  // namespace peim::peisim
