// Fuzzes the module entry and its recovery-support policy on SimPlatform with
// any MSR values, variable contents, sizes and statuses, and any of the
// platform's PPIs missing or failing. Input: a flags byte (kFlag* below), MSR
// 0xCF and MSR 0xAE (64 bits each), the PCD's value at boot, the forced
// GetVariable statuses of NvmeRecoverHii and NvmeRecoveryInfoVar, the status
// of a failing PCD write and of a failing NotifyPpi (64 bits each), the two
// variable sizes (8 bits each, modulo 41) and 40 bytes of each variable.
// Checked on every input: EFI_SUCCESS, exactly one "Set Dynamics" message,
// with a level of 0 to 3, and every message, the PCD value and the
// registration equal to the documented policy's, computed here.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/documented_values.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/host/host_machine.h"
#include "policy/recovery_policy.h"
#include "seed/bios_seed.h"
#include "sim/seed_watch.h"
#include "sim/sim_platform.h"

namespace {

// HOB memory enough for the seed HOB; the platform checks all of its free
// memory after every module run, so a small one keeps inputs fast.
const peim::sim::SimPlatformConfig kSmallHobMemory{0x1000};

using peim::fuzz::FuzzInput;
namespace documented = peim::fuzz::documented;

// The text is parsed on the first call only. The reference stays valid for the whole process, so
// the setup and the later checks can share it.
const EFI_GUID& HiiGuid() {
  static const EFI_GUID Guid = documented::GuidFromText(documented::kHiiVariableGuid);
  return Guid;
}
const EFI_GUID& InfoGuid() {
  static const EFI_GUID Guid = documented::GuidFromText(documented::kInfoVariableGuid);
  return Guid;
}
using Messages = std::vector<std::pair<uint64_t, std::string>>;

// One bit each of the first input byte. A zero byte leaves both PPIs and both variables in place
// with nothing forced to fail.
constexpr uint8_t kFlagNoVariablePpi = 1 << 0;
constexpr uint8_t kFlagNoPcdPpi = 1 << 1;
constexpr uint8_t kFlagNoHii = 1 << 2;
constexpr uint8_t kFlagNoInfo = 1 << 3;
constexpr uint8_t kFlagForceHii = 1 << 4;
constexpr uint8_t kFlagForceInfo = 1 << 5;
constexpr uint8_t kFlagFailPcdSet = 1 << 6;
constexpr uint8_t kFlagFailNotify = 1 << 7;

constexpr size_t kVariableBytes = 40;
// One more than the byte count, so that the modulo yields 0 to 40 inclusive: a size byte of 40
// stays 40, 41 becomes 0 and 255 becomes 9.
constexpr size_t kSizeSpan = kVariableBytes + 1;
// Both read sizes are below kVariableBytes, so inputs reach the too-small answer: from 25 bytes on
// for the first variable, from 17 on for the second.
constexpr size_t kHiiReadSize = 24;
constexpr size_t kInfoReadSize = 16;
constexpr size_t kOptionOffset = 2;
constexpr size_t kInfoOffset = 8;
constexpr uint32_t kVariableAttributes = 0x7;
const std::string kSetDynamicsPrefix = "Set Dynamics PcdNvmeRecoverySupported = ";

// Presence and forcing are independent: an absent variable can still have a forced status, and
// that status wins in ReadAsTheStore.
struct Variable {
  bool Present = true;
  bool Forced = false;
  EFI_STATUS ForcedStatus = EFI_SUCCESS;
  std::vector<uint8_t> Data;
};

// One decoded input. The platform setup and Expect both work from it, so the run and the
// prediction start from the same values.
struct Case {
  uint8_t Flags = 0;
  uint64_t CoreCapabilities = 0;
  uint64_t BrandIdentity = 0;
  uint8_t PcdAtBoot = 0;
  Variable Hii;
  Variable Info;
  EFI_STATUS PcdSetStatus = EFI_SUCCESS;
  EFI_STATUS NotifyStatus = EFI_SUCCESS;
};

// Uppercase without padding or leading zeros: 0 gives "0" and 0xAB gives "AB". The longest result
// is 8 digits, well inside the buffer.
std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%X", Value);
  return Text;
}

// GetVariable as the store answers it, into a buffer the policy zeroed, so
// that bytes a short variable does not supply read as zero.
EFI_STATUS ReadAsTheStore(const Variable& V, size_t ReadSize, std::vector<uint8_t>& Buffer) {
  // Zeroed before any return, so a forced status that is not an error leaves the caller with zeros
  // and not with the variable's data.
  Buffer.assign(ReadSize, 0);
  if (V.Forced) return V.ForcedStatus;
  if (!V.Present) return EFI_NOT_FOUND;
  if (V.Data.size() > ReadSize) return EFI_BUFFER_TOO_SMALL;
  std::copy(V.Data.begin(), V.Data.end(), Buffer.begin());
  return EFI_SUCCESS;
}

// The documented policy and entry: the messages, the level and whether the
// seed request gets armed, and the variables read with the buffer size passed.
struct Outcome {
  Messages Said;
  std::vector<std::pair<std::u16string_view, uint64_t>> Reads;
  uint8_t Level = 0;
  uint8_t PcdAfter = 0;
  bool Armed = false;
};

// Appends to O as it goes: a message only where one is due, and a read only when that step is
// reached. An early return therefore also predicts that the second variable is never asked for.
uint8_t LevelFromVariables(const Case& C, Outcome& O) {
  Messages& Out = O.Said;
  if (C.Flags & kFlagNoVariablePpi) {
    Out.emplace_back(documented::kErrorLevel, "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n");
    return documented::kLevelNone;
  }
  std::vector<uint8_t> Hii;
  O.Reads.emplace_back(documented::kHiiVariable, kHiiReadSize);
  const EFI_STATUS HiiStatus = ReadAsTheStore(C.Hii, kHiiReadSize, Hii);
  // Tested before EFI_ERROR, which is true for EFI_NOT_FOUND as well: a missing variable gives the
  // same level as other failures but no message.
  if (HiiStatus == EFI_NOT_FOUND) return documented::kLevelNone;
  if (EFI_ERROR(HiiStatus)) {
    Out.emplace_back(documented::kErrorLevel, "Failed to get the variable\r\n");
    return documented::kLevelNone;
  }
  // A variable of 0 to 2 bytes does not reach this offset, so it reads as zero here and ends at
  // kLevelNone.
  if (Hii[kOptionOffset] != 1) return documented::kLevelNone;
  std::vector<uint8_t> Info;
  O.Reads.emplace_back(documented::kInfoVariable, kInfoReadSize);
  // Unlike the first read, a failure here is silent and still yields the partial level, whatever
  // the error is.
  if (EFI_ERROR(ReadAsTheStore(C.Info, kInfoReadSize, Info))) return documented::kLevelPartial;
  // Assembled low byte first, and all four bytes count: 01 00 00 00 is 1 and gives the full level,
  // while 01 01 00 00 is 257 and gives the partial one.
  const uint32_t Value = static_cast<uint32_t>(Info[kInfoOffset]) | static_cast<uint32_t>(Info[kInfoOffset + 1]) << 8 |
                         static_cast<uint32_t>(Info[kInfoOffset + 2]) << 16 |
                         static_cast<uint32_t>(Info[kInfoOffset + 3]) << 24;
  return Value == 1 ? documented::kLevelFull : documented::kLevelPartial;
}

// Messages are appended in the order the module must print them, because the caller compares the
// whole list, levels and order included.
Outcome Expect(const Case& C) {
  Outcome O;
  // Only the low 32 bits are printed and tested; the upper half of the input value must have no
  // effect.
  const auto Core = static_cast<uint32_t>(C.CoreCapabilities);
  O.Said.emplace_back(documented::kInfoLevel, "Core Capabilities MSR (0xCF) value = 0x" + Hex(Core) + "\r\n");
  bool BrandAllows = true;
  if (Core & documented::kBrandIdentityPresentBit) {
    const auto Brand = static_cast<uint32_t>(C.BrandIdentity);
    O.Said.emplace_back(documented::kInfoLevel, "Brand Identity MSR (0xAE) value = 0x" + Hex(Brand) + "\r\n");
    BrandAllows = (Brand & documented::kNvmeRecoveryAllowedBit) != 0;
  } else {
    O.Said.emplace_back(documented::kInfoLevel, "Brand Identity MSR is not supported.\r\n");
  }
  // On this path no variable is read, so O.Reads stays empty and the caller then requires an empty
  // read log.
  if (!BrandAllows) {
    O.Said.emplace_back(documented::kInfoLevel,
                        "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n");
    O.Level = documented::kLevelBrandExcluded;
  } else {
    O.Level = LevelFromVariables(C, O);
  }
  const bool PcdPpi = (C.Flags & kFlagNoPcdPpi) == 0;
  const bool Written = PcdPpi && (C.Flags & kFlagFailPcdSet) == 0;
  O.PcdAfter = Written ? O.Level : C.PcdAtBoot;
  // Reports the level decided, not the one stored, so it is the same when the PCD write fails or
  // the PPI is absent.
  O.Said.emplace_back(documented::kInfoLevel, kSetDynamicsPrefix + std::to_string(O.Level) + "\r\n");
  // Arming follows the stored value. With 2 at boot, a decided level of 0 and a failing write, the
  // message says 0 but the read gives 2 and the request is armed. Without the PPI the value counts
  // as 0.
  const uint8_t ReadBack = PcdPpi ? O.PcdAfter : 0;
  O.Armed = ReadBack == 1 || ReadBack == 2;
  if (!O.Armed)
    O.Said.emplace_back(documented::kInfoLevel, "NVMe Recovery Function is not supported, skip csme seed request.\r\n");
  return O;
}

// Takes all 40 bytes whatever Size is, so the second variable's bytes start at the same input
// offset (92) for every size of the first. Size must not exceed kVariableBytes; the final resize
// then only cuts.
Variable TakeVariable(FuzzInput& Input, bool Absent, bool Forced, EFI_STATUS ForcedStatus, size_t Size) {
  Variable V;
  V.Present = !Absent;
  V.Forced = Forced;
  V.ForcedStatus = ForcedStatus;
  V.Data.resize(kVariableBytes);
  Input.Take(V.Data.data(), V.Data.size());
  V.Data.resize(Size);
  return V;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput Input(Data, Size);
  Case C;
  // The order of these calls is the input format: 52 bytes of fixed fields, then the two
  // variables. Moving one changes the meaning of every stored input.
  C.Flags = Input.TakeInteger<uint8_t>();
  C.CoreCapabilities = Input.TakeInteger<uint64_t>();
  C.BrandIdentity = Input.TakeInteger<uint64_t>();
  C.PcdAtBoot = Input.TakeInteger<uint8_t>();
  const EFI_STATUS HiiStatus = Input.TakeInteger<uint64_t>();
  const EFI_STATUS InfoStatus = Input.TakeInteger<uint64_t>();
  C.PcdSetStatus = Input.TakeInteger<uint64_t>();
  C.NotifyStatus = Input.TakeInteger<uint64_t>();
  const size_t HiiSize = Input.TakeInteger<uint8_t>() % kSizeSpan;
  const size_t InfoSize = Input.TakeInteger<uint8_t>() % kSizeSpan;
  C.Hii = TakeVariable(Input, C.Flags & kFlagNoHii, C.Flags & kFlagForceHii, HiiStatus, HiiSize);
  C.Info = TakeVariable(Input, C.Flags & kFlagNoInfo, C.Flags & kFlagForceInfo, InfoStatus, InfoSize);

  peim::sim::SimPlatform Platform(kSmallHobMemory);
  Platform.SetMsr(documented::kCoreCapabilitiesMsr, C.CoreCapabilities);
  Platform.SetMsr(documented::kBrandIdentityMsr, C.BrandIdentity);
  Platform.SetPcd8(documented::kSupportPcdToken, C.PcdAtBoot);
  if (C.Hii.Present) Platform.AddVariable(u"NvmeRecoverHii", HiiGuid(), kVariableAttributes, C.Hii.Data);
  if (C.Info.Present) {
    Platform.AddVariable(u"NvmeRecoveryInfoVar", InfoGuid(), kVariableAttributes, C.Info.Data);
  }
  if (C.Hii.Forced) Platform.ForceGetVariableStatus(u"NvmeRecoverHii", HiiGuid(), HiiStatus);
  if (C.Info.Forced) Platform.ForceGetVariableStatus(u"NvmeRecoveryInfoVar", InfoGuid(), InfoStatus);
  if (C.Flags & kFlagFailPcdSet) Platform.FailPcdSet(documented::kSupportPcdToken, C.PcdSetStatus);
  if (C.Flags & kFlagFailNotify) Platform.FailNotifyPpi(C.NotifyStatus);
  // Omissions are declared before the installs below, which run for both kinds whatever the flags
  // say.
  if (C.Flags & kFlagNoVariablePpi) Platform.OmitPpi(peim::sim::PpiKind::ReadOnlyVariable);
  if (C.Flags & kFlagNoPcdPpi) Platform.OmitPpi(peim::sim::PpiKind::DynamicPcd);
  Platform.InstallPpi(peim::sim::PpiKind::ReadOnlyVariable);
  Platform.InstallPpi(peim::sim::PpiKind::DynamicPcd);

  Messages Said;
  EFI_STATUS Result = EFI_SUCCESS;
  {
    // The observer writes into Said by reference, so Said is declared outside this block, and the
    // block ends the observation before the checks. The text is copied because the callback only
    // gets a view.
    peim::host::ScopedDebugTextObserver Observer(
        [&](uint64_t Level, std::string_view Text) { Said.emplace_back(Level, std::string(Text)); });
    Result = Platform.RunModule("NvmeRecovery", _ModuleEntryPoint);
  }

  FUZZ_REQUIRE(Result == EFI_SUCCESS);
  size_t SetDynamics = 0;
  for (const auto& [Level, Text] : Said) {
    if (Text.rfind(kSetDynamicsPrefix, 0) != 0) continue;
    ++SetDynamics;
    const std::string Value = Text.substr(kSetDynamicsPrefix.size());
    // Three characters remain after the prefix: one digit, then the line end, as in "2\r\n".
    FUZZ_REQUIRE(Level == documented::kInfoLevel && Value.size() == 3 && Value[0] >= '0' && Value[0] <= '3' &&
                 Value[1] == '\r');
  }
  FUZZ_REQUIRE(SetDynamics == 1);

  const Outcome Expected = Expect(C);
  FUZZ_REQUIRE(Said == Expected.Said);
  FUZZ_REQUIRE(Platform.Pcd8(documented::kSupportPcdToken) == Expected.PcdAfter);
  size_t Registered = 0;
  for (const auto& Event : Platform.Log().Notifications()) {
    if (Event.Kind != peim::sim::NotifyEventKind::Registered) continue;
    ++Registered;
    FUZZ_REQUIRE(GuidEquals(Event.Guid, documented::GuidFromText(documented::kMasterBootModePpiGuid)));
    FUZZ_REQUIRE(Event.Flags == documented::kNotifyFlags);
    FUZZ_REQUIRE(Event.Notify == reinterpret_cast<uintptr_t>(peim::sim::UnwrappedSeedNotify()));
  }
  // Expect does not look at kFlagFailNotify, so an armed run must log one registration even when
  // NotifyPpi is set to fail.
  FUZZ_REQUIRE(Registered == (Expected.Armed ? 1u : 0u));
  const auto& Reads = Platform.Log().Variables();
  // Equal lengths are required first, since the loop indexes both lists together.
  FUZZ_REQUIRE(Reads.size() == Expected.Reads.size());
  for (size_t I = 0; I < Reads.size(); ++I) {
    const EFI_GUID& Vendor = Expected.Reads[I].first == documented::kHiiVariable ? HiiGuid() : InfoGuid();
    FUZZ_REQUIRE(Reads[I].NameValid && Reads[I].Name == Expected.Reads[I].first);
    FUZZ_REQUIRE(Reads[I].GuidValid && GuidEquals(Reads[I].Guid, Vendor));
    FUZZ_REQUIRE(Reads[I].DataSizeValid && Reads[I].DataSizeIn == Expected.Reads[I].second);
  }
  FUZZ_REQUIRE(Platform.FaultList().empty());
  return 0;
}
