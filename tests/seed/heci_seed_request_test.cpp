// The BIOS-seed exchange: what the HECI control PPI sees, how each response is
// judged, and that the message buffer is zero when the request returns.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>

#include "sim/painted_stack.h"
#include "tests/support/module_platform.h"

namespace peim::test {
namespace {

using sim::CsmeBehaviour;

// The outputs are filled with this value before each request, so a byte that the module writes can
// be told from one it left alone.
constexpr uint8_t kUntouched = 0xEE;

// Word is a byte array that is passed as a UINT32 pointer, so it needs the alignment of 4. The
// constructor fills all three arrays, and Untouched compares them with a freshly filled object.
struct Outputs {
  alignas(4) uint8_t Word[4];
  uint8_t Bytes6[6];
  uint8_t Bytes64[64];
  Outputs() {
    std::memset(Word, kUntouched, sizeof(Word));
    std::memset(Bytes6, kUntouched, sizeof(Bytes6));
    std::memset(Bytes64, kUntouched, sizeof(Bytes64));
  }
  bool Untouched() const { return *this == Outputs(); }
  bool operator==(const Outputs& O) const {
    return std::memcmp(Word, O.Word, 4) == 0 && std::memcmp(Bytes6, O.Bytes6, 6) == 0 &&
           std::memcmp(Bytes64, O.Bytes64, 64) == 0;
  }
};

// These three values reappear at bytes 4, 5 and 6 of the message that the first test expects.
// Everything else in the block is zero from the initializer, and the expected message has zeros
// there too.
BIOS_SEED_REQUEST_DATA CallbackRequest() {
  BIOS_SEED_REQUEST_DATA Request{};
  Request.RequestByte0 = 1;
  Request.RequestByte1 = 1;
  Request.RequestFlags[0] = 0x4F;
  return Request;
}

class SeedRequest : public ::testing::Test {
 protected:
  void SetUp() override { M.InstallOthers(); }

  EFI_STATUS Request(Outputs& Out) {
    // The activation is kept in a named variable so that it lasts until Request returns and covers
    // the call to the module.
    const auto Activation = M.Platform.Activate();
    const BIOS_SEED_REQUEST_DATA Block = CallbackRequest();
    EFI_STATUS Status = EFI_SUCCESS;
    // The module runs on Stack, which belongs to the fixture and so outlives the call.
    // MessageAfterReturn depends on this, because it reads the message buffer after the function
    // that used it has returned.
    Stack.Run(
        [&] { Status = PeiHeciGetBiosSeed(&Block, reinterpret_cast<UINT32*>(Out.Word), Out.Bytes6, Out.Bytes64); });
    return Status;
  }

  // The message buffer as the module left it, at the address the PPI was given.
  std::vector<uint8_t> MessageAfterReturn() const {
    // At least one call must have reached the PPI, since back() on an empty list is undefined.
    // Args counts from 0, so index 7 is the eighth argument, the address of the message buffer.
    const auto& Call = M.Csme.Calls().back();
    const auto* Message = reinterpret_cast<const uint8_t*>(Call.Args[7]);
    return {Message, Message + kSeedMessageSize};
  }

  ModulePlatform M;
  sim::PaintedStack Stack;
};

TEST_F(SeedRequest, PpiSeesTheRequestAndThirteenArguments) {
  Outputs Out;
  ASSERT_EQ(Request(Out), EFI_SUCCESS);
  ASSERT_EQ(M.Csme.Calls().size(), 1U);
  const sim::CsmeCall& Call = M.Csme.Calls()[0];

  // The first four bytes are the message header. The request block follows from byte 4, and zeros
  // fill the message up to its send length.
  std::vector<uint8_t> Expected = {0xF0, 0x23, 0x00, 0x00, 0x01, 0x01, 0x4F, 0x00, 0x00, 0x00};
  Expected.resize(kSeedRequestSendLength, 0);
  EXPECT_EQ(Call.Request, Expected);

  EXPECT_EQ(Call.Args[0], reinterpret_cast<uint64_t>(M.Csme.Ppi()));
  // Each pair is an index, counted from 0, and its expected value; the failure text adds 1 to give
  // the argument's position. Indexes 0, 7 and 9 hold addresses, which no constant could stand for,
  // so they are compared separately.
  const uint64_t Fixed[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 3}, {5, 0}, {6, 7}, {8, 59}, {11, 0}, {12, 0}};
  for (const auto& [Index, Value] : Fixed) EXPECT_EQ(Call.Args[Index], Value) << "argument " << Index + 1;
  EXPECT_EQ(Call.Args[7], Call.Args[9]) << "request and response share one buffer";
  EXPECT_EQ(Call.ResponseLengthIn, 78U);
  EXPECT_TRUE(Call.RequestAccepted);

  EXPECT_EQ(M.Messages(), std::vector<Message>{Info("PeiHeciGetBiosSeed(): Start\r\n")});
  const auto Response = M.Csme.ValidResponse();
  // The three outputs lie one after another behind the 4-byte header: 4 bytes at offset 4, 6 bytes
  // at 8 and 64 bytes at 14. They end at 78, the response length offered to the PPI.
  EXPECT_EQ(std::memcmp(Out.Word, Response.data() + 4, 4), 0);
  EXPECT_EQ(std::memcmp(Out.Bytes6, Response.data() + 8, 6), 0);
  EXPECT_EQ(std::memcmp(Out.Bytes64, Response.data() + 14, 64), 0);
  EXPECT_EQ(MessageAfterReturn(), std::vector<uint8_t>(kSeedMessageSize, 0));
}

// Written says whether the outputs are filled. When it is false, all three must keep their fill
// pattern to the last byte.
struct ResponseCase {
  const char* Name;
  CsmeBehaviour Behaviour;
  EFI_STATUS Status;
  bool Written;
};

// GoogleTest uses this function to show the parameter in its reports, where it would otherwise
// print the raw bytes of the struct.
void PrintTo(const ResponseCase& C, std::ostream* Os) { *Os << C.Name; }

// SeedRequest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class SeedResponse : public SeedRequest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(SeedResponse, StatusOutputsAndZeroedBuffer) {
  const ResponseCase& Case = GetParam();
  // The behaviour has to be set before Request, because the simulated PPI answers during that
  // call.
  M.Csme.SetBehaviour(Case.Behaviour);
  Outputs Out;
  EXPECT_EQ(Request(Out), Case.Status);
  // A changed byte anywhere is enough for this check, so the successful cases also compare the
  // 64-byte output with the response.
  EXPECT_EQ(Out.Untouched(), !Case.Written);
  if (Case.Written) {
    EXPECT_EQ(std::memcmp(Out.Bytes64, M.Csme.ValidResponse().data() + 14, 64), 0);
  }
  EXPECT_EQ(MessageAfterReturn(), std::vector<uint8_t>(kSeedMessageSize, 0)) << "every path zeroes the message";
  EXPECT_EQ(M.Messages().size(), 1U) << "only the start message";
}

// A warning is not an error: the outputs are filled and the warning itself is returned. The rows
// with a clear flag, another command or a nonzero result give EFI_DEVICE_ERROR and leave the
// outputs alone. In the last row, too, nothing of a partly delivered response reaches the caller.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, SeedResponse,
    ::testing::Values(ResponseCase{"Normal", CsmeBehaviour::Normal, EFI_SUCCESS, true},
                      ResponseCase{"Warning", CsmeBehaviour::WarningStatus, EFI_WARN_BUFFER_TOO_SMALL, true},
                      ResponseCase{"OtherGroupBitsAccepted", CsmeBehaviour::OtherGroupBits, EFI_SUCCESS, true},
                      ResponseCase{"ErrorStatus", CsmeBehaviour::ErrorStatus, EFI_DEVICE_ERROR, false},
                      ResponseCase{"FlagClear", CsmeBehaviour::ResponseFlagClear, EFI_DEVICE_ERROR, false},
                      ResponseCase{"OtherCommand", CsmeBehaviour::OtherCommand, EFI_DEVICE_ERROR, false},
                      ResponseCase{"NonZeroResult", CsmeBehaviour::NonZeroResult, EFI_DEVICE_ERROR, false},
                      ResponseCase{"ShortCountAccepted", CsmeBehaviour::ShortResponse, EFI_SUCCESS, true},
                      ResponseCase{"PartialThenError", CsmeBehaviour::PartialThenError, EFI_DEVICE_ERROR, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Whatever count the PPI leaves behind, a valid header yields the seed.
TEST_F(SeedRequest, TheCountLeftBehindIsNotExamined) {
  M.Csme.SetBehaviour(CsmeBehaviour::ShortResponse);
  const auto Response = M.Csme.ValidResponse();
  // The full response has 78 bytes, so 77 and 79 are its direct neighbours; 0 and 0xFFFFFFFF are
  // the ends of the 32-bit range.
  for (const uint32_t Count : {0U, 4U, 59U, 77U, 79U, 0xFFFFFFFFU}) {
    M.Csme.SetShortCount(Count);
    // New outputs in each round start from the fill pattern, so a seed copied in an earlier round
    // cannot satisfy the comparison.
    Outputs Out;
    EXPECT_EQ(Request(Out), EFI_SUCCESS) << "count " << Count;
    EXPECT_EQ(M.Csme.Calls().back().ResponseLengthOut, Count);
    EXPECT_EQ(std::memcmp(Out.Bytes64, Response.data() + 14, 64), 0) << "count " << Count;
    EXPECT_EQ(MessageAfterReturn(), std::vector<uint8_t>(kSeedMessageSize, 0));
  }
}

TEST_F(SeedRequest, ErrorStatusIsPassedOnUnchanged) {
  M.Csme.SetBehaviour(CsmeBehaviour::ErrorStatus);
  // This status differs from the EFI_DEVICE_ERROR of the rejected responses, so replacing the
  // PPI's own status with that one would be noticed.
  M.Csme.SetStatus(EFI_UNSUPPORTED);
  Outputs Out;
  EXPECT_EQ(Request(Out), EFI_UNSUPPORTED);
}

TEST(SeedRequestArguments, NullPointersRefusedBeforeAnyLookup) {
  ModulePlatform M;
  M.InstallOthers();
  const auto Activation = M.Platform.Activate();
  const BIOS_SEED_REQUEST_DATA Block = CallbackRequest();
  Outputs Out;
  auto* Word = reinterpret_cast<UINT32*>(Out.Word);
  // The count is taken after the activation, so any lookup logged before this point is left out
  // and just the four calls below matter.
  const size_t LocatesBefore = M.Platform.Log().CallsOf("LocatePpi").size();
  // Each call has exactly one null pointer, so each of the four checks has to work by itself.
  EXPECT_EQ(PeiHeciGetBiosSeed(nullptr, Word, Out.Bytes6, Out.Bytes64), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiHeciGetBiosSeed(&Block, nullptr, Out.Bytes6, Out.Bytes64), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiHeciGetBiosSeed(&Block, Word, nullptr, Out.Bytes64), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiHeciGetBiosSeed(&Block, Word, Out.Bytes6, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Platform.Log().CallsOf("LocatePpi").size(), LocatesBefore);
  // The start message is sent before the pointers are checked, so even a refused call leaves one
  // message, four in all.
  EXPECT_EQ(M.Messages(), std::vector<Message>(4, Info("PeiHeciGetBiosSeed(): Start\r\n")));
  EXPECT_TRUE(Out.Untouched());
}

TEST(SeedRequestArguments, MissingHeciPpiIsNotFound) {
  ModulePlatform M;
  // This PPI is installed in place of the usual InstallOthers, so the lookup of the HECI control
  // PPI finds nothing and the request ends before any exchange.
  M.Platform.InstallPpi(sim::PpiKind::ReadOnlyVariable);
  const auto Activation = M.Platform.Activate();
  const BIOS_SEED_REQUEST_DATA Block = CallbackRequest();
  Outputs Out;
  EXPECT_EQ(PeiHeciGetBiosSeed(&Block, reinterpret_cast<UINT32*>(Out.Word), Out.Bytes6, Out.Bytes64), EFI_NOT_FOUND);
  // The order matters in this comparison: the start message comes first, then the error from the
  // failed lookup.
  EXPECT_EQ(M.Messages(),
            (std::vector<Message>{Info("PeiHeciGetBiosSeed(): Start\r\n"),
                                  Error("HeciWrapperSendWithAck () - HECI Control could not be found!\r\n")}));
  EXPECT_TRUE(Out.Untouched());
}

}  // namespace
}  // namespace peim::test
