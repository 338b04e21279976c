// Where a command's report goes as it is produced: standard output, with every
// write checked so that a full disk or a closed pipe is seen, or a string for
// callers that keep the whole report.
#ifndef PEIM_TOOLS_PEISIM_REPORT_OUTPUT_H_
#define PEIM_TOOLS_PEISIM_REPORT_OUTPUT_H_

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace peim::peisim {

// The report could not be written; Errno says why (EPIPE: the reader left).
class OutputError : public std::runtime_error {
 public:
  OutputError(const std::string& Message, int Errno) : std::runtime_error(Message), errno_(Errno) {}
  int Errno() const { return errno_; }

 private:
  int errno_;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Throws OutputError when the text cannot be written.
  virtual void Write(std::string_view Text) = 0;
  // Everything written so far is out of the process; throws OutputError.
  virtual void Finish() {}
};

class StringSink : public ReportSink {
 public:
  explicit StringSink(std::string& Out) : out_(Out) {}
  void Write(std::string_view Text) override { out_ += Text; }

 private:
  std::string& out_;
};

// A stdio stream; its buffer bounds what is held before it is written.
class StreamSink : public ReportSink {
 public:
  explicit StreamSink(std::FILE* Stream) : stream_(Stream) {}
  void Write(std::string_view Text) override;
  void Finish() override;

 private:
  std::FILE* stream_;
};

// The file that -o names: the report is kept and, when finished, replaces the
// file whole (file_safety::ReplaceFileAtomically), so a run that stops early
// leaves the file as it was. Target is the name with its links followed, as
// OutputTarget returned it.
class FileSink : public ReportSink {
 public:
  FileSink(std::string Named, std::filesystem::path Target) : named_(std::move(Named)), target_(std::move(Target)) {}
  void Write(std::string_view Text) override { text_ += Text; }
  void Finish() override;

 private:
  std::string named_;
  std::filesystem::path target_;
  std::string text_;
};

// The file -o names, checked before any work: "-" is standard output (an
// empty path); otherwise the name with its links followed, where only a
// regular file with one link or nothing stands, and which is none of the
// command's Inputs nor its Others outputs. Throws InputError naming -o.
std::filesystem::path OutputTarget(const std::string& Named, const std::vector<std::filesystem::path>& Inputs,
                                   const std::vector<std::filesystem::path>& Others);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_REPORT_OUTPUT_H_
