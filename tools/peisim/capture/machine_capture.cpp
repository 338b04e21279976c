/*
 * Gathers MSRs, EFI variables, clock and upper CMOS bank into one CapturedMachine. Each part ends
 * with a reason string, empty on success, in its slot of Missing. Device parts are first screened
 * by DeviceRefusal and then opened, and OpenRefusal turns an open error into a reason. A failing
 * part does not stop the others, except that the CMOS bank is skipped when an earlier part failed
 * and no partial capture was asked for.
 */
#include "tools/peisim/capture/machine_capture.h"

#include <cerrno>
#include <cstring>

#include "policy/module_guids.h"
#include "policy/recovery_policy.h"
#include "tools/peisim/capture/msr_device.h"
#include "tools/peisim/capture/rtc_clock.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"
#include "tools/peisim/scenarios/efivarfs.h"

namespace peim::peisim {
namespace {

constexpr const char* kLoadMsrModule = "load the msr module (modprobe msr)";
constexpr const char* kNoPortDevice = "this kernel offers no raw port access";

// Why Path is missing: for the machine's own device, what the kernel lacks;
// a path the user gave instead is named as missing, without that hint.
std::string MissingText(const std::filesystem::path& Path, const char* MissingHint) {
  if (Path == kLinuxMsrDevice || Path == kLinuxPortDevice) return Path.string() + " is missing: " + MissingHint;
  return Path.string() + ": no such file or device";
}

// Why a device source cannot be used here, or empty. A regular file stands in
// for a device (tests, copies); anything else is the machine's own, which must
// be x86-64 (elsewhere port numbers and MSRs mean other things) and needs root.
std::string DeviceRefusal(const std::filesystem::path& Path, const CaptureHost& Host, const char* MissingHint) {
  PathKind Kind = Host.Kind(Path);
  if (Kind == PathKind::File) return {};
  // The order picks the reason shown: on another architecture neither loading a module nor
  // becoming root would help, so those hints come later.
  std::string Machine = Host.Machine();
  if (Machine != kX86_64Machine) return "not an x86-64 machine (" + Machine + ")";
  if (Kind == PathKind::Missing) return MissingText(Path, MissingHint);
  if (Kind != PathKind::CharacterDevice) return Path.string() + " is not a device";
  if (!Host.IsRoot()) return Path.string() + " needs root";
  return {};
}

// Why opening a device failed, from its errno.
std::string OpenRefusal(const std::filesystem::path& Path, int Error, const char* MissingHint, bool LockdownApplies) {
  switch (Error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return MissingText(Path, MissingHint);
    // Only EPERM can mean lockdown, and only when the caller says that it opened a real port
    // device; EACCES is ordinary file permission.
    case EPERM:
      if (LockdownApplies) return Path.string() + " is locked down (kernel lockdown forbids raw port access)";
      return Path.string() + " needs root";
    case EACCES:
      return Path.string() + " needs root";
    default:
      return Path.string() + ": cannot open: " + std::strerror(Error);
  }
}

// Out is filled only on success. An MSR that cannot be read still counts as captured, with an
// empty Value, so an absent MSR does not make the whole part missing.
std::string CaptureMsrs(const std::filesystem::path& Path, const CaptureHost& Host, std::array<CapturedMsr, 2>& Out) {
  if (std::string Why = DeviceRefusal(Path, Host, kLoadMsrModule); !Why.empty()) return Why;
  int Error = 0;
  auto File = DeviceFile::Open(Path, DeviceFile::Access::ReadOnly, Error);
  if (!File) return OpenRefusal(Path, Error, kLoadMsrModule, false);
  // An empty file standing in for the device is no MSR device, not a CPU
  // without those MSRs (a read that fails part-way is an absent MSR).
  std::error_code SizeError;
  if (Host.Kind(Path) == PathKind::File && std::filesystem::file_size(Path, SizeError) == 0 && !SizeError) {
    return Path.string() + ": an empty file, not an MSR device";
  }
  // The device takes over the descriptor, which is closed when this function returns.
  MsrDevice Device(std::move(*File));
  Out = {CapturedMsr{kMsrCoreCapabilities, Device.Read(kMsrCoreCapabilities)},
         CapturedMsr{kMsrBrandIdentity, Device.Read(kMsrBrandIdentity)}};
  return {};
}

// An ordinary folder passes as well as a mounted efivarfs, so copied variables can be captured
// too. KernelFolder gets the mount command as its hint, unlike a path that is absent altogether.
std::string EfivarsRefusal(const std::filesystem::path& Path, const CaptureHost& Host) {
  switch (Host.Kind(Path)) {
    case PathKind::Efivarfs:
    case PathKind::Folder:
      return {};
    case PathKind::Missing:
      return Path.string() + " is missing: efivarfs is not mounted (was the machine booted through UEFI?)";
    case PathKind::KernelFolder:
      return "efivarfs is not mounted on " + Path.string() + " (mount -t efivarfs efivarfs " + Path.string() + ")";
    default:
      return Path.string() + " is not a folder";
  }
}

std::string CaptureVariables(const std::filesystem::path& Folder, const CaptureHost& Host,
                             std::array<CapturedVariable, 2>& Out) {
  if (std::string Why = EfivarsRefusal(Folder, Host); !Why.empty()) return Why;
  // Both variables are read into a local array that is copied to Out at the end, so a failure on
  // the second leaves nothing half-filled.
  std::array<CapturedVariable, 2> Read = {CapturedVariable{"NvmeRecoverHii", gNvmeRecoverHiiGuid, {}},
                                          CapturedVariable{"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, {}}};
  for (auto& Variable : Read) {
    // efivarfs names each file by the variable's name, a hyphen and the GUID in lower case.
    std::filesystem::path File = Folder / (std::string(Variable.Name) + "-" + GuidTextLower(Variable.Guid));
    std::error_code Error;
    // A variable that was never set has no file. That is a valid result, not a missing part: Found
    // stays empty.
    if (!std::filesystem::exists(File, Error)) continue;
    try {
      Variable.Found = ReadEfivarFile(File);
    } catch (const InputError& Failure) {
      return Failure.what();
    }
  }
  Out = Read;
  return {};
}

// Out is assigned only when ReadRtcClock returns, so a failure leaves the caller's clock as it was
// and the exception's text becomes the reason.
std::string CaptureClock(const std::filesystem::path& Source, const CaptureHost& Host, RtcSpec& Out) {
  if (Host.Kind(Source) == PathKind::Missing) return Source.string() + " is missing: " + kRtcMissingHint;
  try {
    Out = ReadRtcClock(Source);
  } catch (const DeviceError& Failure) {
    return Failure.what();
  }
  return {};
}

}  // namespace

bool CapturedMachine::AnyMissing() const {
  for (const auto& Why : Missing) {
    if (!Why.empty()) return true;
  }
  return false;
}

bool CapturedMachine::NothingCaptured() const {
  for (const auto& Why : Missing) {
    if (Why.empty()) return false;
  }
  return true;
}

std::string CapturedMachine::MissingText() const {
  std::string Text;
  for (size_t I = 0; I < kCapturePartCount; ++I) {
    if (Missing[I].empty()) continue;
    Text += (Text.empty() ? "" : "; ") + std::string(kCapturePartNames[I]) + ": " + Missing[I];
  }
  return Text;
}

// Decides from what Host reports, without a port access of its own, so a capture that is already
// refused can still say what is wrong with the port device. Lockdown is asked about only for a
// character device, as a regular file standing in is not subject to it.
std::string PortRefusal(const std::filesystem::path& PortDevice, const CaptureHost& Host) {
  std::string Why = DeviceRefusal(PortDevice, Host, kNoPortDevice);
  if (Why.empty() && Host.Kind(PortDevice) == PathKind::CharacterDevice && Host.LockedDown()) {
    Why = PortDevice.string() + " is locked down (kernel lockdown forbids raw port access)";
  }
  return Why;
}

// Missing is overwritten first, so an old reason does not survive a success, and it is set on each
// path that returns nullopt. A read that fails part-way drops the whole bank.
std::optional<UpperBank> CaptureUpperBank(const std::filesystem::path& PortDevice, const CaptureHost& Host,
                                          std::string& Missing) {
  Missing = PortRefusal(PortDevice, Host);
  if (!Missing.empty()) return std::nullopt;
  bool Device = Host.Kind(PortDevice) == PathKind::CharacterDevice;
  int Error = 0;
  // The class name needs its namespace here because the parameter PortDevice hides it.
  std::unique_ptr<peisim::PortDevice> Ports = Host.OpenPorts(PortDevice, Error);
  if (!Ports) {
    Missing = OpenRefusal(PortDevice, Error, kNoPortDevice, Device);
    return std::nullopt;
  }
  try {
    return ReadUpperBank(*Ports);
  } catch (const DeviceError& Failure) {
    Missing = Failure.what();
    return std::nullopt;
  }
}

CapturedMachine CaptureMachine(const CaptureSources& Sources, const CaptureHost& Host, bool Partial) {
  CapturedMachine Machine;
  // The enum's value is the index into Missing and into kCapturePartNames, so the three must keep
  // the same order.
  auto Part = [&](CapturePart Which) -> std::string& { return Machine.Missing[static_cast<size_t>(Which)]; };
  Part(CapturePart::Msrs) = CaptureMsrs(Sources.MsrDevice, Host, Machine.Msrs);
  Part(CapturePart::Variables) = CaptureVariables(Sources.Efivars, Host, Machine.Variables);
  Part(CapturePart::Clock) = CaptureClock(Sources.Rtc, Host, Machine.Clock);
  // The bank last, as its reads write the index port: only when the capture
  // can still be written.
  if (!Partial && Machine.AnyMissing()) {
    // With a usable port device this slot stays empty although Cmos is still all zero. Without
    // Partial, the caller must therefore check AnyMissing before it uses the bank.
    Part(CapturePart::Cmos) = PortRefusal(Sources.PortDevice, Host);
  } else if (auto Bank = CaptureUpperBank(Sources.PortDevice, Host, Part(CapturePart::Cmos))) {
    Machine.Cmos = *Bank;
  }
  return Machine;
}

}  // namespace peim::peisim
