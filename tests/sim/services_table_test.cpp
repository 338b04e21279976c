// The services table and the IDT block: every member present in PI order,
// the unserved ones answering EFI_UNSUPPORTED, and misuse reported as faults:
// a wrong services pointer, a call through a trap, no IDT, a services pointer
// looked for anywhere but below the IDT base, an overwritten services pointer.
#include <gtest/gtest.h>

#include <cstring>

#include "include/mem.h"
#include "platform/cpu.h"
#include "platform/pei_services.h"
#include "scripted_module.h"
#include "sim/ppi_trap.h"
#include "sim/sim_platform.h"

namespace peim::sim {
namespace {

using namespace testing;

using FourArguments = EFI_STATUS(EFIAPI*)(UINTN, UINTN, UINTN, UINTN);
using NoStatus = void(EFIAPI*)(UINTN, UINTN, UINTN, UINTN);
using AnyMember = EFI_STATUS(EFIAPI*)();

// Builds a simulated platform and calls its services table both by named member and by raw byte
// offset, then checks the returned status, the service log and the fault list. The plain tests
// call from the test body and, where they call services, first take the object from Activate() and
// keep it in a local. The IdtTest cases instead put a lambda in ModuleBody() and have RunModule
// enter it through ScriptedModule, because they check what a module finds through the IDT
// register. Misuse does not stop a test: the call still gets a status, and the fault list tells
// what was wrong.
constexpr size_t kMemberCount = 28;
// The table header takes 24 bytes, so member N lies at 0x18 + N * 8. The last one, N = 27, is at
// 0xF0, which is also the last offset in kUnserved.
constexpr size_t kFirstMemberOffset = 0x18;

// Copies the slot's bytes out, so one helper can read members of different function pointer types
// as well as the two PPI pointers. Offset has to be the start of a slot, from 0x18 to 0xF0;
// nothing here checks it.
void* MemberAt(const EFI_PEI_SERVICES& Table, size_t Offset) {
  void* Member = nullptr;
  std::memcpy(&Member, reinterpret_cast<const uint8_t*>(&Table) + Offset, sizeof(Member));
  return Member;
}

TEST(ServicesTable, HasThePiHeaderAndNoNullMember) {
  SimPlatform Platform;
  const EFI_PEI_SERVICES& Table = **Platform.Services();
  EXPECT_EQ(Table.Hdr.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ(Table.Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  EXPECT_EQ(Table.Hdr.Revision, kPeiServicesRevision);
  for (size_t Member = 0; Member < kMemberCount; ++Member) {
    EXPECT_NE(MemberAt(Table, kFirstMemberOffset + Member * 8), nullptr) << Member;
  }
  // The two PPI pointers are data, not functions: each is read as an array of kTrapTableSize
  // slots. A null slot ends the test at once.
  for (void* Ppi : {Table.CpuIo, Table.PciCfg}) {
    for (size_t Member = 0; Member < kTrapTableSize; ++Member) ASSERT_NE(static_cast<void**>(Ppi)[Member], nullptr);
  }
}

// One row drives one call: TakesServices picks the services pointer or the Target buffer as first
// argument, and HasStatus tells whether the return value may be looked at.
struct UnservedCase {
  size_t Offset;
  const char* Name;
  bool TakesServices;
  bool HasStatus;
};

// Offsets of the members that the Foundation does not serve, in PI order.
constexpr UnservedCase kUnserved[] = {
    {0x20, "ReInstallPpi", true, true},       {0x38, "GetBootMode", true, true},
    {0x40, "SetBootMode", true, true},        {0x48, "GetHobList", true, true},
    {0x58, "FfsFindNextVolume", true, true},  {0x60, "FfsFindNextFile", true, true},
    {0x68, "FfsFindSectionData", true, true}, {0x70, "InstallPeiMemory", true, true},
    {0x78, "AllocatePages", true, true},      {0x80, "AllocatePool", true, true},
    {0x88, "CopyMem", false, false},          {0x90, "SetMem", false, false},
    {0x98, "ReportStatusCode", true, true},   {0xA0, "ResetSystem", true, true},
    {0xB8, "FfsFindFileByName", false, true}, {0xC0, "FfsGetFileInfo", false, true},
    {0xC8, "FfsGetVolumeInfo", false, true},  {0xD0, "RegisterForShadow", false, true},
    {0xD8, "FindSectionData3", true, true},   {0xE0, "FfsGetFileInfo2", false, true},
    {0xE8, "ResetSystem2", false, false},     {0xF0, "FreePages", true, true},
};

// Makes one call per row and compares the newest log record with that row, so a member sitting in
// the wrong slot shows up as a wrong service name.
TEST(ServicesTable, UnservedMembersAnswerUnsupportedOrDoNothing) {
  SimPlatform Platform;
  auto Active = Platform.Activate();
  const EFI_PEI_SERVICES** S = Platform.Services();
  uint8_t Target[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const UINTN First = reinterpret_cast<UINTN>(S);
  for (const auto& Case : kUnserved) {
    void* Member = MemberAt(**S, Case.Offset);
    // Arguments of no meaning, but pointers where a member might write.
    const UINTN Arguments[4] = {Case.TakesServices ? First : reinterpret_cast<UINTN>(Target),
                                reinterpret_cast<UINTN>(Target), 0, 0};
    // CopyMem, SetMem and ResetSystem2 return nothing, so they are called through NoStatus;
    // reading a status from them would compare a leftover register value.
    if (Case.HasStatus) {
      EXPECT_EQ(reinterpret_cast<FourArguments>(Member)(Arguments[0], Arguments[1], Arguments[2], Arguments[3]),
                EFI_UNSUPPORTED)
          << Case.Name;
    } else {
      reinterpret_cast<NoStatus>(Member)(Arguments[0], Arguments[1], Arguments[2], Arguments[3]);
    }
    const auto& Last = Platform.Log().Services().back();
    EXPECT_EQ(Last.Service, Case.Name);
    EXPECT_EQ(Last.HasStatus, Case.HasStatus) << Case.Name;
  }
  // SetMem got Target as its buffer, a nonzero size and the value 0, so a SetMem that really
  // filled memory would have turned this 1 into 0.
  EXPECT_EQ(Target[0], 1);
  EXPECT_EQ(Platform.Log().Services().size(), std::size(kUnserved));
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

TEST(ServicesTable, AWrongServicesPointerIsReportedAndStillServed) {
  SimPlatform Platform;
  auto Active = Platform.Activate();
  const EFI_PEI_SERVICES** S = Platform.Services();
  // Copy holds the same table address but is another variable, so &Copy leads to working members
  // while differing from the pointer the platform handed out.
  const EFI_PEI_SERVICES* Copy = *S;
  void* Ppi = nullptr;
  // Nothing has installed kGuidA, so EFI_NOT_FOUND is the ordinary answer of a served call; a trap
  // would have said EFI_UNSUPPORTED.
  EXPECT_EQ((*S)->LocatePpi(&Copy, &kGuidA, 0, nullptr, &Ppi), EFI_NOT_FOUND);
  ASSERT_EQ(CountFaults(Platform.Faults(), "services-pointer"), 1u);
  EXPECT_NE(Platform.Faults().Faults()[0].Detail.find("LocatePpi"), std::string::npos);
}

TEST(ServicesTable, ACallThroughTheCpuIoPpiIsATrap) {
  SimPlatform Platform;
  auto Active = Platform.Activate();
  // Slot 3 is called without arguments, and the fault detail has to name both the PPI and that
  // index.
  auto** CpuIo = static_cast<void**>((*Platform.Services())->CpuIo);
  EXPECT_EQ(reinterpret_cast<AnyMember>(CpuIo[3])(), EFI_UNSUPPORTED);
  ASSERT_EQ(CountFaults(Platform.Faults(), "ppi-trap"), 1u);
  EXPECT_NE(Platform.Faults().Faults()[0].Detail.find("CpuIo PPI member 3"), std::string::npos);
}

// ModuleBody() lives outside the fixture and the lambdas capture test locals by reference.
// Resetting before and after each test keeps a body from outliving the variables it refers to.
class IdtTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScaffolding(); }
  void TearDown() override { ResetScaffolding(); }
  SimPlatform Platform;
};

TEST_F(IdtTest, TheServicesPointerSitsBelowTheIdtBaseAndIsPassedToTheEntry) {
  const EFI_PEI_SERVICES** Passed = nullptr;
  ModuleBody() = [&](const EFI_PEI_SERVICES** S) {
    Passed = S;
    // In 64-bit mode the register image is a 2-byte limit followed by an 8-byte base, so the base
    // is not aligned and is read with ReadUnaligned64.
    UINT8 Image[kIdtrImageSize];
    ReadIdtr(Image);
    EXPECT_EQ(ReadUnaligned16(Image + kIdtrLimitOffset), kIdtLimit);
    const UINT64 Base = ReadUnaligned64(Image + kIdtrBaseOffset);
    EXPECT_EQ(Base, Platform.Foundation().IdtBase());
    // PI keeps the services pointer in the 8 bytes directly below the IDT; GetPeiServices has to
    // arrive at the same value as the entry argument.
    EXPECT_EQ(ReadUnaligned64(reinterpret_cast<const void*>(Base - 8)), reinterpret_cast<UINT64>(S));
    EXPECT_EQ(GetPeiServices(), S);
    return EFI_SUCCESS;
  };
  EXPECT_EQ(Platform.RunModule("reader", &ScriptedModule), EFI_SUCCESS);
  // Passed is still null if the body never ran, so this also proves that the module was entered.
  EXPECT_EQ(Passed, Platform.Services());
  EXPECT_TRUE(Platform.Faults().Empty()) << DescribeFaults(Platform.Faults());
}

TEST_F(IdtTest, NoIdtIsAFaultAndTheModuleReachesOnlyTraps) {
  Platform.RemoveIdt();
  EFI_STATUS Status = EFI_SUCCESS;
  ModuleBody() = [&](const EFI_PEI_SERVICES**) {
    void* Ppi = nullptr;
    // This wrapper takes no services pointer and has to look it up, which is what fails once the
    // IDT is gone.
    Status = LocatePpi(&kGuidA, &Ppi);  // through GetPeiServices
    return EFI_SUCCESS;
  };
  Platform.RunModule("lost", &ScriptedModule);
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(CountFaults(Platform.Faults(), "idt-unset"), 1u);
  ASSERT_EQ(CountFaults(Platform.Faults(), "ppi-trap"), 1u);
  // Index 1, because the missing IDT is recorded before the call that falls into the trap.
  EXPECT_NE(Platform.Faults().Faults()[1].Detail.find("not found below the IDT"), std::string::npos);
  // The trap answered in place of the service, so no LocatePpi call reaches the log.
  EXPECT_TRUE(Platform.Log().CallsOf("LocatePpi").empty());
}

TEST_F(IdtTest, AServicesPointerReadAtTheIdtBaseLeadsToTraps) {
  ModuleBody() = [&](const EFI_PEI_SERVICES**) {
    UINT8 Image[kIdtrImageSize];
    ReadIdtr(Image);
    const UINT64 Base = ReadUnaligned64(Image + kIdtrBaseOffset);
    // Off by one slot: the pointer is read at the base instead of below it.
    auto** Wrong = reinterpret_cast<const EFI_PEI_SERVICES**>(ReadUnaligned64(reinterpret_cast<const void*>(Base)));
    void* Hob = nullptr;
    // CreateHob is member 7, at 0x18 + 7 * 8 = 0x50, the offset expected in the fault detail.
    return (*Wrong)->CreateHob(Wrong, EFI_HOB_TYPE_GUID_EXTENSION, 16, &Hob);
  };
  EXPECT_EQ(Platform.RunModule("off-by-one", &ScriptedModule), EFI_UNSUPPORTED);
  ASSERT_EQ(CountFaults(Platform.Faults(), "ppi-trap"), 1u);
  EXPECT_NE(Platform.Faults().Faults()[0].Detail.find("offset 0x50"), std::string::npos)
      << Platform.Faults().Faults()[0].Detail;
  // A served CreateHob would have added a third HOB.
  EXPECT_EQ(Platform.WalkHobs().Hobs.size(), 2u);
}

TEST_F(IdtTest, AnOverwrittenServicesPointerIsReportedAndRestored) {
  ModuleBody() = [&](const EFI_PEI_SERVICES**) {
    // Clears the slot that GetPeiServices depends on. The second module below finds the right
    // pointer again, and the total of one fault shows that its own run added none.
    WriteUnaligned64(reinterpret_cast<void*>(Platform.Foundation().IdtBase() - 8), 0);
    return EFI_SUCCESS;
  };
  Platform.RunModule("scribbler", &ScriptedModule);
  EXPECT_EQ(CountFaults(Platform.Faults(), "idt-services-pointer"), 1u);
  ModuleBody() = [&](const EFI_PEI_SERVICES** S) {
    EXPECT_EQ(GetPeiServices(), S);
    return EFI_SUCCESS;
  };
  Platform.RunModule("next", &ScriptedModule);
  EXPECT_EQ(Platform.Faults().Faults().size(), 1u);
}

}  // namespace
}  // namespace peim::sim
