// The HOB list: PHIT first, end HOB last, CreateHob rounding and exhaustion,
// injected failures, and damage by a module caught after it returns.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "scripted_module.h"
#include "sim/sim_platform.h"
#include "tests/support/case_name.h"

namespace peim::sim {
namespace {

using namespace testing;

// 0x38 bytes, so the first HOB a test creates lies at that offset.
constexpr size_t kPhitSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);

// Gives each test a fresh platform whose HOB memory size a derived fixture can choose, as
// SmallHobMemory does to reach exhaustion.
class HobListTest : public ::testing::Test {
 protected:
  explicit HobListTest(size_t MemorySize = kDefaultHobMemorySize) : Platform({MemorySize}) {}
  void SetUp() override { ResetScaffolding(); }
  void TearDown() override { ResetScaffolding(); }

  // Calls CreateHob through the services table, as a module does. Length counts the header too.
  // Active must live until the call has returned; the platform is active only for that time, and
  // the tests inspect the list afterwards.
  EFI_STATUS Create(UINT16 Type, UINT16 Length, void** Hob) {
    auto Active = Platform.Activate();
    const EFI_PEI_SERVICES** S = Platform.Services();
    return (*S)->CreateHob(S, Type, Length, Hob);
  }

  SimPlatform Platform;
};

TEST_F(HobListTest, AFreshListIsThePhitAndTheEndHob) {
  const HobWalk Walk = Platform.WalkHobs();
  ASSERT_TRUE(Walk.EndFound) << Walk.Error;
  ASSERT_EQ(Walk.Hobs.size(), 2u);
  EXPECT_EQ(Walk.Hobs[0].Type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Walk.Hobs[0].Length, kPhitSize);
  EXPECT_EQ(Walk.Hobs[1].Type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  const auto& Phit = Platform.Foundation().Hobs().Phit();
  EXPECT_EQ(Phit.Version, kPhitHobVersion);
  // The PHIT points at the start of the end HOB, not behind it.
  EXPECT_EQ(Phit.EfiEndOfHobList, reinterpret_cast<uintptr_t>(Walk.Hobs[1].Bytes.data()));
  EXPECT_EQ(Phit.EfiMemoryTop - Phit.EfiMemoryBottom, kDefaultHobMemorySize);
}

// A requested length and the length the header must then show, which is the request rounded up to
// a multiple of 8.
struct RoundingCase {
  UINT16 Requested;
  UINT16 Stored;
};

void PrintTo(const RoundingCase& C, std::ostream* Os) { *Os << C.Requested << " bytes stored as " << C.Stored; }

class CreateHobRounding : public HobListTest, public ::testing::WithParamInterface<RoundingCase> {};

// The new HOB takes the place the end HOB had, and the end HOB moves up by the stored length. For
// 102 bytes the HOB lies at 0x38 and the end HOB at 0x38 + 104 = 0xA0.
TEST_P(CreateHobRounding, FillsTheHeaderAndMovesTheEndHobBehind) {
  const auto [Requested, Stored] = GetParam();
  void* Hob = nullptr;
  ASSERT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, Requested, &Hob), EFI_SUCCESS);
  EFI_HOB_GENERIC_HEADER Header;
  std::memcpy(&Header, Hob, sizeof(Header));
  EXPECT_EQ(Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Header.HobLength, Stored);
  EXPECT_EQ(Header.Reserved, 0u);

  const HobWalk Walk = Platform.WalkHobs();
  ASSERT_TRUE(Walk.EndFound) << Walk.Error;
  ASSERT_EQ(Walk.Hobs.size(), 3u);
  EXPECT_EQ(Walk.Hobs[1].Bytes.data(), Hob);
  EXPECT_EQ(Walk.Hobs[1].Offset, kPhitSize);
  EXPECT_EQ(Walk.Hobs[2].Offset, kPhitSize + Stored);
  EXPECT_EQ(Platform.Foundation().Hobs().Phit().EfiEndOfHobList,
            reinterpret_cast<uintptr_t>(Walk.Hobs[2].Bytes.data()));
  // Verify returns a description of the damage, so an empty string means the list is intact.
  EXPECT_EQ(Platform.Foundation().Hobs().Verify(), "");
}

// 8 is a bare header, the smallest HOB; 0xFFF8 is the largest multiple of 8 that the 16-bit length
// can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, CreateHobRounding,
                         ::testing::Values(RoundingCase{8, 8}, RoundingCase{9, 16}, RoundingCase{15, 16},
                                           RoundingCase{24, 24}, RoundingCase{102, 104}, RoundingCase{0xFFF8, 0xFFF8}),
                         [](const auto& Info) {
                           return std::to_string(Info.param.Requested) + "_to_" + std::to_string(Info.param.Stored);
                         });

TEST_F(HobListTest, SeveralHobsStayWalkableAndFindableByName) {
  const EFI_GUID Names[] = {kGuidA, kGuidB, kGuidA};
  for (const auto& Name : Names) {
    void* Hob = nullptr;
    ASSERT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 3, &Hob), EFI_SUCCESS);
    // CreateHob fills in only the generic header, so the caller writes the name itself; until then
    // FindGuidHobs could not find the HOB by it.
    std::memcpy(static_cast<uint8_t*>(Hob) + offsetof(EFI_HOB_GUID_TYPE, Name), &Name, sizeof(Name));
  }
  const HobWalk Walk = Platform.WalkHobs();
  ASSERT_TRUE(Walk.EndFound) << Walk.Error;
  // Three named HOBs between the PHIT and the end HOB.
  EXPECT_EQ(Walk.Hobs.size(), 5u);
  const auto Found = FindGuidHobs(Walk, kGuidA);
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0].GuidData().size(), 8u);  // 3 bytes asked, rounded to 32 in all
  EXPECT_LT(Found[0].Offset, Found[1].Offset);
}

TEST_F(HobListTest, InvalidRequestsCreateNothing) {
  // The address of Platform serves as a marker no CreateHob call would return, so finding it
  // unchanged proves that a refused call left the output alone.
  void* Hob = &Platform;
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, kHeaderSize - 1, &Hob), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 0xFFF9, &Hob), EFI_INVALID_PARAMETER);  // 0x10000 once rounded
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 16, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Hob, &Platform);
  EXPECT_EQ(Platform.WalkHobs().Hobs.size(), 2u);
}

class SmallHobMemory : public HobListTest {
 protected:
  // Room for the PHIT, exactly three 16-byte HOBs and the end HOB.
  SmallHobMemory() : HobListTest(kPhitSize + 3 * 16 + kHeaderSize) {}
};

// Three 16-byte HOBs leave just the 8 bytes the end HOB occupies. Even a bare 8-byte header is
// refused then, because the end HOB would have nowhere to move.
TEST_F(SmallHobMemory, CreateHobAnswersOutOfResourcesWhenFull) {
  void* Hob = nullptr;
  for (int I = 0; I < 3; ++I) ASSERT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 16, &Hob), EFI_SUCCESS) << I;
  void* Untouched = &Platform;
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 8, &Untouched), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Untouched, &Platform);
  EXPECT_EQ(Platform.WalkHobs().Hobs.size(), 5u);
  EXPECT_EQ(Platform.Foundation().Hobs().Verify(), "");
}

// 49 bytes round up to 56, more than the 48 available, while 48 fit exactly. The second call also
// shows that a refusal uses up no memory.
TEST_F(SmallHobMemory, AHobThatDoesNotFitIsRefusedWhileASmallerOneFits) {
  void* Hob = nullptr;
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 3 * 16 + 1, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 3 * 16, &Hob), EFI_SUCCESS);
}

// Two different injections: the first returns an error and leaves the output pointer alone, the
// second returns success but sets it to null. Neither adds to the list, yet both calls are logged.
TEST_F(HobListTest, InjectedFailuresCreateNothing) {
  Platform.FailCreateHob(EFI_OUT_OF_RESOURCES);
  void* Hob = &Platform;
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 102, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Hob, &Platform);
  // Removes the injected error first, so that the second call is governed by the no-HOB setting
  // alone.
  Platform.ClearFaultInjection();
  Platform.CreateHobGivesNoHob();
  EXPECT_EQ(Create(EFI_HOB_TYPE_GUID_EXTENSION, 102, &Hob), EFI_SUCCESS);
  EXPECT_EQ(Hob, nullptr);
  EXPECT_EQ(Platform.WalkHobs().Hobs.size(), 2u);
  const auto Calls = Platform.Log().CallsOf("CreateHob");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Status, EFI_OUT_OF_RESOURCES);
  EXPECT_NE(Calls[1].Arguments.find("no HOB"), std::string::npos);
}

// A module that creates a 16-byte HOB (at offset 0x38, behind the PHIT) and
// then writes Count bytes from Offset within it: within its length, or past
// it into the end HOB or anywhere in free memory, up to the canary's last byte.
constexpr size_t kFirstHob = kPhitSize;
// 0x38 + 0x10 + 8 = 0x50, the first free byte behind the end HOB.
constexpr size_t kFreeAfterOneHob = kFirstHob + 16 + kHeaderSize;
// One past the last watched byte: the canary lies directly behind the HOB memory, so the last byte
// watched is at 0x20007.
constexpr size_t kFreeEnd = kDefaultHobMemorySize + kHobCanarySize;

// One write by the module. Offset counts from the start of the created HOB, not of the list, so
// 0x38 is added to get the offset a fault names.
struct OverrunCase {
  const char* Name;
  size_t Offset;
  size_t Count;
  const char* Detail;  // what the fault says, empty when the write is legitimate
};

void PrintTo(const OverrunCase& C, std::ostream* Os) { *Os << C.Name; }

class HobOverrun : public HobListTest, public ::testing::WithParamInterface<OverrunCase> {};

TEST_P(HobOverrun, IsReportedAfterTheModuleReturns) {
  const auto& Case = GetParam();
  ModuleBody() = [&](const EFI_PEI_SERVICES** S) {
    void* Hob = nullptr;
    EFI_STATUS Status = (*S)->CreateHob(S, EFI_HOB_TYPE_GUID_EXTENSION, 12, &Hob);  // rounded to 16
    // Writes only if the HOB was created, as Hob would otherwise still be null.
    if (!EFI_ERROR(Status)) std::memset(static_cast<uint8_t*>(Hob) + Case.Offset, 0x5C, Case.Count);
    return Status;
  };
  // The module's own status comes back as success even after a damaging write; the damage shows up
  // only in the fault list.
  EXPECT_EQ(Platform.RunModule("writer", &ScriptedModule), EFI_SUCCESS);
  const bool Damages = *Case.Detail != '\0';
  // Exactly one fault is expected however many bytes were hit, even when all of free memory is
  // overwritten.
  ASSERT_EQ(CountFaults(Platform.Faults(), "hob-list"), Damages ? 1u : 0u) << DescribeFaults(Platform.Faults());
  if (Damages) {
    const std::string& Detail = Platform.Faults().Faults()[0].Detail;
    EXPECT_NE(Detail.find("after writer"), std::string::npos);
    EXPECT_NE(Detail.find(Case.Detail), std::string::npos) << Detail;
  }
}

// The first row fills 4 bytes of data and 4 of padding, which belong to the HOB since 12 was
// rounded to 16. One byte more reaches 0x48 and turns the low byte of the end type 0xFFFF into
// 0x5C, hence 0xFF5C. OwnHeaderLength hits the low byte of the HOB's length field. Offset 200 is
// 0xC8, and 0x38 + 0xC8 = 0x100. Rows that subtract kFirstHob start from a list offset and convert
// it to one within the HOB.
INSTANTIATE_TEST_SUITE_P(
    Writes, HobOverrun,
    ::testing::Values(OverrunCase{"DataAndRoundingPad", 8, 8, ""},
                      OverrunCase{"IntoTheEndHob", 8, 9, "end-of-list HOB at offset 0x48 overwritten: type 0xFF5C"},
                      OverrunCase{"OwnHeaderLength", 2, 1, "HOB header at offset 0x38 overwritten"},
                      OverrunCase{"PastTheEndHob", 24, 1, "free HOB memory at offset 0x50 written (0x5C)"},
                      OverrunCase{"FarIntoFreeMemory", 200, 4, "free HOB memory at offset 0x100 written"},
                      OverrunCase{"MiddleOfFreeMemory", 0x10000 - kFirstHob, 1, "at offset 0x10000 written"},
                      OverrunCase{"LastFreeByte", kDefaultHobMemorySize - 1 - kFirstHob, 1, "at offset 0x1FFFF"},
                      OverrunCase{"LastCanaryByte", kFreeEnd - 1 - kFirstHob, 1, "at offset 0x20007 written"},
                      OverrunCase{"AllOfFreeMemory", kFreeAfterOneHob - kFirstHob, kFreeEnd - kFreeAfterOneHob,
                                  "free HOB memory at offset 0x50 written (0x5C)"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace peim::sim
