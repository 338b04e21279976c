// The read-only variable PPI: UEFI GetVariable semantics over the store,
// forced statuses, and the log of every read.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "scripted_module.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;

// Calls GetVariable on the simulated read-only variable PPI with one stored six-byte variable. The
// fixture adds the variable, activates the platform for the whole test and fills the buffer with a
// marker byte, so a test can tell which bytes a call wrote. Size is both input and output, and
// several tests depend on what an earlier call left in it. Results are checked in the outputs, in
// the log of reads and, for misuse, in the fault list.
constexpr char16_t kName[] = u"NvmeRecoverHii";
const std::vector<uint8_t> kData = {0x10, 0x20, 0x01, 0x40, 0x50, 0x60};
constexpr uint32_t kAttributes = kVariableBootServiceAccess | kVariableNonVolatile;
// Differs from all bytes of kData, so a buffer byte still equal to it was not overwritten with
// data.
constexpr uint8_t kFill = 0xEE;

class VariablePpiTest : public ::testing::Test {
 protected:
  VariablePpiTest() {
    Platform.AddVariable(kName, kGuidA, kAttributes, kData);
    Buffer.fill(kFill);
  }

  EFI_STATUS Get(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, void* Data) {
    return Ppi->GetVariable(Ppi, Name, Guid, Attributes, Size, Data);
  }

  SimPlatform Platform;
  // Declared after Platform, so it is created after the platform and ends before it; Ppi and
  // Buffer follow, and the constructor body runs last.
  SimPlatform::Activation Active = Platform.Activate();
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* Ppi = Platform.Variables().Ppi();
  std::array<uint8_t, 24> Buffer{};
};

TEST_F(VariablePpiTest, AFittingReadCopiesTheDataAndReportsSizeAndAttributes) {
  UINTN Size = Buffer.size();
  UINT32 Attributes = 0;
  ASSERT_EQ(Get(kName, &kGuidA, &Attributes, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, kData.size());
  EXPECT_EQ(Attributes, kAttributes);
  EXPECT_TRUE(std::equal(kData.begin(), kData.end(), Buffer.begin()));
  EXPECT_EQ(Buffer[kData.size()], kFill);  // nothing written past the data

  Size = kData.size();  // exact fit, attributes not asked for
  EXPECT_EQ(Get(kName, &kGuidA, nullptr, &Size, Buffer.data()), EFI_SUCCESS);
}

TEST_F(VariablePpiTest, ATooSmallBufferGetsTheSizeNeededAndStaysUntouched) {
  // Sizes 0, 1 and 5 all fall short of the six bytes. Size 0 goes with a null Data, the usual way
  // to ask for the needed size, and must not count as a bad argument.
  for (UINTN Offered : {UINTN{0}, UINTN{1}, UINTN{5}}) {
    UINTN Size = Offered;
    UINT32 Attributes = 0x77;
    EXPECT_EQ(Get(kName, &kGuidA, &Attributes, &Size, Offered == 0 ? nullptr : Buffer.data()), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, kData.size()) << Offered;
    // The attributes keep their marker value: a read that is too small reports the size and
    // nothing else.
    EXPECT_EQ(Attributes, 0x77u);
    EXPECT_TRUE(std::all_of(Buffer.begin(), Buffer.end(), [](uint8_t B) { return B == kFill; }));
  }
}

TEST_F(VariablePpiTest, AbsentVariablesAndBadArgumentsFailWithoutTouchingOutputs) {
  struct Case {
    const char* What;
    const CHAR16* Name;
    const EFI_GUID* Guid;
    bool WithSize;
    bool WithData;
    EFI_STATUS Expected;
  };
  // Names match by case and together with their GUID. Null Data is refused here because the
  // offered size is 24, unlike the size query with 0 above.
  const Case Cases[] = {
      {"other name", u"NvmeRecoveryInfoVar", &kGuidA, true, true, EFI_NOT_FOUND},
      {"other GUID", kName, &kGuidB, true, true, EFI_NOT_FOUND},
      {"name differs in case", u"nvmerecoverhii", &kGuidA, true, true, EFI_NOT_FOUND},
      {"null name", nullptr, &kGuidA, true, true, EFI_INVALID_PARAMETER},
      {"null GUID", kName, nullptr, true, true, EFI_INVALID_PARAMETER},
      {"null DataSize", kName, &kGuidA, false, true, EFI_INVALID_PARAMETER},
      {"null Data with a size", kName, &kGuidA, true, false, EFI_INVALID_PARAMETER},
  };
  for (const auto& C : Cases) {
    UINTN Size = Buffer.size();
    EXPECT_EQ(Get(C.Name, C.Guid, nullptr, C.WithSize ? &Size : nullptr, C.WithData ? Buffer.data() : nullptr),
              C.Expected)
        << C.What;
    EXPECT_EQ(Size, Buffer.size()) << C.What;
    EXPECT_EQ(Buffer[0], kFill) << C.What;
  }
  // Bad arguments are answered with a status and are not recorded as faults.
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

TEST_F(VariablePpiTest, AForcedStatusAnswersForThatVariableOnly) {
  Platform.AddVariable(u"Other", kGuidA, kAttributes, {1});
  Platform.ForceGetVariableStatus(kName, kGuidA, EFI_DEVICE_ERROR);
  // This variable is not in the store, yet its forced status is returned instead of EFI_NOT_FOUND,
  // so forcing does not need a stored variable.
  Platform.ForceGetVariableStatus(u"Missing", kGuidB, EFI_BUFFER_TOO_SMALL);
  UINTN Size = Buffer.size();
  EXPECT_EQ(Get(kName, &kGuidA, nullptr, &Size, Buffer.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, Buffer.size());
  EXPECT_EQ(Buffer[0], kFill);
  EXPECT_EQ(Get(u"Missing", &kGuidB, nullptr, &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Get(u"Other", &kGuidA, nullptr, &Size, Buffer.data()), EFI_SUCCESS);
  Platform.ClearFaultInjection();
  // Reading the one-byte variable left Size at 1, which would make the next read fail as too
  // small.
  Size = Buffer.size();
  EXPECT_EQ(Get(kName, &kGuidA, nullptr, &Size, Buffer.data()), EFI_SUCCESS);
}

TEST_F(VariablePpiTest, EveryReadIsLoggedWithSizesInAndOut) {
  // The first read offers 2 and gets 6 back, too small for the data. The second has a null name,
  // so its record is marked as having no valid name but is still kept.
  UINTN Size = 2;
  Get(kName, &kGuidA, nullptr, &Size, Buffer.data());
  Get(nullptr, &kGuidA, nullptr, &Size, Buffer.data());
  const auto& Reads = Platform.Log().Variables();
  ASSERT_EQ(Reads.size(), 2u);
  EXPECT_TRUE(Reads[0].NameValid);
  EXPECT_EQ(Reads[0].Name, kName);
  EXPECT_TRUE(GuidEquals(Reads[0].Guid, kGuidA));
  EXPECT_EQ(Reads[0].DataSizeIn, 2u);
  EXPECT_EQ(Reads[0].DataSizeOut, kData.size());
  EXPECT_EQ(Reads[0].Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_FALSE(Reads[1].NameValid);
  EXPECT_EQ(Reads[1].Status, EFI_INVALID_PARAMETER);
}

TEST_F(VariablePpiTest, MisuseIsReportedAsFaults) {
  // Longer than the name limit and without a terminator, so a scan that stops at the limit stays
  // inside the vector.
  std::vector<CHAR16> Unterminated(kMaxVariableNameUnits + 8, u'X');
  UINTN Size = Buffer.size();
  EXPECT_EQ(Get(Unterminated.data(), &kGuidA, nullptr, &Size, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CountFaults(Platform.Faults(), "unterminated-name"), 1u);

  // The copy has the same function pointers at another address, so the call works but This is not
  // the platform's own PPI. It is served and reported.
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI Copy = *Ppi;  // a wrong This
  EXPECT_EQ(Copy.GetVariable(&Copy, kName, &kGuidA, nullptr, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(CountFaults(Platform.Faults(), "ppi-this"), 1u);

  UINTN NameSize = 0;
  // Variable enumeration is not served: the member is a trap that answers EFI_UNSUPPORTED and
  // records a fault.
  EXPECT_EQ(Ppi->NextVariableName(Ppi, &NameSize, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(CountFaults(Platform.Faults(), "ppi-trap"), 1u);
}

}  // namespace
}  // namespace peim::sim
