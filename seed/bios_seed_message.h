// Wire layouts of the BIOS-seed exchange with the CSME and of the seed record
// published in the seed HOB. All multi-byte fields are little-endian.
#ifndef PEIM_SEED_BIOS_SEED_MESSAGE_H_
#define PEIM_SEED_BIOS_SEED_MESSAGE_H_

#include "../include/efi_types.h"

// Message header word, by bits: 0-7 group, 8-14 command, 15 response flag,
// 16-23 unused, 24-31 result.
constexpr UINT32 kSeedHeaderGroupMask = 0x000000FF;
constexpr UINT32 kSeedHeaderCommandMask = 0x00007F00;
constexpr UINT32 kSeedHeaderResponseFlag = 0x00008000;
constexpr UINT32 kSeedHeaderResultMask = 0xFF000000;
constexpr UINT32 kSeedGroup = 0xF0;
constexpr UINT32 kSeedCommand = 0x23;
constexpr UINT32 kSeedCommandShift = 8;
constexpr UINT32 kSeedRequestHeader = (kSeedCommand << kSeedCommandShift) | kSeedGroup;  // 0x000023F0
constexpr UINT32 kSeedRequestHeaderLowMask = 0x00007FFF;

constexpr UINTN kSeedRequestDataSize = 54;
constexpr UINTN kSeedMessageSize = 78;
constexpr UINT32 kSeedRequestSendLength = 59;
constexpr UINTN kSeedWordSize = 4;
constexpr UINTN kSeedBytes6Size = 6;
constexpr UINTN kSeedBytes64Size = 64;

// The request block built by the notify callback; its meaning is the CSME's.
// Every field is a byte array, so the layouts have no padding and no alignment.
struct BIOS_SEED_REQUEST_DATA {
  UINT8 RequestByte0;     // 0x01
  UINT8 RequestByte1;     // 0x01
  UINT8 RequestFlags[4];  // 32-bit field: low 8 bits 0x4F, others 0
  UINT8 Reserved[48];     // 0
};
static_assert(sizeof(BIOS_SEED_REQUEST_DATA) == kSeedRequestDataSize, "request block is 54 bytes");
static_assert(__builtin_offsetof(BIOS_SEED_REQUEST_DATA, RequestFlags) == 2, "request flags at offset 2");

constexpr UINT8 kSeedRequestByteValue = 0x01;
constexpr UINT8 kSeedRequestFlagsLow = 0x4F;

// Request view of the message: the first 59 bytes are sent.
struct BIOS_SEED_REQUEST_VIEW {
  UINT8 Request[kSeedRequestDataSize];  // offsets 4..57
  UINT8 Terminator;                     // offset 58, 0
  UINT8 Unsent[19];                     // offsets 59..77, 0
};

// Response view of the message: the payload is seed material.
struct BIOS_SEED_RESPONSE_VIEW {
  UINT8 SeedWord[4];                    // offset 4
  UINT8 SeedBytes6[kSeedBytes6Size];    // offset 8
  UINT8 SeedBytes64[kSeedBytes64Size];  // offset 14
};

// One 78-byte buffer, used for the request and then, in place, the response.
struct BIOS_SEED_MESSAGE {
  UINT8 Header[4];
  union {
    BIOS_SEED_REQUEST_VIEW AsRequest;
    BIOS_SEED_RESPONSE_VIEW AsResponse;
  } Body;
};
static_assert(sizeof(BIOS_SEED_MESSAGE) == kSeedMessageSize, "seed message is 78 bytes");
static_assert(__builtin_offsetof(BIOS_SEED_MESSAGE, Body) == 4, "body follows the header");
static_assert(sizeof(BIOS_SEED_REQUEST_VIEW) == kSeedMessageSize - 4, "request view fills the body");
static_assert(sizeof(BIOS_SEED_RESPONSE_VIEW) == kSeedMessageSize - 4, "response view fills the body");

// The seed record: the response layout with the header's place left zero.
struct BIOS_SEED_HOB_DATA {
  UINT8 Reserved[4];                    // offset 0, never written
  UINT8 SeedWord[4];                    // offset 4
  UINT8 SeedBytes6[kSeedBytes6Size];    // offset 8
  UINT8 SeedBytes64[kSeedBytes64Size];  // offset 14
};
static_assert(sizeof(BIOS_SEED_HOB_DATA) == kSeedMessageSize, "seed record is 78 bytes");
static_assert(__builtin_offsetof(BIOS_SEED_HOB_DATA, SeedWord) == 4, "SeedWord at 4");
static_assert(__builtin_offsetof(BIOS_SEED_HOB_DATA, SeedBytes6) == 8, "SeedBytes6 at 8");
static_assert(__builtin_offsetof(BIOS_SEED_HOB_DATA, SeedBytes64) == 14, "SeedBytes64 at 14");

#endif  // PEIM_SEED_BIOS_SEED_MESSAGE_H_
