/*
 * Gives each table slot its own function, with the table and slot numbers fixed as template
 * arguments, because a trapped call brings no argument that says where it came from. The set is
 * built on first use and afterwards only read. Callers receive pointers into that one shared set.
 */
#include "ppi_trap.h"

#include <array>
#include <cstdio>
#include <utility>

#include "active_instance.h"
#include "fault_log.h"
#include "include/efi_types.h"
#include "platform/host/host_stack.h"

namespace peim::sim {
namespace {

constexpr size_t kTableCount = static_cast<size_t>(TrapTable::kCount);

// Indexed by the value of TrapTable, so the order must follow the enum.
constexpr const char* kTableNames[kTableCount] = {
    "dynamic-PCD PPI", "read-only variable PPI", "CpuIo PPI", "PciCfg PPI", "services table not found below the IDT",
};

template <size_t Table, size_t Index>
EFI_STATUS EFIAPI Trap() {
  host::OnHostStack([] {
    char Detail[128];
    std::snprintf(Detail, sizeof(Detail),
                  "call through %s member %zu (offset 0x%zX), which the platform does not serve", kTableNames[Table],
                  Index, Index * sizeof(void*));
    ActiveInstance<FaultLog>::Get("a trap member").Record("ppi-trap", Detail);
  });
  return EFI_UNSUPPORTED;
}

using Members = std::array<void*, kTrapTableSize>;

template <size_t Table, size_t... Index>
Members MakeMembers(std::index_sequence<Index...>) {
  return {reinterpret_cast<void*>(&Trap<Table, Index>)...};
}

template <size_t... Table>
std::array<Members, kTableCount> MakeTables(std::index_sequence<Table...>) {
  return {MakeMembers<Table>(std::make_index_sequence<kTrapTableSize>())...};
}

const std::array<Members, kTableCount>& Tables() {
  static const auto kTables = MakeTables(std::make_index_sequence<kTableCount>());
  return kTables;
}

}  // namespace

// The index wraps at 64 instead of running off the table: slot 70 gives the trap of slot 6, whose
// fault then says member 6, offset 0x30.
void* TrapMember(TrapTable Table, size_t Index) { return Tables()[static_cast<size_t>(Table)][Index % kTrapTableSize]; }

void* const* TrapMembers(TrapTable Table) { return Tables()[static_cast<size_t>(Table)].data(); }

const char* TrapTableName(TrapTable Table) { return kTableNames[static_cast<size_t>(Table)]; }

}  // namespace peim::sim
