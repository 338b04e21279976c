// A simulated platform set up for the module, with the rendered debug messages
// captured in order. Shared by the policy, seed and boot suites.
#ifndef PEIM_TESTS_SUPPORT_MODULE_PLATFORM_H_
#define PEIM_TESTS_SUPPORT_MODULE_PLATFORM_H_

#include <string>
#include <utility>
#include <vector>

#include "include/debug_print.h"
#include "platform/host/host_machine.h"
#include "policy/module_guids.h"
#include "policy/recovery_policy.h"
#include "seed/bios_seed.h"
#include "sim/csme.h"
#include "sim/sim_platform.h"

namespace peim::test {

// Prepares a simulated platform on which the module under test can run and collects its debug
// output as Message values that tests compare with Info() and Error(). The constructor sets MSRs,
// variables and the PCD but installs no PPI, so a test can change the setup before it calls
// InstallOthers() and then RunModule().
struct Message {
  uint64_t Level;
  std::string Text;
  bool operator==(const Message&) const = default;
};

// GoogleTest finds this by the argument's namespace. CR and LF are spelt out, so a wrong line
// ending is visible in a failure message.
inline void PrintTo(const Message& M, std::ostream* Os) {
  *Os << "{0x" << std::hex << M.Level << ", \"";
  for (char C : M.Text) {
    if (C == '\r')
      *Os << "\\r";
    else if (C == '\n')
      *Os << "\\n";
    else
      *Os << C;
  }
  *Os << "\"}";
}

inline Message Info(std::string Text) { return {DEBUG_INFO, std::move(Text)}; }
inline Message Error(std::string Text) { return {DEBUG_ERROR, std::move(Text)}; }

// The typical level-1 platform: Brand Identity MSR present and allowing the
// function, option byte 1, info value 1, all PPIs but Master Boot Mode installed.
class ModulePlatform {
 public:
  static constexpr uint64_t kCoreCapabilitiesWithBrand = 1U << 11;
  static constexpr uint64_t kBrandAllowing = 1U << 3;

  ModulePlatform()
      : observer_([this](uint64_t Level, std::string_view Text) {
          // Text is a view, so it is copied before the call returns.
          messages_.push_back({Level, std::string(Text)});
        }) {
    Platform.SetMsr(kMsrCoreCapabilities, kCoreCapabilitiesWithBrand);
    Platform.SetMsr(kMsrBrandIdentity, kBrandAllowing);
    Platform.AddVariable(u"NvmeRecoverHii", gNvmeRecoverHiiGuid, kAttributes, HiiData(1));
    Platform.AddVariable(u"NvmeRecoveryInfoVar", gNvmeRecoveryInfoVarGuid, kAttributes, InfoData(1));
    Platform.SetPcd8(PcdNvmeRecoverySupported, 0);
  }

  static constexpr uint32_t kAttributes = 0x7;  // NV, BS, RT

  // The option is byte 2. With a Size of 2 or less there is no such byte and just filler is
  // returned.
  static std::vector<uint8_t> HiiData(uint8_t Option, size_t Size = 24) {
    std::vector<uint8_t> Data(Size, 0x5A);
    if (Size > 2) Data[2] = Option;
    return Data;
  }
  // Value goes in little-endian at bytes 8 to 11, cut off at Size: a Size of 10 holds its two low
  // bytes.
  static std::vector<uint8_t> InfoData(uint32_t Value, size_t Size = 16) {
    std::vector<uint8_t> Data(Size, 0xA5);
    for (size_t I = 0; I < 4 && 8 + I < Size; ++I) Data[8 + I] = static_cast<uint8_t>(Value >> (8 * I));
    return Data;
  }

  // Leaves out the Master Boot Mode PPI, so a test decides when it arrives.
  void InstallOthers() {
    Platform.InstallPpi(sim::PpiKind::ReadOnlyVariable);
    Platform.InstallPpi(sim::PpiKind::DynamicPcd);
    Platform.InstallPpi(gHeciControlPpiGuid, Csme.Ppi());
  }

  EFI_STATUS RunModule() { return Platform.RunModule("NvmeRecovery", _ModuleEntryPoint); }

  const std::vector<Message>& Messages() const { return messages_; }
  void ClearMessages() { messages_.clear(); }

  sim::SimPlatform Platform;
  sim::Csme Csme;

 private:
  std::vector<Message> messages_;
  // Declared after messages_, so it is destroyed first and its callback cannot reach a vector that
  // is gone.
  host::ScopedDebugTextObserver observer_;
};

}  // namespace peim::test

#endif  // PEIM_TESTS_SUPPORT_MODULE_PLATFORM_H_
