// Offsets and addresses as the packer computes and prints them.
#ifndef PEIM_TOOLS_FWPACK_NUMBERS_H_
#define PEIM_TOOLS_FWPACK_NUMBERS_H_

#include <cstddef>
#include <string>

#include "include/efi_types.h"
#include "sim/sim_text.h"

namespace fwpack {

// Value rounded up to a multiple of Alignment.
constexpr size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// "0x1F40"
inline std::string Hex(UINT64 Value) {
  return peim::sim::StringPrintf("0x%llX", static_cast<unsigned long long>(Value));
}

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_NUMBERS_H_
