// The fixture image's bytes and a platform set up the way its normal path
// expects, shared by the emulator's tests.
#ifndef PEIM_TESTS_EMU_FIXTURE_IMAGE_H_
#define PEIM_TESTS_EMU_FIXTURE_IMAGE_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/csme.h"
#include "sim/sim_platform.h"
#include "tests/emu/fixture/fixture_modes.h"

namespace peim::emu::testing {

inline std::vector<uint8_t> ReadFile(const char* Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

inline const std::vector<uint8_t>& FixtureImage() {
  static const std::vector<uint8_t> kImage = ReadFile(PEIM_EMU_FIXTURE_IMAGE);
  return kImage;
}

inline constexpr EFI_GUID kFixtureVariableGuid = {kFixtureGuidData1, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kFixtureHobGuid = {kFixtureGuidData1, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
inline constexpr uint8_t kFixtureVariableByte = 0x5A;
inline constexpr uint64_t kFixtureMsrValue = 0x0000001200000800ULL;  // high dword 0x12
inline constexpr uint8_t kFixtureCmosValue = 0x12 ^ kFixtureVariableByte;

// Variables, MSR, PCD and the PPIs the fixture's normal path uses (the
// Master Boot Mode PPI left for the test to install).
inline void ConfigureFixturePlatform(sim::SimPlatform& Platform, sim::Csme& Engine) {
  Platform.AddVariable(u"FixtureVar", kFixtureVariableGuid, sim::kVariableDefaultAttributes,
                       {kFixtureVariableByte, 2, 3, 4});
  Platform.SetMsr(kFixtureMsr, kFixtureMsrValue);
  Platform.SetPcd8(kFixturePcdToken, 0);
  Platform.InstallPpi(sim::PpiKind::ReadOnlyVariable);
  Platform.InstallPpi(sim::PpiKind::DynamicPcd);
  Platform.InstallPpi(sim::kHeciControlPpiGuid, Engine.Ppi());
}

}  // namespace peim::emu::testing

#endif  // PEIM_TESTS_EMU_FIXTURE_IMAGE_H_
