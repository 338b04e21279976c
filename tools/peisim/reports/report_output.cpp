/*
 * Sends report text to a stdio stream or collects it for a file, and settles before the run which
 * file that is. Failures to write surface as OutputError and a refused name as InputError, so
 * callers can tell a bad argument from a bad disk.
 */
#include "tools/peisim/reports/report_output.h"

#include <cerrno>
#include <cstring>

#include "file_safety/output_file.h"
#include "file_safety/replace_file.h"
#include "tools/peisim/common/input_error.h"

namespace peim::peisim {
namespace {

// errno is saved first because building the message can allocate and change it; the text and the
// exception then carry the same number.
[[noreturn]] void Fail() {
  const int Errno = errno;
  throw OutputError(std::string("cannot write the report to standard output: ") + std::strerror(Errno), Errno);
}

}  // namespace

void StreamSink::Write(std::string_view Text) {
  if (Text.empty()) return;
  // Cleared so that a failure which sets no errno does not report a stale one.
  errno = 0;
  if (std::fwrite(Text.data(), 1, Text.size(), stream_) != Text.size()) Fail();
}

void StreamSink::Finish() {
  errno = 0;
  // The stream's error flag is sticky, so ferror also catches a failure from an earlier write that
  // this flush would not repeat.
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) Fail();
}

// text_ is not cleared, so a second Finish, as after BootReportStream::Flush and then End, writes
// the whole longer report again and not just its tail.
void FileSink::Finish() {
  std::string Error;
  if (!file_safety::ReplaceFileAtomically(
          target_, std::span(reinterpret_cast<const uint8_t*>(text_.data()), text_.size()), Error))
    throw OutputError("-o " + Error, 0);
}

std::filesystem::path OutputTarget(const std::string& Named, const std::vector<std::filesystem::path>& Inputs,
                                   const std::vector<std::filesystem::path>& Others) {
  if (Named == "-") return {};
  if (Named.empty()) throw InputError("argument -o \"\": expected a file name, or - for standard output");
  // The others first, so that a clash names -o's file as the one refused.
  std::vector<std::filesystem::path> Outputs;
  for (const auto& Other : Others) {
    if (!Other.empty() && Other != "-") Outputs.push_back(Other);
  }
  Outputs.emplace_back(Named);
  std::vector<std::filesystem::path> Read;
  for (const auto& Input : Inputs) {
    if (!Input.empty() && Input != "-") Read.push_back(Input);
  }
  std::vector<std::filesystem::path> Targets;
  std::string Error;
  if (!file_safety::CheckOutputs(Outputs, Read, Targets, Error)) throw InputError("-o " + Error);
  // Named was added to Outputs last, so its resolved path is the last target.
  return Targets.back();
}

}  // namespace peim::peisim
