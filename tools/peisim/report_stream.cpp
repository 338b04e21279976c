#include "report_stream.h"

#include <nlohmann/json.hpp>

#include "report_json.h"
#include "report_text.h"

namespace peim::peisim {
namespace {

constexpr int kJsonIndent = 2;

// A member of the document at nesting Level, in the layout of a whole-document
// dump. A rendered message is bytes: one cut inside a UTF-8 sequence, or
// holding bytes that are no UTF-8 at all, shows U+FFFD in their place.
std::string Nested(const nlohmann::json& Value, int Level) {
  std::string Text = Value.dump(kJsonIndent, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string Indent(static_cast<size_t>(kJsonIndent * Level), ' ');
  std::string Out = Indent;
  for (char C : Text) {
    Out += C;
    if (C == '\n') Out += Indent;
  }
  return Out;
}

}  // namespace

void BootReportStream::Begin() {
  if (!json_) {
    sink_.Write(ScenarioReportText(report_));
    return;
  }
  const nlohmann::json CmosFile = report_.CmosFile.empty() ? nlohmann::json(nullptr) : nlohmann::json(report_.CmosFile);
  sink_.Write("{\n" + Nested("scenario", 1) + ": " + Nested(ScenarioReportJson(report_), 1).substr(kJsonIndent) +
              ",\n" + Nested("cmos_file", 1) + ": " + Nested(CmosFile, 0) + ",\n" + Nested("boots", 1) + ": [");
}

void BootReportStream::Boot(const BootRecord& Record) {
  faulted_ = faulted_ || BootFaulted(Record);
  if (!json_) {
    sink_.Write(BootRecordText(report_, Record));
  } else {
    sink_.Write((written_ == 0 ? "\n" : ",\n") + Nested(BootRecordJson(Record, report_.ShowSeed), 2));
  }
  ++written_;
}

bool BootReportStream::End() {
  if (json_) {
    sink_.Write((written_ == 0 ? "]" : "\n" + std::string(kJsonIndent, ' ') + "]") + ",\n" +
                Nested("platform_fault", 1) + ": " + (faulted_ ? "true" : "false") + "\n}\n");
  }
  sink_.Finish();
  return faulted_;
}

}  // namespace peim::peisim
