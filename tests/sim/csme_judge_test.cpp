// The simulated CSME judges every byte of the request and every argument of
// SendWithAck: a call that differs anywhere gets no seed, and the difference
// is named with the value seen and the value expected.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "sim/csme.h"

namespace peim::sim {
namespace {

// The call as the module makes it; a case changes one thing in it.
struct Call {
  // Serves as request and response buffer at once, since arguments 8 and 10 both hold its address.
  std::array<uint8_t, kSeedMessageSize> Message{};
  uint64_t Args[14] = {};  // by number, [0] unused
  // Reached through argument 11, so a case that changes Count leaves the argument itself as
  // documented.
  UINT32 Count = kSeedMessageSize;
};

// What came of one call: the status, a copy of the shared buffer as the call left it, and the
// engine's own record of the call. Seen points into that record, so the engine has to outlive it.
struct Sent {
  EFI_STATUS Status;
  std::array<uint8_t, kSeedMessageSize> Buffer;
  const CsmeCall* Seen;
};

// Builds the documented call, lets Change alter it, and hands it straight to SendWithAck. A Change
// that does nothing leaves the accepted call.
Sent Send(Csme& Engine, const std::function<void(Call&)>& Change) {
  static Call C;
  // C is static, so without this reset the change made by one case would carry over into the next
  // call.
  C = Call{};
  std::memcpy(C.Message.data(), kDocumentedRequest.data(), kDocumentedRequest.size());
  C.Args[1] = reinterpret_cast<uint64_t>(Engine.Ppi());
  // The table is indexed by argument number, like Args. The buffer and count addresses are known
  // only at run time, so they are put in after the loop, over whatever it stored there.
  for (size_t N = 2; N <= kSendWithAckArguments; ++N) C.Args[N] = kDocumentedArguments[N];
  C.Args[8] = C.Args[10] = reinterpret_cast<uint64_t>(C.Message.data());
  C.Args[11] = reinterpret_cast<uint64_t>(&C.Count);
  // Has to come after the lines above, which would otherwise overwrite the change. Count can still
  // be changed here because argument 11 holds its address, not its value.
  Change(C);
  // SendWithAck is called by name, not through the PPI, so that a case can move argument 1 off the
  // PPI. The casts cut arguments 5 to 7 to 8 bits and argument 9 to 32, so a case's value must fit
  // those widths to arrive as written.
  const EFI_STATUS Status = Csme::SendWithAck(reinterpret_cast<HECI_CONTROL_PPI*>(C.Args[1]), C.Args[2], C.Args[3],
                                              C.Args[4], static_cast<UINT8>(C.Args[5]), static_cast<UINT8>(C.Args[6]),
                                              static_cast<UINT8>(C.Args[7]), reinterpret_cast<void*>(C.Args[8]),
                                              static_cast<UINT32>(C.Args[9]), reinterpret_cast<void*>(C.Args[10]),
                                              reinterpret_cast<UINT32*>(C.Args[11]), C.Args[12], C.Args[13]);
  return {Status, C.Message, &Engine.Calls().back()};
}

// Skips the 4-byte header and compares the whole seed material behind it, so only a complete seed
// counts.
bool HoldsSeed(const Csme& Engine, const std::array<uint8_t, kSeedMessageSize>& Buffer) {
  return std::memcmp(Buffer.data() + 4, Engine.SeedMaterial().data(), kSeedMaterialSize) == 0;
}

// The baseline for the malformed cases: the unchanged call is accepted, so a refusal there comes
// from the one thing the case changed.
TEST(CsmeJudge, TheDocumentedCallGetsTheSeedAndNoFault) {
  Csme Engine;
  FaultLog Faults;
  Engine.SetFaultLog(&Faults);
  const Sent Done = Send(Engine, [](Call&) {});
  EXPECT_EQ(Done.Status, EFI_SUCCESS);
  EXPECT_TRUE(Done.Seen->RequestAccepted);
  EXPECT_TRUE(Done.Seen->Mismatches.empty());
  EXPECT_TRUE(HoldsSeed(Engine, Done.Buffer));
  EXPECT_TRUE(Faults.Empty());
}

struct MalformedCase {
  const char* Name;
  std::function<void(Call&)> Change;
  std::string Mismatch;  // the first difference named (its start, where it names an address)
  bool EngineAnswers;    // the request reached the engine (its bytes differ), else the driver refused the call
};

class CsmeMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CsmeMalformed, GetsNoSeedAndIsNamed) {
  const MalformedCase& Case = GetParam();
  Csme Engine;
  FaultLog Faults;
  Engine.SetFaultLog(&Faults);
  const Sent Done = Send(Engine, Case.Change);
  EXPECT_FALSE(Done.Seen->RequestAccepted);
  ASSERT_FALSE(Done.Seen->Mismatches.empty());
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test. Cases that name an address need it, as their text stops at "0x".
  EXPECT_EQ(Done.Seen->Mismatches[0].Text().rfind(Case.Mismatch, 0), 0u) << Done.Seen->Mismatches[0].Text();
  // Each mismatch is logged as one fault, in the same order, so the first fault can be compared
  // with the first mismatch.
  ASSERT_EQ(Faults.Faults().size(), Done.Seen->Mismatches.size());
  EXPECT_EQ(Faults.Faults()[0].Kind, "csme-request");
  EXPECT_EQ(Faults.Faults()[0].Detail,
            Done.Seen->Mismatches[0].Text() + ": the CSME answers a malformed request, with no seed");
  EXPECT_FALSE(HoldsSeed(Engine, Done.Buffer));
  if (Case.EngineAnswers) {
    // The engine's failure answer: command echoed, response flag, a result byte.
    EXPECT_EQ(Done.Status, EFI_SUCCESS);
    // The header is read as a little-endian word: byte 3, the result, ends up in bits 24 to 31,
    // hence the shift below.
    uint32_t Header = 0;
    std::memcpy(&Header, Done.Buffer.data(), sizeof(Header));
    EXPECT_EQ(Header & kSeedHeaderResponseFlag, kSeedHeaderResponseFlag);
    EXPECT_EQ(Header >> 24, kMalformedRequestResult);
    EXPECT_EQ(Done.Seen->ResponseLengthOut, 4u);
  } else {
    EXPECT_EQ(Done.Status, EFI_DEVICE_ERROR);
  }
}

// Captures by value, because the returned function runs in Send, long after these parameters are
// gone.
std::function<void(Call&)> Byte(size_t At, uint8_t Value) {
  return [=](Call& C) { C.Message[At] = Value; };
}
std::function<void(Call&)> Argument(size_t Number, uint64_t Value) {
  return [=](Call& C) { C.Args[Number] = Value; };
}

// Rows that alter a message byte end in true, rows that alter an argument or the count in false.
// Bytes 0 to 3 are the header, 4 to 57 the 54-byte request block and 58 the terminator, 59 bytes
// (0x3B) in all. Arg4 sets only bit 32, so a comparison of the low 32 bits would see 0 and miss
// it.
INSTANTIATE_TEST_SUITE_P(
    EveryByteAndArgument, CsmeMalformed,
    ::testing::Values(
        MalformedCase{"Group", Byte(0, 0xF1), "request byte 0 is 0xF1, expected 0xF0", true},
        MalformedCase{"Command", Byte(1, 0x22), "request byte 1 is 0x22, expected 0x23", true},
        MalformedCase{"ResponseFlagSet", Byte(1, 0xA3), "request byte 1 is 0xA3, expected 0x23", true},
        MalformedCase{"HeaderByte3", Byte(3, 0x01), "request byte 3 is 0x01, expected 0x00", true},
        MalformedCase{"BlockByte0", Byte(4, 0x00), "request byte 4 is 0x00, expected 0x01", true},
        MalformedCase{"BlockByte1", Byte(5, 0x02), "request byte 5 is 0x02, expected 0x01", true},
        MalformedCase{"Flags", Byte(6, 0x4E), "request byte 6 is 0x4E, expected 0x4F", true},
        MalformedCase{"FlagsInTheNextByte", Byte(7, 0x4F), "request byte 7 is 0x4F, expected 0x00", true},
        MalformedCase{"LastBlockByte", Byte(57, 0x01), "request byte 57 is 0x01, expected 0x00", true},
        MalformedCase{"Terminator", Byte(58, 0x01), "request byte 58 is 0x01, expected 0x00", true},
        MalformedCase{"Arg2", Argument(2, 1), "SendWithAck argument 2 is 0x1, expected 0x0", false},
        MalformedCase{"Arg4", Argument(4, 0x100000000ULL), "SendWithAck argument 4 is 0x100000000, expected 0x0",
                      false},
        MalformedCase{"Arg5", Argument(5, 2), "SendWithAck argument 5 is 0x2, expected 0x3", false},
        MalformedCase{"Arg6", Argument(6, 1), "SendWithAck argument 6 is 0x1, expected 0x0", false},
        MalformedCase{"Arg7", Argument(7, 6), "SendWithAck argument 7 is 0x6, expected 0x7", false},
        MalformedCase{"Length58", Argument(9, 58), "SendWithAck argument 9 is 0x3A, expected 0x3B", false},
        MalformedCase{"Arg12", Argument(12, 1), "SendWithAck argument 12 is 0x1, expected 0x0", false},
        MalformedCase{"Arg13", Argument(13, 0x80), "SendWithAck argument 13 is 0x80, expected 0x0", false},
        MalformedCase{"CountNot78", [](Call& C) { C.Count = 77; },
                      "the count at SendWithAck argument 11 is 77, expected 78", false},
        MalformedCase{"ResponseElsewhere",
                      [](Call& C) { C.Args[10] = reinterpret_cast<uint64_t>(C.Message.data() + 1); },
                      "SendWithAck argument 10 is 0x", false},
        MalformedCase{"ThisNotThePpi", [](Call& C) { C.Args[1] += 8; }, "SendWithAck argument 1 is 0x", false}),
    [](const ::testing::TestParamInfo<MalformedCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace peim::sim
