// The directive grammar: flags in any order, repeated at will; a later width or
// precision replaces an earlier one.
#include "directive_parser.h"

namespace {

constexpr UINT64 kDecimalBase = 10;

inline bool IsDigit(CHAR8 Character) { return Character >= '0' && Character <= '9'; }

// A width or precision, from a digit run or a "*" slot.
[[gnu::always_inline]] inline void SetNumber(FormatDirective& Directive, UINT64 Value) {
  if (Directive.PrecisionGiven) {
    Directive.Precision = Value;
  } else {
    Directive.Width = Value;
    Directive.WidthGiven = true;
  }
}

}  // namespace

const CHAR8* ParseDirective(const CHAR8* Format, FormatArguments& Arguments, FormatDirective& Directive) {
  for (;;) {
    const CHAR8 Character = *++Format;
    if (IsConversionCharacter(Character)) return Format;
    switch (Character) {
      case ' ':
        Directive.SpaceSign = true;
        break;
      case '+':
        Directive.ForceSign = true;
        break;
      case ',':
        Directive.GroupThousands = true;
        break;
      case '-':
        Directive.LeftAlign = true;
        break;
      case '.':
        Directive.PrecisionGiven = true;
        break;
      case 'l':
      case 'L':
        Directive.Wide64 = true;
        break;
      case '*':
        SetNumber(Directive, NextSlot(Arguments));
        break;
      case '0':
        if (!Directive.PrecisionGiven) Directive.ZeroFill = true;
        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        UINT64 Value = 0;
        while (IsDigit(*Format)) Value = Value * kDecimalBase + static_cast<UINT64>(*Format++ - '0');
        --Format;  // on the last digit of the run
        SetNumber(Directive, Value);
        break;
      }
      default:
        return Format;
    }
  }
}
