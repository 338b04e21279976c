#include "tools/peisim/reports/report_stream.h"

#include <nlohmann/json.hpp>

#include "tools/peisim/common/schema_version.h"
#include "tools/peisim/reports/report_json.h"
#include "tools/peisim/reports/report_text.h"

namespace peim::peisim {
namespace {

constexpr int kJsonIndent = 2;

// Value as it stands at nesting Level of the document, in the layout of a
// whole-document dump (its first line not indented). A rendered message is
// bytes: one cut inside a UTF-8 sequence, or holding bytes that are no UTF-8 at
// all, shows U+FFFD in their place.
std::string Dump(const nlohmann::json& Value, int Level) {
  std::string Text = Value.dump(kJsonIndent, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string Indent(static_cast<size_t>(kJsonIndent * Level), ' ');
  std::string Out;
  for (char C : Text) {
    Out += C;
    if (C == '\n') Out += Indent;
  }
  return Out;
}

// "  "name": VALUE" as a member of the top-level object.
std::string Member(const char* Name, const nlohmann::json& Value) {
  return std::string(kJsonIndent, ' ') + nlohmann::json(Name).dump() + ": " + Dump(Value, 1);
}

}  // namespace

void BootReportStream::Begin() {
  if (!json_) {
    sink_.Write(ScenarioReportText(report_));
    return;
  }
  std::string Head = "{\n" + Member("schema_version", kSchemaVersion) + ",\n" +
                     Member("scenario", ScenarioReportJson(report_)) + ",\n";
  const nlohmann::json Cmos = CmosFileJson(report_);
  for (const auto& [Name, Value] : Cmos.items()) Head += Member(Name.c_str(), Value) + ",\n";
  sink_.Write(Head + std::string(kJsonIndent, ' ') + "\"boots\": [");
}

void BootReportStream::Boot(const BootRecord& Record) {
  faulted_ = faulted_ || BootFaulted(Record);
  if (!json_) {
    sink_.Write(BootRecordText(report_, Record));
  } else {
    const std::string Indent(2 * kJsonIndent, ' ');
    sink_.Write((written_ == 0 ? "\n" : ",\n") + Indent + Dump(BootRecordJson(Record, report_.ShowSeed), 2));
  }
  ++written_;
}

bool BootReportStream::End() {
  if (json_) {
    // Known only now: whether the bank file was saved.
    const nlohmann::json SaveError =
        report_.CmosSaveError.empty() ? nlohmann::json(nullptr) : nlohmann::json(report_.CmosSaveError);
    sink_.Write((written_ == 0 ? "]" : "\n" + std::string(kJsonIndent, ' ') + "]") + ",\n" +
                Member("cmos_written_back", report_.CmosWrittenBack) + ",\n" + Member("cmos_save_error", SaveError) +
                ",\n" + Member("platform_fault", faulted_) + "\n}\n");
  } else {
    sink_.Write(CmosSaveText(report_));
  }
  sink_.Finish();
  return faulted_;
}

}  // namespace peim::peisim
