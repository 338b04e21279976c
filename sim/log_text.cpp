/*
 * Turns log records into text. The Describe overloads format one record kind apiece, and
 * RenderTimeline passes the log's five record lists through Collect, which pairs each line with
 * its record's sequence number. The pairs are then sorted on that number and the numbers dropped,
 * so records of different kinds interleave in the order they were numbered.
 */
#include "log_text.h"

#include <algorithm>
#include <utility>

#include "sim_text.h"

namespace peim::sim {
namespace {

// Indexed by the numeric value of NotifyEventKind, so the entries must stay in the order of its
// enumerators.
constexpr const char* kNotifyKindNames[] = {"registered", "callback", "dispatched"};

template <typename Record>
void Collect(const std::vector<Record>& Records, std::vector<std::pair<uint64_t, std::string>>& Lines) {
  for (const auto& R : Records) Lines.emplace_back(R.Sequence, Describe(R));
}

}  // namespace

std::string Describe(const ServiceCall& Record) {
  std::string Line = "[" + Record.Caller + "] " + Record.Service + "(" + Record.Arguments + ")";
  // Without a status the line ends at the closing parenthesis, so a status filled in by the caller
  // does not show.
  if (Record.HasStatus) Line += " = " + FormatStatus(Record.Status);
  return Line;
}

std::string Describe(const VariableRead& Record) {
  const std::string Name = Record.NameValid ? "\"" + FormatName(Record.Name) + "\"" : "(bad name)";
  const std::string Guid = Record.GuidValid ? FormatGuid(Record.Guid) : "(null guid)";
  const std::string Size =
      Record.DataSizeValid ? StringPrintf("DataSize %llu -> %llu", static_cast<unsigned long long>(Record.DataSizeIn),
                                          static_cast<unsigned long long>(Record.DataSizeOut))
                           : "(null DataSize)";
  return "GetVariable(" + Name + ", " + Guid + ", " + Size + ") = " + FormatStatus(Record.Status);
}

std::string Describe(const PcdAccess& Record) {
  const auto Token = static_cast<unsigned long long>(Record.Token);
  // A successful Get8 of token 0x10 holding 5 reads "PCD Get8(0x10) -> 5"; a status other than
  // EFI_SUCCESS follows in parentheses. Set8 shows its status either way.
  if (Record.Operation == PcdOperation::Get8) {
    return StringPrintf("PCD Get8(0x%llX) -> %u", Token, Record.Value) +
           (Record.Status == EFI_SUCCESS ? "" : " (" + FormatStatus(Record.Status) + ")");
  }
  return StringPrintf("PCD Set8(0x%llX, %u) = ", Token, Record.Value) + FormatStatus(Record.Status);
}

std::string Describe(const NotifyEvent& Record) {
  return StringPrintf(
             "notify %s [%s] %s flags=0x%llX notify=0x%llX = ", kNotifyKindNames[static_cast<int>(Record.Kind)],
             Record.Registrant.c_str(), FormatGuid(Record.Guid).c_str(), static_cast<unsigned long long>(Record.Flags),
             static_cast<unsigned long long>(Record.Notify)) +
         FormatStatus(Record.Status);
}

std::string Describe(const ModuleRun& Record) {
  return "module " + Record.Name + " returned " + FormatStatus(Record.Status);
}

std::vector<std::string> RenderTimeline(const SimLog& Log) {
  std::vector<std::pair<uint64_t, std::string>> Lines;
  Collect(Log.Services(), Lines);
  Collect(Log.Variables(), Lines);
  Collect(Log.Pcds(), Lines);
  Collect(Log.Notifications(), Lines);
  Collect(Log.Modules(), Lines);
  // Compares sequence numbers alone: std::sort promises no order among equal ones.
  std::sort(Lines.begin(), Lines.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<std::string> Text;
  for (auto& Line : Lines) Text.push_back(std::move(Line.second));
  return Text;
}

}  // namespace peim::sim
