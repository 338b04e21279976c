/*
 * Writes report text to a C stream and turns a short write or a failed flush into an OutputError
 * that carries errno.
 */
#include "report_output.h"

#include <cerrno>
#include <cstring>

namespace peim::peisim {
namespace {

[[noreturn]] void Fail() {
  // Saved first, because building the message string could change errno.
  const int Errno = errno;
  throw OutputError(std::string("cannot write the report to standard output: ") + std::strerror(Errno), Errno);
}

}  // namespace

void StreamSink::Write(std::string_view Text) {
  if (Text.empty()) return;
  errno = 0;
  if (std::fwrite(Text.data(), 1, Text.size(), stream_) != Text.size()) Fail();
}

void StreamSink::Finish() {
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) Fail();
}

}  // namespace peim::peisim
