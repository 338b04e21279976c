// Fuzzes the BIOS-seed exchange (PeiHeciGetBiosSeed) with any answer of the
// HECI control PPI. Input: a flags byte (bit 0: no HECI PPI installed; bits 1
// to 4: a null Request, SeedWord, SeedBytes6, SeedBytes64), a mode byte (even:
// raw answer; odd: the CSME model with behaviour mode / 2), the status (64
// bits), the count (32 bits) and the number of bytes written (8 bits) of a raw
// answer, which the model takes as its status override and short count, the
// 78 answer bytes, then the 54 bytes of the request block.
// Checked on every input: the request as sent, the status, outputs written
// only for a valid response (command 0x23, response flag, result 0, a
// non-error status; the count left behind is not examined) and then with the response payload, the
// message buffer zero on return whenever it was handed out, and the messages.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scripted_heci_ppi.h"
#include "include/debug_print.h"
#include "platform/host/host_machine.h"
#include "seed/bios_seed.h"
#include "sim/csme.h"
#include "sim/painted_stack.h"
#include "sim/sim_platform.h"

namespace {

// HOB memory enough for the seed HOB; the platform checks all of its free
// memory after every module run, so a small one keeps inputs fast.
const peim::sim::SimPlatformConfig kSmallHobMemory{0x1000};

using peim::fuzz::FuzzInput;

constexpr uint8_t kFlagNoPpi = 1 << 0;
constexpr uint8_t kFlagNullRequest = 1 << 1;
constexpr uint8_t kFlagNullWord = 1 << 2;
constexpr uint8_t kFlagNullBytes6 = 1 << 3;
constexpr uint8_t kFlagNullBytes64 = 1 << 4;
constexpr uint8_t kModeModel = 1;
constexpr uint8_t kBehaviourCount = 9;  // the CsmeBehaviour values

constexpr uint8_t kOutputFill = 0xE7;
constexpr size_t kSeedWordOffset = 4;
constexpr size_t kSeedBytes6Offset = 8;
constexpr size_t kSeedBytes64Offset = 14;
constexpr UINTN kExpectedArgs[] = {0, 0, 0, kHeciSendArg5, kHeciSendArg6, kHeciSendArg7};  // arguments 2 to 7

const std::string kStartText = "PeiHeciGetBiosSeed(): Start\r\n";
const std::string kMissingText = "HeciWrapperSendWithAck () - HECI Control could not be found!\r\n";

uint32_t Header(const std::array<uint8_t, kSeedMessageSize>& Message) {
  return static_cast<uint32_t>(Message[0]) | static_cast<uint32_t>(Message[1]) << 8 |
         static_cast<uint32_t>(Message[2]) << 16 | static_cast<uint32_t>(Message[3]) << 24;
}

// The documented acceptance rule, written out by field.
bool IsValidResponse(const peim::fuzz::HeciSeen& Call) {
  const uint32_t H = Header(Call.After);
  const uint32_t Command = (H >> 8) & 0x7F;
  const bool ResponseFlag = (H & 0x8000) != 0;
  const uint32_t Result = H >> 24;
  return !EFI_ERROR(Call.Status) && Command == kSeedCommand && ResponseFlag && Result == 0;
}

std::vector<uint8_t> ExpectedRequest(const BIOS_SEED_REQUEST_DATA& Block) {
  std::vector<uint8_t> Bytes = {0xF0, 0x23, 0x00, 0x00};
  const auto* Raw = reinterpret_cast<const uint8_t*>(&Block);
  Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Block));
  Bytes.push_back(0);
  return Bytes;
}

bool Holds(const std::vector<uint8_t>& Output, const uint8_t* Expected) {
  return std::memcmp(Output.data(), Expected, Output.size()) == 0;
}
bool Untouched(const std::vector<uint8_t>& Output) {
  for (uint8_t Byte : Output) {
    if (Byte != kOutputFill) return false;
  }
  return true;
}

peim::sim::PaintedStack& Stack() {
  static peim::sim::PaintedStack Painted;
  return Painted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput Input(Data, Size);
  const uint8_t Flags = Input.TakeInteger<uint8_t>();
  const uint8_t Mode = Input.TakeInteger<uint8_t>();
  const EFI_STATUS Status = Input.TakeInteger<uint64_t>();
  const uint32_t Count = Input.TakeInteger<uint32_t>();
  const uint8_t Written = Input.TakeInteger<uint8_t>();
  std::vector<uint8_t> Answer(kSeedMessageSize);
  Input.Take(Answer.data(), Answer.size());
  BIOS_SEED_REQUEST_DATA Block;
  Input.Take(&Block, sizeof(Block));

  peim::sim::Csme Model;
  peim::fuzz::HeciAnswer How;
  if ((Mode & kModeModel) != 0) {
    Model.SetBehaviour(static_cast<peim::sim::CsmeBehaviour>((Mode >> 1) % kBehaviourCount));
    if (Status != EFI_SUCCESS) Model.SetStatus(Status);
    Model.SetShortCount(Count);
    How.Forward = Model.Ppi();
  } else {
    Answer.resize(Written < kSeedMessageSize ? Written : kSeedMessageSize);
    How.Bytes = Answer;
    How.Count = Count;
    How.Status = Status;
  }
  peim::fuzz::ScriptedHeciPpi Heci(How);

  peim::sim::SimPlatform Platform(kSmallHobMemory);
  const bool NoPpi = (Flags & kFlagNoPpi) != 0;
  if (!NoPpi) Platform.InstallPpi(gHeciControlPpiGuid, Heci.Ppi());

  // Outputs in allocations of their exact sizes, filled so that a write shows.
  std::vector<uint8_t> Word(kSeedWordSize, kOutputFill);
  std::vector<uint8_t> Bytes6(kSeedBytes6Size, kOutputFill);
  std::vector<uint8_t> Bytes64(kSeedBytes64Size, kOutputFill);
  const bool AnyNull = (Flags & (kFlagNullRequest | kFlagNullWord | kFlagNullBytes6 | kFlagNullBytes64)) != 0;

  std::vector<std::pair<uint64_t, std::string>> Messages;
  EFI_STATUS Result = EFI_SUCCESS;
  {
    auto Active = Platform.Activate();
    peim::host::ScopedDebugTextObserver Observer(
        [&](uint64_t Level, std::string_view Text) { Messages.emplace_back(Level, std::string(Text)); });
    Stack().Run([&] {
      Result = PeiHeciGetBiosSeed((Flags & kFlagNullRequest) ? nullptr : &Block,
                                  (Flags & kFlagNullWord) ? nullptr : reinterpret_cast<UINT32*>(Word.data()),
                                  (Flags & kFlagNullBytes6) ? nullptr : Bytes6.data(),
                                  (Flags & kFlagNullBytes64) ? nullptr : Bytes64.data());
    });
  }

  FUZZ_REQUIRE(!Messages.empty() && Messages[0].first == DEBUG_INFO && Messages[0].second == kStartText);
  FUZZ_REQUIRE(Platform.FaultList().empty());
  if (AnyNull) {
    FUZZ_REQUIRE(Result == EFI_INVALID_PARAMETER);
    FUZZ_REQUIRE(Heci.Calls().empty() && Messages.size() == 1);
    return 0;
  }
  if (NoPpi) {
    FUZZ_REQUIRE(Result == EFI_NOT_FOUND);
    FUZZ_REQUIRE(Messages.size() == 2 && Messages[1].first == DEBUG_ERROR && Messages[1].second == kMissingText);
    FUZZ_REQUIRE(Untouched(Word) && Untouched(Bytes6) && Untouched(Bytes64));
    return 0;
  }
  FUZZ_REQUIRE(Messages.size() == 1);
  FUZZ_REQUIRE(Heci.Calls().size() == 1);
  const peim::fuzz::HeciSeen& Call = Heci.Calls()[0];

  // The request: one shared buffer, 59 bytes sent, a count of 78 offered.
  FUZZ_REQUIRE(Call.Args[0] == reinterpret_cast<UINTN>(Heci.Ppi()));
  FUZZ_REQUIRE(std::memcmp(&Call.Args[1], kExpectedArgs, sizeof(kExpectedArgs)) == 0);
  FUZZ_REQUIRE(Call.Args12 == 0 && Call.Args13 == 0);
  FUZZ_REQUIRE(Call.RequestMessage == Call.ResponseBuffer);
  FUZZ_REQUIRE(Call.RequestLength == kSeedRequestSendLength);
  FUZZ_REQUIRE(Call.CountIn == kSeedMessageSize);
  FUZZ_REQUIRE(Call.Request == ExpectedRequest(Block));

  // The status and the outputs.
  const bool Valid = IsValidResponse(Call);
  const EFI_STATUS Expected = EFI_ERROR(Call.Status) ? Call.Status : Valid ? Call.Status : EFI_DEVICE_ERROR;
  FUZZ_REQUIRE(Result == Expected);
  if (Valid) {
    FUZZ_REQUIRE(Holds(Word, Call.After.data() + kSeedWordOffset));
    FUZZ_REQUIRE(Holds(Bytes6, Call.After.data() + kSeedBytes6Offset));
    FUZZ_REQUIRE(Holds(Bytes64, Call.After.data() + kSeedBytes64Offset));
  } else {
    FUZZ_REQUIRE(Untouched(Word) && Untouched(Bytes6) && Untouched(Bytes64));
  }

  // The message buffer, on the painted stack the call ran on, is zero.
  const auto* Message = static_cast<const uint8_t*>(Call.RequestMessage);
  for (size_t I = 0; I < kSeedMessageSize; ++I) FUZZ_REQUIRE(Message[I] == 0);
  return 0;
}
