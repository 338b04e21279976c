// PI (Platform Initialization) interfaces that the module and the simulated
// platform speak: the PEI services table, PPI and notify descriptors, HOBs and
// the PPIs of other modules. All members are EFIAPI (Microsoft x64).
#ifndef PEIM_PLATFORM_PI_H_
#define PEIM_PLATFORM_PI_H_

#include "../include/efi_types.h"

// Fixes the binary layout of the tables, descriptors and HOBs shared with the PEI Foundation and
// other modules. Services and PPIs are reached through function pointers at set offsets, so the
// order and width of members are part of the interface. The static asserts stop the build when a
// checked size or offset moves. These forward declarations let the function types name structures
// that are defined further down.
struct EFI_PEI_SERVICES;
struct EFI_PEI_PPI_DESCRIPTOR;
struct EFI_PEI_NOTIFY_DESCRIPTOR;
typedef void* EFI_PEI_FILE_HANDLE;

// ---- Descriptor flags ----
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// Mask of the callback and dispatch bits, 0x20 | 0x40; a nonzero AND with Flags means a notify
// descriptor.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
// Descriptor lists carry no count, so the last entry must have this bit or a walker runs past the
// end.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// Three 8-byte members without padding; list entries follow each other at this 24-byte stride.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  void* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24, "PPI descriptor is 24 bytes");

// PeiServices is not const here, unlike in the service types below, so a notify function needs a
// cast to pass it on to a service.
typedef EFI_STATUS(EFIAPI* EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi);

// Has the same shape as the PPI descriptor, so Flags must be checked before the third member is
// used as a function or as an interface.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "notify descriptor is 24 bytes");

// ---- PEI services table ----
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;  // "PEI SERV"

// 8 + 4 * 4 = 24 bytes, which puts the first service at 0x18.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "table header is 24 bytes");

typedef EFI_STATUS(EFIAPI* EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
typedef EFI_STATUS(EFIAPI* EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
// Instance counts from 0 among PPIs with the same GUID.
typedef EFI_STATUS(EFIAPI* EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi);
typedef EFI_STATUS(EFIAPI* EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
// Length includes the HOB header, and its 16 bits limit the size of a single HOB.
typedef EFI_STATUS(EFIAPI* EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                                               void** Hob);
// Members the module never calls; the simulator serves them as "unsupported".
typedef EFI_STATUS(EFIAPI* EFI_PEI_UNUSED_SERVICE)(const EFI_PEI_SERVICES** PeiServices, ...);

// A service's offset is 0x18 plus 8 times its position: CreateHob is at position 7, so 0x18 + 0x38
// = 0x50. Services that are not called stay as untyped pointers to hold their places, and cannot
// be called without a cast.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  void* GetBootMode;
  void* SetBootMode;
  void* GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  void* FfsFindNextVolume;
  void* FfsFindNextFile;
  void* FfsFindSectionData;
  void* InstallPeiMemory;
  void* AllocatePages;
  void* AllocatePool;
  void* CopyMem;
  void* SetMem;
  void* ReportStatusCode;
  void* ResetSystem;
  void* CpuIo;
  void* PciCfg;
  void* FfsFindFileByName;
  void* FfsGetFileInfo;
  void* FfsGetVolumeInfo;
  void* RegisterForShadow;
  void* FindSectionData3;
  void* FfsGetFileInfo2;
  void* ResetSystem2;
  void* FreePages;
};
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18, "InstallPpi at 0x18");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x28, "LocatePpi at 0x28");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, NotifyPpi) == 0x30, "NotifyPpi at 0x30");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob) == 0x50, "CreateHob at 0x50");
// Catches an added or removed member, but not two untyped members that trade places.
static_assert(sizeof(EFI_PEI_SERVICES) == 0x18 + 28 * 8, "services table has 28 members");

// ---- HOBs ----
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;
// HOBs start on 8-byte boundaries, so a length of 29 takes up 32 bytes.
constexpr UINT16 kHobAlignment = 8;

// HobLength counts this header too; adding it to the HOB's address gives the next HOB, up to the
// end-of-list type.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");

// The payload starts right after this structure, so a HobLength of 40 leaves 40 - 24 = 16 bytes,
// including any alignment padding.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");

// The two 32-bit fields fill one 8-byte unit, so the five addresses stay aligned without padding:
// 8 + 8 + 40 = 56.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  UINT64 EfiMemoryTop;
  UINT64 EfiMemoryBottom;
  UINT64 EfiFreeMemoryTop;
  UINT64 EfiFreeMemoryBottom;
  UINT64 EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB is 56 bytes");

// ---- PPIs of other modules ----
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
// DataSize holds the buffer size on entry and the variable's size on return; a buffer that is too
// small gives EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                  const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                                  UINT32* Attributes, UINTN* DataSize, void* Data);
// VariableNameSize is in bytes, not in CHAR16 units. The name and GUID are both input and output:
// the previous variable goes in and the next comes out.
typedef EFI_STATUS(EFIAPI* EFI_PEI_GET_NEXT_VARIABLE_NAME2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                            UINTN* VariableNameSize, CHAR16* VariableName,
                                                            EFI_GUID* VariableGuid);
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};

// Dynamic-PCD PPI: a table of members without an interface argument. The
// module uses Get8 (index 1) and Set8 (index 15).
typedef UINT8(EFIAPI* PCD_PPI_GET8)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI* PCD_PPI_SET8)(UINTN TokenNumber, UINT8 Value);
constexpr UINTN kPcdPpiGet8Index = 1;
constexpr UINTN kPcdPpiSet8Index = 15;
constexpr UINTN kPcdPpiMemberCount = 16;
// Members are untyped, so a caller must cast each entry to the matching function type; a wrong
// index or type still compiles. The array ends at Set8, the highest index in use.
struct PCD_PPI {
  void* Members[kPcdPpiMemberCount];
};

// HECI control PPI: the module uses only its first member.
struct HECI_CONTROL_PPI;
// After the first four arguments the rest go on the stack by position, so none may be dropped or
// reordered, even those named only by number. RequestLength is passed by value, ResponseLength by
// pointer.
typedef EFI_STATUS(EFIAPI* HECI_SEND_WITH_ACK)(HECI_CONTROL_PPI* This, UINTN Arg2, UINTN Arg3, UINTN Arg4, UINT8 Arg5,
                                               UINT8 Arg6, UINT8 Arg7, void* RequestMessage, UINT32 RequestLength,
                                               void* ResponseBuffer, UINT32* ResponseLength, UINT64 Arg12,
                                               UINT64 Arg13);
// Use it through a pointer to the provider's instance; its size here covers just the one declared
// member.
struct HECI_CONTROL_PPI {
  HECI_SEND_WITH_ACK SendWithAck;
};

#endif  // PEIM_PLATFORM_PI_H_
