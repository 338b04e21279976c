// The state of one format character or directive while it is rendered. It is
// reset before every character of the format string, so nothing carries over.
#ifndef PEIM_PRINT_FORMAT_DIRECTIVE_H_
#define PEIM_PRINT_FORMAT_DIRECTIVE_H_

#include "../include/efi_types.h"

// Size of the engine's own scratch buffer: digit text of integers, and the
// nested renders of GUIDs, times and status codes.
constexpr UINTN kValueBufferSize = 38;

struct FormatDirective {
  // Flags, set by the directive's flag characters and by its conversion.
  bool LeftAlign = false;       // "-": pad on the right
  bool ForceSign = false;       // "+": non-negative numbers get "+"
  bool SpaceSign = false;       // " ": non-negative numbers get " "
  bool GroupThousands = false;  // ",": decimal digits in groups of three
  bool Wide64 = false;          // "l", "L", p: the integer argument is 64 bits
  bool ZeroFill = false;        // "0", X, p: numbers are filled with "0"
  bool HexRadix = false;        // x, X, p
  bool WidthGiven = false;      // a width number or "*"
  bool Ucs2Text = false;        // the field text is UCS-2
  bool PrecisionGiven = false;  // "."
  bool DigitsReversed = false;  // the field text is digit text
  bool UnsignedValue = false;   // u

  UINT64 Width = 0;      // minimum field width
  UINT64 Precision = 1;  // numbers: minimum characters; texts: maximum taken
  CHAR8 Prefix = 0;      // "+", " " or "-" in front of a number, 0 for none
  bool Grouping = false;
  bool IsNumber = false;
  UINT64 Count = 0;  // characters of the field text (digits, separators, prefix)
  UINT32 GroupCounter = 0;

  // The field text: ASCII or UCS-2 text up to its terminator, or for digit
  // text the most significant digit, read backwards to the leading zero byte.
  const void* Text = "";
};

#endif  // PEIM_PRINT_FORMAT_DIRECTIVE_H_
