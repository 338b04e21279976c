// The state of one format character or directive while it is rendered. It is
// reset before every character of the format string, so nothing carries over.
#ifndef PEIM_PRINT_FORMAT_DIRECTIVE_H_
#define PEIM_PRINT_FORMAT_DIRECTIVE_H_

#include "../include/efi_types.h"

// Size of the engine's own scratch buffer: digit text of integers, and the
// texts of GUIDs, times and status codes.
constexpr UINTN kValueBufferSize = 38;

// The wide fields first and the flags packed as bits: the directive lives in
// the engine's frame, under every call of a render. The flags fill two bytes
// that are kept apart (the zero-width field between them): each flag is then
// set by a read-modify-write of its own byte and read by a load of that byte.
// Bits of one 16-bit unit would be set byte-wide but tested together by one
// wider load, and such a load, spanning stores narrower than itself, cannot
// take its value from the store buffer: it waits until they reach the cache.
// The flags that one conversion letter sets together (u: ForceSign and
// UnsignedValue; p: five of them) lie in the first byte, so that a compiler
// does not merge their two bytes' updates into one 16-bit one.
struct FormatDirective {
  UINT64 Width = 0;      // minimum field width
  UINT64 Precision = 1;  // numbers: minimum characters; texts: maximum taken
  UINT64 Count = 0;      // characters of the field text (digits, separators, prefix)

  // The field text: ASCII or UCS-2 text up to its terminator, or for digit
  // text the most significant digit, read backwards to the leading zero byte.
  const void* Text = "";

  // Flags, set by the directive's flag characters and by its conversion.
  bool LeftAlign : 1 = false;       // "-": pad on the right
  bool ForceSign : 1 = false;       // "+": non-negative numbers get "+"
  bool SpaceSign : 1 = false;       // " ": non-negative numbers get " "
  bool GroupThousands : 1 = false;  // ",": decimal digits in groups of three
  bool Wide64 : 1 = false;          // "l", "L", p: the integer argument is 64 bits
  bool ZeroFill : 1 = false;        // "0", X, p: numbers are filled with "0"
  bool HexRadix : 1 = false;        // x, X, p
  bool UnsignedValue : 1 = false;   // u
  bool : 0;
  bool WidthGiven : 1 = false;      // a width number or "*"
  bool Ucs2Text : 1 = false;        // the field text is UCS-2
  bool PrecisionGiven : 1 = false;  // "."
  bool DigitsReversed : 1 = false;  // the field text is digit text

  bool Grouping : 1 = false;
  bool IsNumber : 1 = false;
  CHAR8 Prefix = 0;  // "+", " " or "-" in front of a number, 0 for none
  UINT32 GroupCounter = 0;
};

#endif  // PEIM_PRINT_FORMAT_DIRECTIVE_H_
