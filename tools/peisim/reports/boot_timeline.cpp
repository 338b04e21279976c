/*
 * Merges the platform log's separate lists, the messages and the seed requests into one list in
 * the order things happened. BuildTimeline gives each entry a key made from sequence numbers,
 * sorts by key, rank and arrival, and returns the entries without their keys.
 */
#include "tools/peisim/reports/boot_timeline.h"

#include <algorithm>
#include <tuple>

#include "include/debug_print.h"
#include "sim/log_text.h"
#include "sim/sim_guids.h"
#include "sim/sim_text.h"

namespace peim::peisim {
namespace {

// A place in the merged order: records at odd keys (2 * sequence + 1), what
// happened while sequence n was next at the even key 2 * n; Rank orders what
// shares a key (a module's entry before its first message).
struct Placed {
  uint64_t Key = 0;
  int Rank = 0;
  // Index at which the entry was added; being unique, it settles ties of key and rank in insertion
  // order.
  size_t Arrival = 0;
  TimelineEntry Entry;
};

// A message printed while 5 was next gets key 10, between record 4 at key 9 and record 5 at key
// 11.
uint64_t RecordKey(uint64_t Sequence) { return 2 * Sequence + 1; }
uint64_t BetweenKey(uint64_t Next) { return 2 * Next; }

// Trailing line ends are dropped, since each entry is listed as an item of its own; line breaks
// inside the text stay.
std::string MessageText(const MessageRecord& Message) {
  std::string Text = Message.Text;
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
  return "[" + Message.Source + "] " + Text;
}

}  // namespace

std::vector<TimelineEntry> BuildTimeline(const sim::SimLog& Log, const std::vector<MessageRecord>& Messages,
                                         const std::vector<SeedExchangeRecord>& SeedExchanges) {
  std::vector<Placed> All;
  auto Add = [&](uint64_t Key, int Rank, std::string Kind, std::string Text, bool Error = false) {
    All.push_back({Key, Rank, All.size(), {std::move(Kind), std::move(Text), Error}});
  };
  const std::string HeciGuid = sim::FormatGuid(sim::kHeciControlPpiGuid);
  size_t SeedsPlaced = 0;
  for (const auto& Call : Log.Services()) {
    Add(RecordKey(Call.Sequence), 0, "service", sim::Describe(Call));
    // A seed exchange has no sequence number, so the nth successful locate of the HECI PPI is
    // paired with the nth exchange. It borrows that call's key, and rank 1 puts it directly after
    // the call.
    if (Call.Service == "LocatePpi" && Call.Status == EFI_SUCCESS && Call.Arguments.starts_with(HeciGuid) &&
        SeedsPlaced < SeedExchanges.size()) {
      const SeedExchangeRecord& Seed = SeedExchanges[SeedsPlaced++];
      Add(RecordKey(Call.Sequence), 1, "seed",
          "seed request to the CSME: " + std::to_string(Seed.RequestBytes) + " bytes, " +
              (Seed.RequestAccepted ? "accepted" : "refused") + ", SendWithAck = " + sim::FormatStatus(Seed.Status),
          Seed.Status != EFI_SUCCESS);
    }
  }
  // Seed requests that no located HECI PPI explains stand at the end.
  for (; SeedsPlaced < SeedExchanges.size(); ++SeedsPlaced) {
    const SeedExchangeRecord& Seed = SeedExchanges[SeedsPlaced];
    Add(UINT64_MAX, 0, "seed",
        "seed request to the CSME: " + std::to_string(Seed.RequestBytes) +
            " bytes, SendWithAck = " + sim::FormatStatus(Seed.Status));
  }
  for (const auto& Read : Log.Variables()) Add(RecordKey(Read.Sequence), 0, "variable", sim::Describe(Read));
  for (const auto& Access : Log.Pcds()) Add(RecordKey(Access.Sequence), 0, "pcd", sim::Describe(Access));
  for (const auto& Event : Log.Notifications()) Add(RecordKey(Event.Sequence), 0, "notify", sim::Describe(Event));
  // One record yields two entries, because its own sequence number marks the return: a module with
  // Started 3 and Sequence 7 gets keys 6 and 15, with its work between them.
  for (const auto& Run : Log.Modules()) {
    Add(BetweenKey(Run.Started), 0, "module", "module " + Run.Name + " entered");
    Add(RecordKey(Run.Sequence), 0, "module", "module " + Run.Name + " returned " + sim::FormatStatus(Run.Status));
  }
  for (const auto& Message : Messages) {
    Add(BetweenKey(Message.Place), 1, "message", MessageText(Message), (Message.Level & DEBUG_ERROR) != 0);
  }
  std::stable_sort(All.begin(), All.end(), [](const Placed& A, const Placed& B) {
    return std::tie(A.Key, A.Rank, A.Arrival) < std::tie(B.Key, B.Rank, B.Arrival);
  });
  std::vector<TimelineEntry> Timeline;
  Timeline.reserve(All.size());
  for (auto& P : All) Timeline.push_back(std::move(P.Entry));
  return Timeline;
}

}  // namespace peim::peisim
