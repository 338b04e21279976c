// Reads the state that the module's boot depends on from a running Linux
// machine: MSRs 0xCF and 0xAE of CPU 0, the variables NvmeRecoverHii and
// NvmeRecoveryInfoVar from efivarfs, the upper half of the extended CMOS bank
// and the real-time clock. A part that cannot be read is kept as missing, with
// the reason, so that the caller can refuse or capture the rest.
#ifndef PEIM_TOOLS_PEISIM_MACHINE_CAPTURE_H_
#define PEIM_TOOLS_PEISIM_MACHINE_CAPTURE_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/peisim/capture/capture_host.h"
#include "tools/peisim/capture/upper_bank_reader.h"
#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

enum class CapturePart : uint8_t { Msrs, Variables, Cmos, Clock };
constexpr size_t kCapturePartCount = 4;
constexpr std::array<const char*, kCapturePartCount> kCapturePartNames = {"MSRs", "variables", "CMOS", "clock"};

// Where each part is read from.
struct CaptureSources {
  std::filesystem::path MsrDevice;
  std::filesystem::path Efivars;
  std::filesystem::path PortDevice;
  std::filesystem::path Rtc;
};

// Where Linux shows them.
constexpr const char* kLinuxMsrDevice = "/dev/cpu/0/msr";
constexpr const char* kLinuxEfivars = "/sys/firmware/efi/efivars";
constexpr const char* kLinuxPortDevice = "/dev/port";
constexpr const char* kLinuxRtc = "/sys/class/rtc/rtc0";

struct CapturedMsr {
  uint32_t Index = 0;
  std::optional<uint64_t> Value;  // nullopt: absent (the read faults)
};

struct CapturedVariable {
  const char* Name = "";
  EFI_GUID Guid{};
  std::optional<VariableSpec> Found;  // nullopt: not in efivarfs
};

struct CapturedMachine {
  std::array<CapturedMsr, 2> Msrs{};
  std::array<CapturedVariable, 2> Variables{};
  UpperBank Cmos{};
  RtcSpec Clock;
  std::array<std::string, kCapturePartCount> Missing;  // why a part was not captured; empty when it was

  bool Captured(CapturePart Part) const { return Missing[static_cast<size_t>(Part)].empty(); }
  bool AnyMissing() const;
  bool NothingCaptured() const;
  // "MSRs: /dev/cpu/0/msr is missing: load the msr module; clock: ..." over the missing parts.
  std::string MissingText() const;
};

// Without Partial, a part already missing leaves the bank unread (its reason,
// if the port device is unusable, is still given): a refused capture touches
// no port.
CapturedMachine CaptureMachine(const CaptureSources& Sources, const CaptureHost& Host, bool Partial);

// The CMOS part alone; Missing receives the reason when it cannot be read.
std::optional<UpperBank> CaptureUpperBank(const std::filesystem::path& PortDevice, const CaptureHost& Host,
                                          std::string& Missing);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_MACHINE_CAPTURE_H_
