// The integer conversions d, u, x, X and p: digit text, sign prefix, grouping.
// Inlined into the engine's conversion dispatch.
#ifndef PEIM_PRINT_INTEGER_CONVERSION_H_
#define PEIM_PRINT_INTEGER_CONVERSION_H_

#include "../include/efi_types.h"
#include "format_arguments.h"
#include "format_directive.h"
#include "value_digits.h"

constexpr UINT64 kLow32Bits = 0xFFFFFFFFULL;
constexpr UINT64 kDigitGroupSize = 3;

inline void SetIntegerConversionFlags(CHAR8 Conversion, FormatDirective& Directive) {
  switch (Conversion) {
    case 'u':
      Directive.ForceSign = false;
      Directive.UnsignedValue = true;
      break;
    case 'x':
      Directive.HexRadix = true;
      break;
    case 'X':
      Directive.ZeroFill = true;
      Directive.HexRadix = true;
      break;
    case 'p':
      Directive.ForceSign = false;
      Directive.SpaceSign = false;
      Directive.Wide64 = true;
      Directive.ZeroFill = true;
      Directive.HexRadix = true;
      break;
    default:
      break;
  }
}

// Without Wide64 the argument is the low 32 bits of its slot, sign-extended.
inline UINT64 ReadIntegerArgument(const FormatDirective& Directive, FormatArguments& Arguments) {
  const UINT64 Slot = NextSlot(Arguments);
  if (Directive.Wide64) return Slot;
  return static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(static_cast<UINT32>(Slot))));
}

inline bool IsNegativeValue(UINT64 Value) { return static_cast<INT64>(Value) < 0; }

// Chooses the radix, adjusts the value and sets the "-" prefix for decimals.
inline UINT32 PrepareIntegerValue(FormatDirective& Directive, UINT64& Value) {
  if (Directive.HexRadix) {
    Directive.Grouping = false;
    if (!Directive.Wide64 && IsNegativeValue(Value)) Value &= kLow32Bits;
    return kHexRadix;
  }
  if (Directive.GroupThousands) {
    Directive.ZeroFill = false;
    Directive.Precision = 1;
  }
  if (IsNegativeValue(Value) && !Directive.UnsignedValue) {
    Directive.Prefix = '-';
    Value = 0 - Value;
  }
  if (Directive.UnsignedValue && !Directive.Wide64) Value &= kLow32Bits;
  return kDecimalRadix;
}

// Takes one slot and sets Directive up as a number field whose digit text lies
// in ValueBuffer (kValueBufferSize bytes).
[[gnu::always_inline]] inline void ConvertInteger(CHAR8 Conversion, FormatDirective& Directive,
                                                  FormatArguments& Arguments, CHAR8* ValueBuffer) {
  SetIntegerConversionFlags(Conversion, Directive);
  UINT64 Value = ReadIntegerArgument(Directive, Arguments);

  if (Directive.ForceSign) {
    Directive.Prefix = '+';
  } else if (Directive.SpaceSign) {
    Directive.Prefix = ' ';
  }
  Directive.Grouping = Directive.GroupThousands;
  const UINT32 Radix = PrepareIntegerValue(Directive, Value);

  const CHAR8* LastDigit = ValueToDigits(ValueBuffer, Value, Radix);
  UINT64 Digits = static_cast<UINT64>(LastDigit - ValueBuffer);
  if (Value == 0 && Directive.Precision == 0) {
    Digits = 0;
    LastDigit = ValueBuffer;
  }

  // Only grouped digit text reads the group counter.
  if (Directive.Grouping) {
    Directive.GroupCounter = static_cast<UINT32>((kDigitGroupSize - Digits % kDigitGroupSize) % kDigitGroupSize);
    if (Digits > 0) Digits += (Digits - 1) / kDigitGroupSize;
  }

  if (Directive.Prefix != 0) {
    Directive.Precision += 1;
    Directive.Count = Digits + 1;
  } else {
    Directive.Count = Digits;
  }
  Directive.IsNumber = true;
  Directive.DigitsReversed = true;
  Directive.Text = LastDigit;

  if (Directive.ZeroFill && Directive.WidthGiven && !Directive.PrecisionGiven && !Directive.LeftAlign) {
    Directive.Precision = Directive.Width;
  }
}

#endif  // PEIM_PRINT_INTEGER_CONVERSION_H_
