// Trap members: EFIAPI functions that stand in every table slot the platform
// does not serve, so that no member is ever null. A call records a "ppi-trap"
// fault naming the table and the slot, and returns EFI_UNSUPPORTED.
#ifndef PEIM_SIM_PPI_TRAP_H_
#define PEIM_SIM_PPI_TRAP_H_

#include <cstddef>

namespace peim::sim {

enum class TrapTable : size_t {
  DynamicPcd,         // dynamic-PCD PPI members other than Get8 and Set8
  ReadOnlyVariable,   // NextVariableName
  CpuIo,              // the services table's CpuIo PPI
  PciCfg,             // the services table's PciCfg PPI
  MisplacedServices,  // a services table reached other than below the IDT base
  kCount,
};

constexpr size_t kTrapTableSize = 64;

// Slot Index of Table as a callable EFIAPI member.
void* TrapMember(TrapTable Table, size_t Index);

// A whole table of traps, usable as a PPI interface (kTrapTableSize members).
void* const* TrapMembers(TrapTable Table);

const char* TrapTableName(TrapTable Table);

}  // namespace peim::sim

#endif  // PEIM_SIM_PPI_TRAP_H_
