// A machine to capture that is not this one: a port device modelling the
// extended CMOS bank's index/data pair that fails the test on any access a
// capture must never make, a host whose facts a test sets, and the files that
// stand in for the MSR device, efivarfs and the RTC's sysfs folder.
#ifndef PEIM_TESTS_CAPTURE_FAKE_MACHINE_H_
#define PEIM_TESTS_CAPTURE_FAKE_MACHINE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peisim/peisim_run.h"
#include "tools/peisim/capture/capture_host.h"
#include "tools/peisim/capture/machine_capture.h"
#include "tools/peisim/trace/cmos_trace.h"
#include "trace/trace_cmos.h"

namespace capture_test {

using peim::peisim::PathKind;
using peim::peisim::TraceBank;

// The extended bank behind ports 0x72/0x73: a write of 0x72 selects an index,
// a read of 0x73 returns the byte there. Everything else fails the test: a
// write to a data port, any access to the RTC's ports 0x70/0x71, an index
// below 0x80, a data read with no index selected, any other port.
class FakeCmosPorts final : public peim::peisim::PortDevice {
 public:
  explicit FakeCmosPorts(const TraceBank& Bank) : bank_(Bank) {}

  uint8_t Read8(uint16_t Port) override {
    ++reads_;
    if (Port != kCmosExtDataPort) {
      ADD_FAILURE() << "read of port 0x" << std::hex << Port;
      return 0;
    }
    if (!index_) {
      ADD_FAILURE() << "read of port 0x73 with no index selected";
      return 0;
    }
    uint8_t Value = bank_[*index_];
    index_.reset();  // each read comes right after its own index write
    return Value;
  }

  void Write8(uint16_t Port, uint8_t Value) override {
    ++writes_;
    if (Port != kCmosExtIndexPort) {
      ADD_FAILURE() << "write of 0x" << std::hex << int{Value} << " to port 0x" << Port;
      return;
    }
    if (Value < kFirstUpperIndex) ADD_FAILURE() << "index 0x" << std::hex << int{Value} << " is below 0x80";
    indices_.push_back(Value);
    index_ = Value;
  }

  // Indices selected, in order.
  const std::vector<uint8_t>& Indices() const { return indices_; }
  size_t Reads() const { return reads_; }
  size_t Writes() const { return writes_; }

 private:
  static constexpr uint8_t kFirstUpperIndex = 0x80;
  TraceBank bank_;
  std::optional<uint8_t> index_;
  std::vector<uint8_t> indices_;
  size_t reads_ = 0;
  size_t writes_ = 0;
};

// Hands the capture a view of a FakeCmosPorts that the test keeps.
class PortsView final : public peim::peisim::PortDevice {
 public:
  explicit PortsView(FakeCmosPorts& Ports) : ports_(Ports) {}
  uint8_t Read8(uint16_t Port) override { return ports_.Read8(Port); }
  void Write8(uint16_t Port, uint8_t Value) override { ports_.Write8(Port, Value); }

 private:
  FakeCmosPorts& ports_;
};

// A host whose facts the test sets. Paths it is told nothing about are what
// they are on disk (stand-in files and folders in a scratch folder); the port
// device is the fake when one is given, else the stand-in file at the path.
class FakeHost final : public peim::peisim::CaptureHost {
 public:
  bool Root = true;
  std::string MachineName = "x86_64";
  bool Lockdown = false;
  std::map<std::filesystem::path, PathKind> Kinds;
  int PortOpenError = 0;  // errno that opening the port device fails with
  FakeCmosPorts* Ports = nullptr;

  bool IsRoot() const override { return Root; }
  std::string Machine() const override { return MachineName; }
  bool LockedDown() const override { return Lockdown; }
  PathKind Kind(const std::filesystem::path& Path) const override {
    // Every source is classified here first: none may be the machine's own.
    if (!Path.string().starts_with(std::filesystem::temp_directory_path().string())) {
      ADD_FAILURE() << Path << ": a capture test reached outside its scratch folder";
      return PathKind::Missing;
    }
    if (auto It = Kinds.find(Path); It != Kinds.end()) return It->second;
    std::error_code Error;
    auto Status = std::filesystem::status(Path, Error);
    if (Error || !std::filesystem::exists(Status)) return PathKind::Missing;
    if (std::filesystem::is_directory(Status)) return PathKind::Folder;
    if (std::filesystem::is_regular_file(Status)) return PathKind::File;
    ADD_FAILURE() << Path << " is neither a stand-in file nor a folder";
    return PathKind::Other;
  }
  std::unique_ptr<peim::peisim::PortDevice> OpenPorts(const std::filesystem::path& Path, int& Error) const override {
    Error = PortOpenError;
    if (Error != 0) return nullptr;
    if (Ports != nullptr) return std::make_unique<PortsView>(*Ports);
    return peim::peisim::LinuxHost().OpenPorts(Path, Error);
  }
  std::string HostName() const override { return "board-17"; }
  std::string KernelRelease() const override { return "6.1.0-test"; }
  std::time_t Now() const override { return kNow; }

  static constexpr std::time_t kNow = 1734256320;  // 2024-12-15 09:52:00 UTC
};

struct FakeVariable {
  std::string FileName;  // Name-guid
  uint32_t Attributes = 7;
  std::vector<uint8_t> Data;
};

inline const std::string kHiiFile = "NvmeRecoverHii-54138729-f65c-489d-af32-a93bb6d0d79c";
inline const std::string kInfoFile = "NvmeRecoveryInfoVar-fceb593a-b559-4632-a424-7f88f0cfd4fd";

// NvmeRecoverHii with the recovery option (byte 2) as given; NvmeRecoveryInfoVar
// with its 32-bit value at offset 8.
inline FakeVariable HiiWithOption(uint8_t Option) {
  FakeVariable V{kHiiFile, 7, std::vector<uint8_t>(24, 0)};
  V.Data[2] = Option;
  return V;
}
inline FakeVariable InfoWithValue(uint32_t Value) {
  FakeVariable V{kInfoFile, 7, std::vector<uint8_t>(16, 0)};
  for (int I = 0; I < 4; ++I) V.Data[8 + I] = static_cast<uint8_t>(Value >> (8 * I));
  return V;
}

// PlatformInitPei (7E2DADD1-8563-4A84-A66F-3C6647985DBF, checksum 0x91) in
// slot 0 at 03-15 09:32, PEICORE (8592D347-FE37-4897-88CA-E9C9CBBF4888) in
// slots 1 and 2, flag 1, count 2; other owners' bytes around the trace and a
// lower half that a capture must not read.
inline TraceBank HungBootBank() {
  TraceBank Bank{};
  for (size_t I = 0; I < 0x80; ++I) Bank[I] = static_cast<uint8_t>(0xC3 ^ I);
  for (size_t I = 0x80; I < 0x90; ++I) Bank[I] = static_cast<uint8_t>(I);
  Bank[0x98] = 1;
  Bank[0x99] = 2;
  const uint8_t Slot0[] = {0x7E, 0x2D, 0xAD, 0xD1, 0x91, 0x03, 0x7A, 0x60};  // month 3, day 15 + hour 9, 9:32
  std::copy(std::begin(Slot0), std::end(Slot0), Bank.begin() + 0xA0);
  auto Peicore =
      peim::peisim::SlotImage({0x8592D347, 0xFE37, 0x4897, {0x88, 0xCA, 0xE9, 0xC9, 0xCB, 0xBF, 0x48, 0x88}});
  for (size_t Slot : {1, 2}) {
    std::copy(Peicore.begin(), Peicore.end(), Bank.begin() + 0xA0 + 8 * Slot);
    Bank[0xA5 + 8 * Slot] = 0x03;
    Bank[0xA6 + 8 * Slot] = 0x7A;
    Bank[0xA7 + 8 * Slot] = static_cast<uint8_t>(0x40 + 28 + Slot);  // 09:29, 09:30
  }
  Bank[0xDF] = 0x5C;  // slot 1's extra byte, someone else's
  return Bank;
}

// The files of a fake machine in a folder: an MSR device as a sparse file
// (offset = MSR index; a read past its end is short, so absent), an efivarfs
// folder, an RTC sysfs folder, and an empty file at the port device's path
// (FakeHost serves its FakeCmosPorts there).
struct FakeMachineFiles {
  std::map<uint32_t, uint64_t> Msrs = {{0xCF, 0x800}, {0xAE, 0x8}};
  std::optional<uint64_t> MsrFileSize;  // cut the file here (an MSR at or past it is absent)
  std::vector<FakeVariable> Variables = {HiiWithOption(1), InfoWithValue(1)};
  std::string Date = "2024-12-15\n";
  std::string Time = "09:52:00\n";

  peim::peisim::CaptureSources Write(const std::filesystem::path& Dir) const {
    peim::peisim::CaptureSources Sources{Dir / "msr", Dir / "efivars", Dir / "port", Dir / "rtc0"};
    std::string Msr;
    for (const auto& [Index, Value] : Msrs) {
      if (Msr.size() < Index + 8) Msr.resize(Index + 8, '\0');
      for (int I = 0; I < 8; ++I) Msr[Index + I] = static_cast<char>(Value >> (8 * I));
    }
    if (MsrFileSize) Msr.resize(*MsrFileSize, '\0');
    peisim_test::WriteBytes(Sources.MsrDevice, Msr);
    std::filesystem::create_directory(Sources.Efivars);
    for (const auto& V : Variables) {
      std::string Bytes;
      for (int I = 0; I < 4; ++I) Bytes += static_cast<char>(V.Attributes >> (8 * I));
      Bytes.append(V.Data.begin(), V.Data.end());
      peisim_test::WriteBytes(Sources.Efivars / V.FileName, Bytes);
    }
    peisim_test::WriteBytes(Sources.PortDevice, "");
    std::filesystem::create_directory(Sources.Rtc);
    peisim_test::WriteBytes(Sources.Rtc / "date", Date);
    peisim_test::WriteBytes(Sources.Rtc / "time", Time);
    return Sources;
  }
};

}  // namespace capture_test

#endif  // PEIM_TESTS_CAPTURE_FAKE_MACHINE_H_
