// TE images in the loader: the TE image of the fixture lays out exactly as
// the PE32+ image does (same entry, sections, relocations applied), and
// broken TE headers are refused with a line saying why.
#include <gtest/gtest.h>

#include <cstring>

#include "emu/pe_loader.h"
#include "emu/te_format.h"
#include "tests/emu/fixture_image.h"
#include "tools/fwpack/image_layout.h"

namespace peim::emu {
namespace {

TEST(TeLoader, LaysOutTheTeImageAsThePeImage) {
  const std::vector<uint8_t>& Pe = testing::FixtureImage();
  const std::vector<uint8_t> Te = fwpack::ConvertToTe(Pe);
  std::string Error;
  const auto P = PeImage::Parse(Pe, Error);
  ASSERT_TRUE(P) << Error;
  const auto T = PeImage::Parse(Te, Error);
  ASSERT_TRUE(T) << Error;
  EXPECT_EQ(T->PreferredBase(), P->PreferredBase());
  EXPECT_EQ(T->EntryRva(), P->EntryRva());
  EXPECT_EQ(T->Subsystem(), P->Subsystem());
  EXPECT_EQ(T->SectionAlignment(), P->SectionAlignment());
  EXPECT_EQ(T->SizeOfImage(), P->SizeOfImage());
  EXPECT_EQ(T->FileStartRva(), Pe.size() - Te.size());  // the bytes stripped, less the TE header
  // Loaded at another base: every section's bytes, relocations applied, equal.
  const uint64_t Base = 0x7F0000;
  std::vector<uint8_t> PeMemory(P->SizeOfImage()), TeMemory(T->SizeOfImage());
  const auto PeFixups = P->Load(Base, PeMemory, Error);
  const auto TeFixups = T->Load(Base, TeMemory, Error);
  ASSERT_TRUE(PeFixups && TeFixups) << Error;
  EXPECT_GT(*TeFixups, 0u);
  EXPECT_EQ(*TeFixups, *PeFixups);
  ASSERT_EQ(T->Sections().size(), P->Sections().size());
  for (const auto& Section : P->Sections()) {
    EXPECT_EQ(0, std::memcmp(TeMemory.data() + Section.Rva, PeMemory.data() + Section.Rva, Section.VirtualSize))
        << Section.Name;
  }
}

TEST(TeLoader, RefusesBrokenHeaders) {
  const std::vector<uint8_t> Te = fwpack::ConvertToTe(testing::FixtureImage());
  struct Case {
    const char* What;
    size_t Offset;
    uint16_t Value;
    const char* Expected;
  };
  const Case Cases[] = {
      {"machine", offsetof(TeHeader, Machine), 0x014C, "not an x64 image"},
      {"stripped size", offsetof(TeHeader, StrippedSize), 8, "StrippedSize 8 is below"},
      {"entry point", offsetof(TeHeader, AddressOfEntryPoint), 0x10, "not inside a code section"},
      {"section count", offsetof(TeHeader, NumberOfSections), 0xF0, "over its headers"},
      {"subsystem", offsetof(TeHeader, Subsystem), 10, "subsystem 10, expected 11"},
  };
  for (const Case& C : Cases) {
    std::vector<uint8_t> Bad = Te;
    const bool Byte = C.Offset == offsetof(TeHeader, NumberOfSections) || C.Offset == offsetof(TeHeader, Subsystem);
    std::memcpy(Bad.data() + C.Offset, &C.Value, Byte ? 1 : 2);
    std::string Error;
    EXPECT_FALSE(PeImage::Parse(Bad, Error)) << C.What;
    EXPECT_NE(Error.find(C.Expected), std::string::npos) << C.What << ": " << Error;
  }
  std::string Error;
  EXPECT_FALSE(PeImage::Parse(std::vector<uint8_t>(Te.begin(), Te.begin() + 20), Error));
  EXPECT_NE(Error.find("TE header is cut off"), std::string::npos) << Error;
}

}  // namespace
}  // namespace peim::emu
