/*
 * Renders one decoded trace in two forms, indented lines and a JSON object. TraceText and
 * TraceJson both walk the slots in stored order and take the state word and the previous boot's
 * slot from the same helpers, so the two forms agree on them. Module names enter either form only
 * when WithNames is set.
 */
#include "tools/peisim/trace/trace_report.h"

#include <optional>

#include "tools/peisim/common/input_error.h"
#include "tools/peisim/common/value_text.h"

namespace peim::peisim {
namespace {

// Slot 0 has its own pair of words because it holds the current boot's entry, not history. No word
// is longer than seven letters, which the padding in TraceText relies on.
const char* SlotState(const DecodedSlot& Slot) {
  if (Slot.Number == 0) return Slot.InUse ? "current" : "empty";
  return Slot.InUse ? "history" : "free";
}

// The history slot of the boot before this one: the newest, the highest in use.
std::optional<size_t> PreviousBootSlot(const DecodedTrace& Trace) {
  // Each match replaces the one before, so this yields the highest slot only while Trace.Slots
  // runs in ascending number. With slots 1 and 2 in use it ends as 2; with no history it stays
  // empty.
  std::optional<size_t> Newest;
  for (const auto& Slot : Trace.Slots)
    if (Slot.Number != 0 && Slot.InUse) Newest = Slot.Number;
  return Newest;
}

std::string ModulesText(const DecodedSlot& Slot) {
  if (Slot.Modules.empty()) return "unknown module";
  if (Slot.Modules.size() == 1) return OneLine(Slot.Modules.front());
  std::string Text = "ambiguous:";
  for (size_t I = 0; I < Slot.Modules.size(); ++I) Text += (I == 0 ? " " : ", ") + OneLine(Slot.Modules[I]);
  return Text + " (same first four bytes and checksum)";
}

}  // namespace

std::string TraceText(const DecodedTrace& Trace, bool WithNames, const std::string& Indent) {
  std::string Text;
  Text += Indent + "flag  (0x98) " + Hex(Trace.Flag) +
          (Trace.Flag != 0 ? "  history initialised" : "  not initialised") + "\n";
  Text += Indent + "count (0x99) " + std::to_string(Trace.Count) +
          (Trace.Count >= 3 ? "  history full" : "  history slots in use") + "\n";
  for (const auto& Slot : Trace.Slots) {
    // Pads the state to eight characters so the guid column lines up: "free" gets four spaces,
    // "history" one. The subtraction is unsigned, so a word longer than eight would wrap to a huge
    // count.
    Text += Indent + "slot " + std::to_string(Slot.Number) + " " + SlotState(Slot) +
            std::string(8 - std::string(SlotState(Slot)).size(), ' ') + "guid " + HexBytesText(Slot.GuidBytes) +
            "  checksum " + Hex(Slot.Checksum) + "  extra " + Hex(Slot.Extra) + "  time " + SlotTimeText(Slot);
    if (WithNames && Slot.InUse) Text += "  " + ModulesText(Slot);
    Text += "\n";
  }
  if (const auto Previous = PreviousBootSlot(Trace)) {
    Text += Indent + "order        slot 0 this boot's last entry; history oldest first, slot " +
            std::to_string(*Previous) + " the boot before this one\n";
  }
  if (Trace.ScratchNonZero.empty()) {
    Text += Indent + "scratch      clear\n";
  } else {
    Text += Indent + "scratch      not clear:";
    for (const auto& [Index, Value] : Trace.ScratchNonZero) Text += " " + Hex(Index) + "=" + Hex(Value);
    Text += "\n";
  }
  return Text;
}

nlohmann::json TraceJson(const DecodedTrace& Trace, bool WithNames) {
  nlohmann::json Json;
  Json["flag"] = Trace.Flag;
  Json["initialised"] = Trace.Flag != 0;
  Json["count"] = Trace.Count;
  Json["slots"] = nlohmann::json::array();
  for (const auto& Slot : Trace.Slots) {
    nlohmann::json Entry;
    Entry["slot"] = Slot.Number;
    Entry["state"] = SlotState(Slot);
    Entry["guid_bytes"] = HexByteString(Slot.GuidBytes);
    Entry["checksum"] = Slot.Checksum;
    Entry["extra"] = Slot.Extra;
    Entry["stored"] = {{"month", Slot.MonthByte}, {"day_hour", Slot.DayHourByte}, {"hour_minute", Slot.HourMinuteByte}};
    Entry["time"] = {{"month", Slot.Month}, {"day", Slot.Day}, {"hour", Slot.Hour}, {"minute", Slot.Minute}};
    // Without a GUID list both keys are left out, which keeps "not looked up" distinct from an
    // empty modules array.
    if (WithNames) {
      Entry["modules"] = Slot.Modules;
      Entry["ambiguous"] = Slot.Modules.size() > 1;
    }
    Json["slots"].push_back(Entry);
  }
  const auto Previous = PreviousBootSlot(Trace);
  Json["previous_boot_slot"] = Previous ? nlohmann::json(*Previous) : nlohmann::json(nullptr);
  Json["scratch_clear"] = Trace.ScratchNonZero.empty();
  Json["scratch_nonzero"] = nlohmann::json::array();
  for (const auto& [Index, Value] : Trace.ScratchNonZero) {
    Json["scratch_nonzero"].push_back({{"index", Index}, {"value", Value}});
  }
  return Json;
}

}  // namespace peim::peisim
