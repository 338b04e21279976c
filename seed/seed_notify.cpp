// The seed notify callback and the seed HOB.
#include "../include/debug_print.h"
#include "../include/mem.h"
#include "../platform/pei_services.h"
#include "../policy/module_guids.h"
#include "bios_seed.h"

constexpr EFI_PEI_NOTIFY_DESCRIPTOR BiosSeedNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gMasterBootModePpiGuid,
    BiosSeedNotifyCallback};

namespace {
constexpr UINTN kGuidHalfSize = 8;
constexpr UINTN kClearedArgument = 0;

// The HECI PPI may return with seed bytes in the argument registers, and a
// variadic callee stores every argument register in its own frame: the
// failure report passes zero in each one its format does not use. Those are
// arguments 3 and 4 (R8, R9) in the Microsoft x64 convention of the image,
// 3 to 6 (RDX, RCX, R8, R9) in the System V convention of host builds.
void ReportSeedRequestFailure() {
  constexpr const CHAR8* kText = "Seed request is failed. \n";
#if defined(_WIN64)
  DebugPrint(DEBUG_ERROR, kText, kClearedArgument, kClearedArgument);
#else
  DebugPrint(DEBUG_ERROR, kText, kClearedArgument, kClearedArgument, kClearedArgument, kClearedArgument);
#endif
}
}  // namespace

void BuildBiosSeedHob(const BIOS_SEED_HOB_DATA* Record) {
  void* Hob = nullptr;
  if (EFI_ERROR(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, kBiosSeedHobLength, &Hob)) || Hob == nullptr) return;
  auto* GuidHob = static_cast<EFI_HOB_GUID_TYPE*>(Hob);
  UINT8* Name = reinterpret_cast<UINT8*>(&GuidHob->Name);
  const UINT8* SeedName = reinterpret_cast<const UINT8*>(&gBiosSeedHobGuid);
  WriteUnaligned64(Name, ReadUnaligned64(SeedName));
  WriteUnaligned64(Name + kGuidHalfSize, ReadUnaligned64(SeedName + kGuidHalfSize));
  CopyMem(GuidHob + 1, Record, sizeof(*Record));
}

EFI_STATUS EFIAPI BiosSeedNotifyCallback(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  BIOS_SEED_REQUEST_DATA Request;
  // Aligned so that the SeedWord place can take the 32-bit output.
  alignas(sizeof(UINT32)) BIOS_SEED_HOB_DATA Record;
  ZeroMem(&Request, sizeof(Request));
  ZeroMem(&Record, sizeof(Record));
  Request.RequestByte0 = kSeedRequestByteValue;
  Request.RequestByte1 = kSeedRequestByteValue;
  Request.RequestFlags[0] = kSeedRequestFlagsLow;

  const EFI_STATUS Status =
      PeiHeciGetBiosSeed(&Request, reinterpret_cast<UINT32*>(Record.SeedWord), Record.SeedBytes6, Record.SeedBytes64);
  if (EFI_ERROR(Status)) {
    ReportSeedRequestFailure();
    return Status;
  }
  BuildBiosSeedHob(&Record);
  ZeroMem(&Request, sizeof(Request));
  ZeroMem(&Record, sizeof(Record));
  return EFI_SUCCESS;
}
