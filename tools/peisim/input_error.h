// Bad input from the user: a file, a scenario key, a dump or an argument that
// cannot be used. Its message is one line that names the place; every command
// turns it into exit status 2 with nothing written.
#ifndef PEIM_TOOLS_PEISIM_INPUT_ERROR_H_
#define PEIM_TOOLS_PEISIM_INPUT_ERROR_H_

#include <cstddef>
#include <stdexcept>
#include <string>

namespace peim::peisim {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "FILE:LINE: MESSAGE", or "FILE: MESSAGE" when the line is unknown (0).
inline std::string AtLine(const std::string& File, size_t Line, const std::string& Message) {
  if (Line == 0) return File + ": " + Message;
  return File + ":" + std::to_string(Line) + ": " + Message;
}

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_INPUT_ERROR_H_
