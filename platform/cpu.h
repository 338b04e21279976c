// The CPU seam: the only way the module reaches processor state and I/O ports.
// Firmware builds use the instructions themselves; host builds forward to the
// simulated machine installed by the host side.
#ifndef PEIM_PLATFORM_CPU_H_
#define PEIM_PLATFORM_CPU_H_

#include "../include/efi_types.h"

constexpr UINTN kIdtrImageSize = 10;
constexpr UINTN kIdtrLimitOffset = 0;
constexpr UINTN kIdtrBaseOffset = 2;

// Stores the IDT register (16-bit limit at 0, 64-bit base at 2) into Image.
void ReadIdtr(UINT8 Image[kIdtrImageSize]);

// Returns the full 64-bit value of MSR Index (RDMSR, EDX:EAX).
UINT64 ReadMsr(UINT32 Index);

// One 8-bit IN from Port.
UINT8 ReadIoPort8(UINT16 Port);

// One 8-bit OUT of Value to Port.
void WriteIoPort8(UINT16 Port, UINT8 Value);

#endif  // PEIM_PLATFORM_CPU_H_
