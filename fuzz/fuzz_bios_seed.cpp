// Fuzzes the BIOS-seed exchange with any answer of the HECI control PPI,
// either through PeiHeciGetBiosSeed directly or through the seed notify
// callback and its HOB. Input: a flags byte (bit 0: no HECI PPI installed;
// bits 1 to 4: a null Request, SeedWord, SeedBytes6, SeedBytes64; bit 5: run
// BiosSeedNotifyCallback instead; bit 6: CreateHob fails; bit 7: CreateHob
// gives no HOB), a mode byte (even: raw answer; odd: the CSME model with
// behaviour mode / 2), the status (64 bits), the count (32 bits) and the
// number of bytes written (8 bits) of a raw answer, which the model takes as
// its status override and short count, the 78 answer bytes, the 54 bytes of
// the request block, then CreateHob's failure status (64 bits).
// Checked on every input, against the documented values written out in
// documented_values.h: the arguments and the request as sent, the status,
// outputs written only for a valid response (command 0x23, response flag,
// result 0, a non-error status; the count left behind is not examined) and
// then with the response payload, the message buffer zero on return whenever
// it was handed out (direct calls: the callback's later calls reuse that
// stack), the messages; for the callback: the failure message, one
// CreateHob of type 4 and length 102 after a good exchange, and the seed HOB
// holding four zero bytes and the response's bytes 4 to 77; and no platform
// fault, which includes the message buffer zero when PeiHeciGetBiosSeed
// returns and the callback's request block and seed record zero when it
// returns after a good exchange, checked where they lie.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/documented_values.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scripted_heci_ppi.h"
#include "platform/host/host_machine.h"
#include "seed/bios_seed.h"
#include "sim/csme.h"
#include "sim/hob_walk.h"
#include "sim/painted_stack.h"
#include "sim/sim_platform.h"

namespace {

namespace documented = peim::fuzz::documented;
using peim::fuzz::FuzzInput;
using Messages = std::vector<std::pair<uint64_t, std::string>>;

// HOB memory enough for the seed HOB; the platform checks all of its free
// memory after every module run, so a small one keeps inputs fast.
const peim::sim::SimPlatformConfig kSmallHobMemory{0x1000};

constexpr uint8_t kFlagNoPpi = 1 << 0;
constexpr uint8_t kFlagNullRequest = 1 << 1;
constexpr uint8_t kFlagNullWord = 1 << 2;
constexpr uint8_t kFlagNullBytes6 = 1 << 3;
constexpr uint8_t kFlagNullBytes64 = 1 << 4;
constexpr uint8_t kFlagCallback = 1 << 5;
constexpr uint8_t kFlagCreateHobFails = 1 << 6;
constexpr uint8_t kFlagCreateHobNoHob = 1 << 7;
constexpr uint8_t kModeModel = 1;
// The CsmeBehaviour values, SeedInRegisters being the last.
constexpr uint8_t kBehaviourCount = static_cast<uint8_t>(peim::sim::CsmeBehaviour::SeedInRegisters) + 1;
constexpr uint64_t kErrorBit = 0x8000000000000000ULL;

constexpr uint8_t kOutputFill = 0xE7;
constexpr size_t kSeedWordOffset = 4;
constexpr size_t kSeedWordBytes = 4;
constexpr size_t kSeedBytes6Offset = 8;
constexpr size_t kSeedBytes6Bytes = 6;
constexpr size_t kSeedBytes64Offset = 14;
constexpr size_t kSeedBytes64Bytes = 64;
constexpr size_t kHeaderBytes = 4;
constexpr uint32_t kCommandField = 0x7F00;
constexpr uint32_t kCommand = 0x2300;
constexpr uint32_t kResponseFlag = 0x8000;
constexpr uint32_t kResultField = 0xFF000000;

const std::string kStartText = "PeiHeciGetBiosSeed(): Start\r\n";
const std::string kMissingText = "HeciWrapperSendWithAck () - HECI Control could not be found!\r\n";
const std::string kFailedText = "Seed request is failed. \r\n";
const std::string kCreateHobArguments = "type=0x0004 length=102";

using Message78 = std::array<uint8_t, documented::kSeedMessageBytes>;
using RequestBlock = std::array<uint8_t, documented::kSeedRequestBlockBytes>;

bool IsError(EFI_STATUS Status) { return (Status & kErrorBit) != 0; }

// The documented acceptance rule, in its mask form.
bool IsValidResponse(const peim::fuzz::HeciSeen& Call) {
  const uint32_t H = static_cast<uint32_t>(Call.After[0]) | static_cast<uint32_t>(Call.After[1]) << 8 |
                     static_cast<uint32_t>(Call.After[2]) << 16 | static_cast<uint32_t>(Call.After[3]) << 24;
  return !IsError(Call.Status) && (H & kCommandField) == kCommand && (H & kResponseFlag) != 0 &&
         (H & kResultField) == 0;
}

// The 59 bytes on the wire: header, the 54-byte block, one zero byte.
std::vector<uint8_t> ExpectedRequest(const RequestBlock& Block) {
  std::vector<uint8_t> Bytes(std::begin(documented::kRequestHeader), std::end(documented::kRequestHeader));
  Bytes.insert(Bytes.end(), Block.begin(), Block.end());
  Bytes.push_back(0);
  return Bytes;
}

RequestBlock CallbackBlock() {
  RequestBlock Block{};
  std::memcpy(Block.data(), documented::kCallbackRequestBlock, sizeof(documented::kCallbackRequestBlock));
  return Block;
}

bool Holds(const std::vector<uint8_t>& Output, const uint8_t* Expected) {
  return std::memcmp(Output.data(), Expected, Output.size()) == 0;
}
bool Untouched(const std::vector<uint8_t>& Output) {
  static const std::vector<uint8_t> Fill(kSeedBytes64Bytes, kOutputFill);
  return std::memcmp(Output.data(), Fill.data(), Output.size()) == 0;
}

// The module's calls need a few KiB; painting a small stack per input keeps
// the check of the dead message buffer cheap.
constexpr size_t kPaintedStackSize = 64 * 1024;

peim::sim::PaintedStack& Stack() {
  static peim::sim::PaintedStack Painted(kPaintedStackSize);
  return Painted;
}

// What one input asks for.
struct Case {
  uint8_t Flags = 0;
  uint8_t Mode = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  uint32_t Count = 0;
  uint8_t Written = 0;
  std::vector<uint8_t> Answer;
  RequestBlock Block{};
  EFI_STATUS CreateHobStatus = EFI_SUCCESS;
  bool Callback() const { return (Flags & kFlagCallback) != 0; }
  bool NoPpi() const { return (Flags & kFlagNoPpi) != 0; }
  bool AnyNull() const {
    return !Callback() && (Flags & (kFlagNullRequest | kFlagNullWord | kFlagNullBytes6 | kFlagNullBytes64)) != 0;
  }
};

Case TakeCase(FuzzInput& Input) {
  Case C;
  C.Flags = Input.TakeInteger<uint8_t>();
  C.Mode = Input.TakeInteger<uint8_t>();
  C.Status = Input.TakeInteger<uint64_t>();
  C.Count = Input.TakeInteger<uint32_t>();
  C.Written = Input.TakeInteger<uint8_t>();
  C.Answer.resize(documented::kSeedMessageBytes);
  Input.Take(C.Answer.data(), C.Answer.size());
  Input.Take(C.Block.data(), C.Block.size());
  C.CreateHobStatus = Input.TakeInteger<uint64_t>() | kErrorBit;
  return C;
}

// The single exchange: the arguments and the request exactly as documented.
const peim::fuzz::HeciSeen& CheckExchange(const peim::fuzz::ScriptedHeciPpi& Heci, const RequestBlock& Block,
                                          const void* Ppi) {
  FUZZ_REQUIRE(Heci.Calls().size() == 1);
  const peim::fuzz::HeciSeen& Call = Heci.Calls()[0];
  FUZZ_REQUIRE(Call.Args[0] == reinterpret_cast<UINTN>(Ppi));
  for (size_t I = 0; I < std::size(documented::kSendArguments2To7); ++I) {
    FUZZ_REQUIRE(Call.Args[I + 1] == documented::kSendArguments2To7[I]);
  }
  FUZZ_REQUIRE(Call.Args12 == 0 && Call.Args13 == 0);
  FUZZ_REQUIRE(Call.RequestMessage == Call.ResponseBuffer);
  FUZZ_REQUIRE(Call.RequestLength == documented::kSeedRequestSent);
  FUZZ_REQUIRE(Call.CountIn == documented::kSeedMessageBytes);
  FUZZ_REQUIRE(Call.Request == ExpectedRequest(Block));
  return Call;
}

// The message buffer, on the painted stack the call ran on, is zero: the
// module zeroes it on every return once it was handed out, errors included.
void CheckBufferZeroed(const peim::fuzz::HeciSeen& Call) {
  static const Message78 Zero{};
  FUZZ_REQUIRE(std::memcmp(Call.RequestMessage, Zero.data(), Zero.size()) == 0);
}

// The outputs of PeiHeciGetBiosSeed, filled so that a write shows, in
// allocations of their exact sizes.
struct Outputs {
  std::vector<uint8_t> Word = std::vector<uint8_t>(kSeedWordBytes, kOutputFill);
  std::vector<uint8_t> Bytes6 = std::vector<uint8_t>(kSeedBytes6Bytes, kOutputFill);
  std::vector<uint8_t> Bytes64 = std::vector<uint8_t>(kSeedBytes64Bytes, kOutputFill);
  bool Untouched() const { return ::Untouched(Word) && ::Untouched(Bytes6) && ::Untouched(Bytes64); }
};

// The status PeiHeciGetBiosSeed owes for the exchange it made.
EFI_STATUS ExpectedStatus(const peim::fuzz::HeciSeen& Call) {
  if (IsError(Call.Status)) return Call.Status;
  return IsValidResponse(Call) ? Call.Status : EFI_DEVICE_ERROR;
}

void CheckDirect(const Case& C, EFI_STATUS Result, const Messages& Said, const peim::fuzz::ScriptedHeciPpi& Heci,
                 const void* Ppi, const Outputs& Out) {
  if (C.AnyNull()) {
    FUZZ_REQUIRE(Result == EFI_INVALID_PARAMETER);
    FUZZ_REQUIRE(Heci.Calls().empty() && Said.size() == 1);
    return;
  }
  if (C.NoPpi()) {
    FUZZ_REQUIRE(Result == EFI_NOT_FOUND);
    FUZZ_REQUIRE(Said.size() == 2 && Said[1] == std::make_pair(documented::kErrorLevel, kMissingText));
    FUZZ_REQUIRE(Out.Untouched());
    return;
  }
  FUZZ_REQUIRE(Said.size() == 1);
  const peim::fuzz::HeciSeen& Call = CheckExchange(Heci, C.Block, Ppi);
  FUZZ_REQUIRE(Result == ExpectedStatus(Call));
  if (IsValidResponse(Call)) {
    FUZZ_REQUIRE(Holds(Out.Word, Call.After.data() + kSeedWordOffset));
    FUZZ_REQUIRE(Holds(Out.Bytes6, Call.After.data() + kSeedBytes6Offset));
    FUZZ_REQUIRE(Holds(Out.Bytes64, Call.After.data() + kSeedBytes64Offset));
  } else {
    FUZZ_REQUIRE(Out.Untouched());
  }
  CheckBufferZeroed(Call);
}

// The callback: the failure message and status, or one CreateHob request and
// the seed HOB with the record.
void CheckCallback(const Case& C, EFI_STATUS Result, const Messages& Said, const peim::fuzz::ScriptedHeciPpi& Heci,
                   const void* Ppi, const peim::sim::SimPlatform& Platform) {
  const auto CreateHobCalls = Platform.Log().CallsOf("CreateHob");
  const auto SeedHobs =
      peim::sim::FindGuidHobs(Platform.WalkHobs(), documented::GuidFromText(documented::kSeedHobGuid));
  EFI_STATUS Request = EFI_NOT_FOUND;
  size_t Before = 1;  // messages of the request itself
  if (C.NoPpi()) {
    FUZZ_REQUIRE(Heci.Calls().empty());
    FUZZ_REQUIRE(Said.size() >= 2 && Said[1] == std::make_pair(documented::kErrorLevel, kMissingText));
    Before = 2;
  } else {
    const peim::fuzz::HeciSeen& Call = CheckExchange(Heci, CallbackBlock(), Ppi);
    Request = ExpectedStatus(Call);
    if (!IsError(Request)) {
      FUZZ_REQUIRE(Result == EFI_SUCCESS);
      FUZZ_REQUIRE(Said.size() == 1);
      FUZZ_REQUIRE(CreateHobCalls.size() == 1 &&
                   (CreateHobCalls[0].Arguments + " ").rfind(kCreateHobArguments + " ", 0) == 0);
      if ((C.Flags & (kFlagCreateHobFails | kFlagCreateHobNoHob)) != 0) {
        FUZZ_REQUIRE(SeedHobs.empty());
        return;
      }
      FUZZ_REQUIRE(SeedHobs.size() == 1);
      const peim::sim::HobView& Hob = SeedHobs[0];
      FUZZ_REQUIRE(Hob.Type == documented::kGuidHobType && Hob.Length >= documented::kSeedHobLength);
      const auto Data = Hob.GuidData();
      FUZZ_REQUIRE(Data.size() >= documented::kSeedMessageBytes);
      static const uint8_t Zero[kHeaderBytes] = {};
      FUZZ_REQUIRE(std::memcmp(Data.data(), Zero, kHeaderBytes) == 0);
      FUZZ_REQUIRE(std::memcmp(Data.data() + kHeaderBytes, Call.After.data() + kHeaderBytes,
                               documented::kSeedMessageBytes - kHeaderBytes) == 0);
      return;
    }
  }
  FUZZ_REQUIRE(Result == Request);
  FUZZ_REQUIRE(Said.size() == Before + 1 && Said[Before] == std::make_pair(documented::kErrorLevel, kFailedText));
  FUZZ_REQUIRE(CreateHobCalls.empty() && SeedHobs.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzInput Input(Data, Size);
  const Case C = TakeCase(Input);

  peim::sim::Csme Model;
  peim::fuzz::HeciAnswer How;
  if ((C.Mode & kModeModel) != 0) {
    Model.SetBehaviour(static_cast<peim::sim::CsmeBehaviour>((C.Mode >> 1) % kBehaviourCount));
    if (C.Status != EFI_SUCCESS) Model.SetStatus(C.Status);
    Model.SetShortCount(C.Count);
    How.Forward = Model.Ppi();
  } else {
    How.Bytes.assign(C.Answer.begin(), C.Answer.begin() + std::min<size_t>(C.Written, C.Answer.size()));
    How.Count = C.Count;
    How.Status = C.Status;
  }
  peim::fuzz::ScriptedHeciPpi Heci(How);

  peim::sim::SimPlatform Platform(kSmallHobMemory);
  if (!C.NoPpi()) Platform.InstallPpi(documented::GuidFromText(documented::kHeciControlPpiGuid), Heci.Ppi());
  if (C.Flags & kFlagCreateHobFails) Platform.FailCreateHob(C.CreateHobStatus);
  if (C.Flags & kFlagCreateHobNoHob) Platform.CreateHobGivesNoHob();

  Outputs Out;
  RequestBlock Block = C.Block;
  Messages Said;
  EFI_STATUS Result = EFI_SUCCESS;
  {
    auto Active = Platform.Activate();
    peim::host::ScopedDebugTextObserver Observer(
        [&](uint64_t Level, std::string_view Text) { Said.emplace_back(Level, std::string(Text)); });
    Stack().Run([&] {
      if (C.Callback()) {
        Result = BiosSeedNotifyCallback(nullptr, nullptr, nullptr);
        return;
      }
      Result = PeiHeciGetBiosSeed(
          (C.Flags & kFlagNullRequest) ? nullptr : reinterpret_cast<BIOS_SEED_REQUEST_DATA*>(Block.data()),
          (C.Flags & kFlagNullWord) ? nullptr : reinterpret_cast<UINT32*>(Out.Word.data()),
          (C.Flags & kFlagNullBytes6) ? nullptr : Out.Bytes6.data(),
          (C.Flags & kFlagNullBytes64) ? nullptr : Out.Bytes64.data());
    });
  }

  FUZZ_REQUIRE(!Said.empty() && Said[0] == std::make_pair(documented::kInfoLevel, kStartText));
  // Among them the platform's own checks of the seed buffers where they lie
  // (sim/seed_watch.h): the message buffer when PeiHeciGetBiosSeed returns,
  // the callback's request block and record when it returns.
  for (const auto& Fault : Platform.FaultList())
    std::fprintf(stderr, "%s: %s\n", Fault.Kind.c_str(), Fault.Detail.c_str());
  FUZZ_REQUIRE(Platform.FaultList().empty());
  if (C.Callback()) {
    CheckCallback(C, Result, Said, Heci, Heci.Ppi(), Platform);
  } else {
    CheckDirect(C, Result, Said, Heci, Heci.Ppi(), Out);
  }
  return 0;
}
