// Firmware backend of the CPU seam: the instructions themselves.
#include "../cpu.h"

// Issues one processor instruction per function and hands its result back as a plain value.
void ReadIdtr(UINT8 Image[kIdtrImageSize]) {
  // The cast to a ten-byte array tells the compiler that the whole image is written, not just its
  // first byte.
  __asm__ volatile("sidt %0" : "=m"(*reinterpret_cast<UINT8(*)[kIdtrImageSize]>(Image)));
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low = 0;
  UINT32 High = 0;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT8 ReadIoPort8(UINT16 Port) {
  UINT8 Value = 0;
  __asm__ volatile("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void WriteIoPort8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
