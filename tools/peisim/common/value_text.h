// Text forms of the values that scenarios, dumps and arguments carry: numbers,
// hex byte strings, GUIDs in registry form and EFI status codes.
#ifndef PEIM_TOOLS_PEISIM_VALUE_TEXT_H_
#define PEIM_TOOLS_PEISIM_VALUE_TEXT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "include/efi_types.h"

namespace peim::peisim {

// The whole of Text as digits of Radix; nothing else (no sign, no space, no
// prefix), and no value beyond 64 bits.
std::optional<uint64_t> ParseDigits(std::string_view Text, int Radix);
// Text without the UTF-8 byte order mark some editors put at its start.
std::string_view WithoutByteOrderMark(std::string_view Text);
// Decimal, or hexadecimal with a 0x prefix. Nothing else, no sign.
std::optional<uint64_t> ParseUnsigned(std::string_view Text);
// As ParseUnsigned, with an optional leading '-'; the result wraps to 64 bits
// as two's complement ("-1" is all ones), "-9223372036854775808" included.
std::optional<int64_t> ParseSigned(std::string_view Text);

// Hex bytes: tokens of hex-digit pairs ("0A 1b", "0a1b", "0x0A,0x1B"),
// separated by blanks or commas. Empty text gives no bytes.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view Text);
// "0A 1B 2C", upper case, one blank between bytes.
std::string HexBytesText(std::span<const uint8_t> Bytes);
// "0A1B2C", upper case: a byte sequence as the JSON documents carry it.
std::string HexByteString(std::span<const uint8_t> Bytes);

// Registry form 8-4-4-4-12, digits of either case.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);
// Registry form, upper case (as the module's "%g" renders it).
std::string GuidText(const EFI_GUID& Guid);
// Lower-case registry form, as efivarfs names its files.
std::string GuidTextLower(const EFI_GUID& Guid);
// The 16 bytes of the structure, in memory order.
std::vector<uint8_t> GuidBytes(const EFI_GUID& Guid);

// An EFI status by name ("EFI_NOT_FOUND", "EFI_WARN_STALE_DATA") or number.
std::optional<EFI_STATUS> ParseStatus(std::string_view Text);
// "EFI_NOT_FOUND" for a known code, otherwise "0x8000000000000042".
std::string StatusName(EFI_STATUS Status);

// "0x1F" style, upper-case digits, at least Digits digits.
std::string Hex(uint64_t Value, int Digits = 2);

// UTF-8 text to UCS-2; false for a character outside the basic plane, a
// surrogate, an overlong form or other bad UTF-8.
bool Utf8ToUcs2(const std::string& Text, std::u16string& Out);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_VALUE_TEXT_H_
