// Base types of the module: fixed-width integers, status codes, GUIDs and the
// calling convention shared with the PEI Foundation.
#ifndef PEIM_INCLUDE_EFI_TYPES_H_
#define PEIM_INCLUDE_EFI_TYPES_H_

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef UINT8 BOOLEAN;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Every service, PPI member and notify function uses the Microsoft x64
// convention, also when the module runs on a Linux host.
#define EFIAPI __attribute__((ms_abi))

typedef UINT64 EFI_STATUS;

constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ULL;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = kEfiErrorBit | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = kEfiErrorBit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = kEfiErrorBit | 3;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = kEfiErrorBit | 5;
constexpr EFI_STATUS EFI_DEVICE_ERROR = kEfiErrorBit | 7;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = kEfiErrorBit | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = kEfiErrorBit | 14;
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

// An error is any status with bit 63 set; warnings count as success.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & kEfiErrorBit) != 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

constexpr bool GuidEquals(const EFI_GUID& A, const EFI_GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) return false;
  }
  return true;
}

#endif  // PEIM_INCLUDE_EFI_TYPES_H_
