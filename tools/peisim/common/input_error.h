// Bad input from the user: a file, a scenario key, a dump or an argument that
// cannot be used. Its message is one line that names the place; every command
// turns it into exit status 2 with nothing written.
#ifndef PEIM_TOOLS_PEISIM_INPUT_ERROR_H_
#define PEIM_TOOLS_PEISIM_INPUT_ERROR_H_

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace peim::peisim {

// Text on one line: every control character (values and parser messages may
// hold any) shown as \n, \r, \t or \xHH; other bytes as they are.
inline std::string OneLine(const std::string& Text) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7F;
  std::string Out;
  for (char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte >= kFirstPrintable && Byte != kDelete) {
      Out += C;
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\t') {
      Out += "\\t";
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", Byte);
      Out += Escape;
    }
  }
  return Out;
}

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& Message) : std::runtime_error(OneLine(Message)) {}
};

// "FILE:LINE: MESSAGE", or "FILE: MESSAGE" when the line is unknown (0).
inline std::string AtLine(const std::string& File, size_t Line, const std::string& Message) {
  if (Line == 0) return File + ": " + Message;
  return File + ":" + std::to_string(Line) + ": " + Message;
}

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_INPUT_ERROR_H_
