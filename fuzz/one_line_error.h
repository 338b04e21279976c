// The tools' refusals are one line naming the input: "SOURCE: what" or
// "SOURCE:LINE: what". Checked by every target of an input the tools read.
#ifndef PEIM_FUZZ_ONE_LINE_ERROR_H_
#define PEIM_FUZZ_ONE_LINE_ERROR_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace peim::fuzz {

inline bool IsOneLine(std::string_view Message) {
  return !Message.empty() && Message.find_first_of("\r\n") == std::string_view::npos;
}

// Message starts with Source and a colon, says something after it, and is one
// line. A Source with control characters is shown escaped: only its part in
// front of the first one must stand as it is.
inline void RequireOneLineError(const std::string& Message, const std::string& Source) {
  size_t Plain = 0;
  while (Plain < Source.size() && static_cast<unsigned char>(Source[Plain]) >= 0x20 && Source[Plain] != 0x7F) ++Plain;
  const std::string Name = Plain == Source.size() ? Source + ":" : Source.substr(0, Plain);
  const bool Named = Message.rfind(Name, 0) == 0 && Message.size() > Name.size() + 1;
  if (Named && IsOneLine(Message)) return;
  std::fprintf(stderr, "refusal: \"%s\"\n", Message.c_str());
  FUZZ_REQUIRE(!"a refusal of one line that names its input");
}

}  // namespace peim::fuzz

#endif  // PEIM_FUZZ_ONE_LINE_ERROR_H_
