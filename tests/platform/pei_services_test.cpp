// The module's PEI services access: the services pointer read below the IDT
// base on every call, and LocatePpi/NotifyPpi/CreateHob calling the members at
// table offsets 0x28, 0x30 and 0x50 with their arguments, statuses unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "include/mem.h"
#include "platform/host/host_machine.h"
#include "platform/pei_services.h"

namespace {

constexpr size_t kLocatePpiOffset = 0x28;
constexpr size_t kNotifyPpiOffset = 0x30;
constexpr size_t kCreateHobOffset = 0x50;
constexpr size_t kTableSize = 0x18 + 28 * 8;
// A status that no Foundation gives by itself, to see it come back unchanged.
constexpr EFI_STATUS kOddStatus = 0x8000000000000021ULL;

// What the spy members saw.
struct Seen {
  const EFI_PEI_SERVICES** Services = nullptr;
  const EFI_GUID* Guid = nullptr;
  UINTN Instance = 99;
  EFI_PEI_PPI_DESCRIPTOR** Descriptor = nullptr;
  void** Interface = nullptr;
  const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList = nullptr;
  UINT16 Type = 0;
  UINT16 Length = 0;
  void** Hob = nullptr;
  EFI_STATUS Answer = kOddStatus;
};
Seen g_seen;
int g_interface_target;
UINT8 g_hob_target[8];

EFI_STATUS EFIAPI SpyLocatePpi(const EFI_PEI_SERVICES** S, const EFI_GUID* Guid, UINTN Instance,
                               EFI_PEI_PPI_DESCRIPTOR** Descriptor, void** Ppi) {
  g_seen.Services = S;
  g_seen.Guid = Guid;
  g_seen.Instance = Instance;
  g_seen.Descriptor = Descriptor;
  g_seen.Interface = Ppi;
  *Ppi = &g_interface_target;
  return g_seen.Answer;
}

EFI_STATUS EFIAPI SpyNotifyPpi(const EFI_PEI_SERVICES** S, const EFI_PEI_NOTIFY_DESCRIPTOR* List) {
  g_seen.Services = S;
  g_seen.NotifyList = List;
  return g_seen.Answer;
}

EFI_STATUS EFIAPI SpyCreateHob(const EFI_PEI_SERVICES** S, UINT16 Type, UINT16 Length, void** Hob) {
  g_seen.Services = S;
  g_seen.Type = Type;
  g_seen.Length = Length;
  g_seen.Hob = Hob;
  *Hob = g_hob_target;
  return g_seen.Answer;
}

// A machine with only an IDT; the services pointer block is the test's.
class IdtOnlyMachine : public peim::host::HostMachine {
 public:
  uint64_t Base = 0;
  void ReadIdtr(uint64_t& OutBase, uint16_t& Limit) override {
    OutBase = Base;
    Limit = 0xFFF;
  }
  uint64_t ReadMsr(uint32_t) override {
    ADD_FAILURE() << "MSR read";
    return 0;
  }
  uint8_t In8(uint16_t) override {
    ADD_FAILURE() << "port read";
    return 0;
  }
  void Out8(uint16_t, uint8_t) override { ADD_FAILURE() << "port write"; }
};

// A services table built byte by byte at the offsets of the PI layout, so
// that the test does not depend on the struct declaration it checks.
struct RawServices {
  alignas(8) std::array<uint8_t, kTableSize> Table{};
  const void* TablePointer = Table.data();  // what the services pointer points at

  RawServices() {
    Put(kLocatePpiOffset, reinterpret_cast<void*>(&SpyLocatePpi));
    Put(kNotifyPpiOffset, reinterpret_cast<void*>(&SpyNotifyPpi));
    Put(kCreateHobOffset, reinterpret_cast<void*>(&SpyCreateHob));
  }
  void Put(size_t Offset, void* Member) { std::memcpy(Table.data() + Offset, &Member, sizeof(Member)); }
  const EFI_PEI_SERVICES** Pointer() { return reinterpret_cast<const EFI_PEI_SERVICES**>(&TablePointer); }
};

class PeiServicesTest : public ::testing::Test {
 protected:
  PeiServicesTest() {
    g_seen = Seen{};
    Idt[0] = reinterpret_cast<uintptr_t>(Services.Pointer());
    Machine.Base = reinterpret_cast<uintptr_t>(&Idt[1]);
  }

  RawServices Services;
  std::array<uint64_t, 4> Idt{};  // [0] is the word below the base
  IdtOnlyMachine Machine;
  peim::host::ScopedHostMachine Installed{Machine};
};

TEST_F(PeiServicesTest, GetPeiServicesReadsTheWordBelowTheIdtBaseOnEveryCall) {
  EXPECT_EQ(GetPeiServices(), Services.Pointer());
  RawServices Other;
  Idt[0] = reinterpret_cast<uintptr_t>(Other.Pointer());
  EXPECT_EQ(GetPeiServices(), Other.Pointer());
  // The base moves: the word below the new base counts.
  Idt[2] = reinterpret_cast<uintptr_t>(Services.Pointer());
  Machine.Base = reinterpret_cast<uintptr_t>(&Idt[3]);
  EXPECT_EQ(GetPeiServices(), Services.Pointer());
}

TEST_F(PeiServicesTest, LocatePpiAsksForInstanceZeroWithoutADescriptor) {
  const EFI_GUID Guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void* Interface = nullptr;
  EXPECT_EQ(LocatePpi(&Guid, &Interface), kOddStatus);
  EXPECT_EQ(g_seen.Services, Services.Pointer());
  EXPECT_EQ(g_seen.Guid, &Guid);
  EXPECT_EQ(g_seen.Instance, 0u);
  EXPECT_EQ(g_seen.Descriptor, nullptr);
  EXPECT_EQ(g_seen.Interface, &Interface);
  EXPECT_EQ(Interface, &g_interface_target);
  g_seen.Answer = EFI_SUCCESS;
  EXPECT_EQ(LocatePpi(&Guid, &Interface), EFI_SUCCESS);
}

TEST_F(PeiServicesTest, NotifyPpiPassesTheListAndItsStatus) {
  const EFI_PEI_NOTIFY_DESCRIPTOR List = {0x80000040, nullptr, nullptr};
  for (EFI_STATUS Answer : {kOddStatus, EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL}) {
    g_seen.Answer = Answer;
    EXPECT_EQ(NotifyPpi(&List), Answer);
    EXPECT_EQ(g_seen.Services, Services.Pointer());
    EXPECT_EQ(g_seen.NotifyList, &List);
  }
}

TEST_F(PeiServicesTest, CreateHobPassesTypeLengthAndTheOutPointer) {
  void* Hob = nullptr;
  EXPECT_EQ(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 102, &Hob), kOddStatus);
  EXPECT_EQ(g_seen.Services, Services.Pointer());
  EXPECT_EQ(g_seen.Type, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(g_seen.Length, 102);
  EXPECT_EQ(g_seen.Hob, &Hob);
  EXPECT_EQ(Hob, g_hob_target);
}

}  // namespace
