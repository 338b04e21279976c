// The PE32+ loader on the fixture image: sections and page access, DIR64
// relocation at another base, and refusal of images that are not x64 PE32+,
// import anything or carry relocations other than DIR64.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "emu/host_pages.h"
#include "emu/pe_format.h"
#include "emu/pe_loader.h"
#include "sim/sim_text.h"
#include "tests/emu/fixture_image.h"

namespace peim::emu {
namespace {

using testing::FixtureImage;

// Offsets of the fixture's headers in its file.
struct HeaderOffsets {
  // Lies just behind the 4-byte PE signature, so FileHeader - 4 is where the signature itself is.
  size_t FileHeader;
  size_t Optional;
  size_t Sections;
  uint16_t SectionCount;
};

// Reads the headers without checking them, so it needs a file whose headers are whole. The refusal
// test therefore calls it before the damage is done.
HeaderOffsets Locate(const std::vector<uint8_t>& File) {
  PeDosHeader Dos;
  std::memcpy(&Dos, File.data(), sizeof(Dos));
  HeaderOffsets Offsets{};
  Offsets.FileHeader = Dos.PeHeaderOffset + sizeof(uint32_t);
  PeFileHeader Coff;
  std::memcpy(&Coff, File.data() + Offsets.FileHeader, sizeof(Coff));
  Offsets.Optional = Offsets.FileHeader + sizeof(PeFileHeader);
  // The section table follows the optional header at the size the file header states, which need
  // not be the size of a struct.
  Offsets.Sections = Offsets.Optional + Coff.SizeOfOptionalHeader;
  Offsets.SectionCount = Coff.NumberOfSections;
  return Offsets;
}

// Callers name T explicitly because it sets how many bytes are overwritten: Poke<uint16_t> changes
// two. The copy goes through memcpy since Offset may be unaligned, and Offset + sizeof(T) must lie
// within File.
template <typename T>
void Poke(std::vector<uint8_t>& File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof(Value));
}

// For files that Parse accepts. These include files with damaged relocations or planted addresses,
// because those are refused only later, by Load.
PeImage ParseOrDie(const std::vector<uint8_t>& File) {
  std::string Error;
  std::optional<PeImage> Image = PeImage::Parse(File, Error);
  EXPECT_TRUE(Image) << Error;
  return *Image;
}

TEST(PeLoader, FindsCodeAndReadOnlySectionsAndTheEntryInCode) {
  const PeImage Image = ParseOrDie(FixtureImage());
  EXPECT_EQ(Image.Subsystem(), 11);  // EFI boot service driver
  // The loop checks only sections it meets; these flags make the test fail when .text or .rdata is
  // absent.
  bool SawText = false;
  bool SawRdata = false;
  for (const auto& Section : Image.Sections()) {
    if (Section.Name == ".text") {
      SawText = true;
      EXPECT_TRUE(Section.Executable());
    }
    if (Section.Name == ".rdata") {
      SawRdata = true;
      EXPECT_FALSE(Section.Executable());
      EXPECT_FALSE(Section.Writable());
    }
  }
  EXPECT_TRUE(SawText && SawRdata);
  EXPECT_TRUE(Image.IsCodeRva(Image.EntryRva()));
  EXPECT_FALSE(Image.IsCodeRva(0));  // headers
  // Linked with 32-byte section alignment: the first page mixes headers, code
  // and data, so it must be executable, and pages cover the whole image.
  const auto Pages = Image.Pages(kPageSize);
  ASSERT_FALSE(Pages.empty());
  EXPECT_TRUE(Pages.front().Execute);
  EXPECT_EQ(Pages.back().Rva + Pages.back().Size, RoundUpToPage(Image.SizeOfImage()));
}

// Loads the image twice, at its preferred base and kDelta above it, and compares the two copies
// byte by byte. Each difference must be a whole pointer moved by kDelta, and their number must
// equal the count Load returned.
TEST(PeLoader, RelocatesEveryDir64FixupByTheBaseDelta) {
  const PeImage Image = ParseOrDie(FixtureImage());
  std::vector<uint8_t> AtPreferred(Image.SizeOfImage());
  std::vector<uint8_t> Moved(Image.SizeOfImage());
  std::string Error;
  const std::optional<size_t> None = Image.Load(Image.PreferredBase(), AtPreferred, Error);
  // Tests that the optional holds a count, so a count of 0 passes as well.
  ASSERT_TRUE(None) << Error;
  // Only byte 5 of a little-endian pointer takes up the 0x7F. A pointer 0x140001000, for example,
  // becomes 0x7F0140001000: its bytes 0 to 4 stay the same, and the first difference is found 5
  // bytes into the word.
  constexpr uint64_t kDelta = 0x7F0000000000ULL;
  const std::optional<size_t> Fixups = Image.Load(Image.PreferredBase() + kDelta, Moved, Error);
  ASSERT_TRUE(Fixups) << Error;
  ASSERT_GT(*Fixups, 0u);  // the notify descriptor holds pointers

  size_t Changed = 0;
  for (size_t Offset = 0; Offset < Moved.size();) {
    if (Moved[Offset] == AtPreferred[Offset]) {
      ++Offset;
      continue;
    }
    // A change starts inside a relocated 64-bit word whose low bytes did not
    // change (the delta's low 40 bits are zero): step back to it.
    const size_t Word = Offset >= 5 ? Offset - 5 : 0;
    uint64_t Before = 0;
    uint64_t After = 0;
    std::memcpy(&Before, AtPreferred.data() + Word, sizeof(Before));
    std::memcpy(&After, Moved.data() + Word, sizeof(After));
    EXPECT_EQ(After - Before, kDelta) << "at RVA 0x" << std::hex << Word;
    // The subtraction is unsigned, so a pointer below the base wraps to a huge value and the one
    // comparison below checks both ends of the image.
    uint64_t Target = Before - Image.PreferredBase();
    EXPECT_LT(Target, Image.SizeOfImage()) << "fixup at 0x" << std::hex << Word << " points outside the image";
    ++Changed;
    // Continues behind the whole word, so that one pointer is not counted twice.
    Offset = Word + sizeof(uint64_t);
  }
  // A relocation that left its word unchanged, or a change that belongs to no relocation, would
  // make the counts differ.
  EXPECT_EQ(Changed, *Fixups);
}

struct RefusalCase {
  const char* Name;
  // Changes the file in place, using offsets taken while it was still intact.
  std::function<void(std::vector<uint8_t>&, const HeaderOffsets&)> Damage;
  const char* Message;  // part of the error
};

// GoogleTest calls this to print the parameter; without it a failure would show the struct as raw
// bytes.
void PrintTo(const RefusalCase& C, std::ostream* Os) { *Os << C.Name; }

// Each case spoils one property of a fresh copy of the fixture, and Message is matched as a part
// of the error, so it may stop before a value that depends on the build, as with the RVA of
// .rdata.
const RefusalCase kRefusals[] = {
    {"NoDosHeader", [](auto& File, auto&) { Poke<uint16_t>(File, 0, 0x0000); }, "not a PE image"},
    {"NoPeSignature", [](auto& File, auto& At) { Poke<uint32_t>(File, At.FileHeader - 4, 0x12345678); },
     "not a PE image"},
    {"Ia32Machine",
     [](auto& File, auto& At) { Poke<uint16_t>(File, At.FileHeader + offsetof(PeFileHeader, Machine), 0x014C); },
     "not an x64 image: machine 0x014C"},
    {"Pe32Magic", [](auto& File, auto& At) { Poke<uint16_t>(File, At.Optional, 0x10B); },
     "not a PE32+ image: optional-header magic 0x10B"},
    {"ImportTable",
     [](auto& File, auto& At) {
       // A data directory entry takes 8 bytes, so the index times 8 gives its place in the array.
       const size_t Import = At.Optional + offsetof(PeOptionalHeader64, DataDirectory) + kDirectoryImport * 8;
       Poke<PeDataDirectory>(File, Import, {0x40, 0x28});
     },
     "has an import table"},
    {"DelayImportTable",
     [](auto& File, auto& At) {
       const size_t Import = At.Optional + offsetof(PeOptionalHeader64, DataDirectory) + kDirectoryDelayImport * 8;
       Poke<PeDataDirectory>(File, Import, {0x40, 0x40});
     },
     "delay-load import table"},
    {"TruncatedHeaders", [](auto& File, auto& At) { File.resize(At.Sections + 10); }, "bad image sizes"},
    {"TruncatedSectionBytes", [](auto& File, auto&) { File.resize(File.size() - 0x40); }, "truncated image"},
    {"Subsystem10",
     [](auto& File, auto& At) { Poke<uint16_t>(File, At.Optional + offsetof(PeOptionalHeader64, Subsystem), 10); },
     "subsystem 10, expected 11 (EFI boot service driver)"},
    {"WritableRdata",
     [](auto& File, auto& At) {
       for (size_t Index = 0; Index < At.SectionCount; ++Index) {
         const size_t Header = At.Sections + Index * sizeof(PeSectionHeader);
         // The section's name is at the start of its header, so the header's offset serves for the
         // comparison.
         if (std::memcmp(File.data() + Header, ".rdata", 6) != 0) continue;
         uint32_t Flags = 0;
         std::memcpy(&Flags, File.data() + Header + offsetof(PeSectionHeader, Characteristics), sizeof(Flags));
         // The write bit is added to the flags just read; overwriting them would change the
         // section's other properties too.
         Poke<uint32_t>(File, Header + offsetof(PeSectionHeader, Characteristics), Flags | kSectionMemWrite);
       }
     },
     "section .rdata (RVA 0x"},
    {"EntryInData",
     [](auto& File, auto& At) {
       // RVA 0 is in the headers, which belong to no code section.
       Poke<uint32_t>(File, At.Optional + offsetof(PeOptionalHeader64, AddressOfEntryPoint), 0);
     },
     "entry point (RVA 0x0) is not inside a code section"},
};

class PeLoaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PeLoaderRefusal, SaysWhatIsWrong) {
  std::vector<uint8_t> File = FixtureImage();
  // Locate runs before Damage is entered, so the offsets come from the intact headers even when
  // the damage cuts the file.
  GetParam().Damage(File, Locate(File));
  std::string Error;
  EXPECT_FALSE(PeImage::Parse(File, Error));
  EXPECT_NE(Error.find(GetParam().Message), std::string::npos) << Error;
}

// The case names become parts of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, PeLoaderRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The fixture's .reloc section entries and .rdata, located in its file.
struct RelocationView {
  size_t FirstEntry = 0;  // file offset of the first entry after the block header
  // Points to an element of the image's sections, so the PeImage must outlive the view.
  const PeSection* Rdata = nullptr;
};

RelocationView ViewRelocations(const PeImage& Image) {
  RelocationView View;
  for (const auto& Section : Image.Sections()) {
    if (Section.Name == ".reloc") View.FirstEntry = Section.FileOffset + sizeof(PeBaseRelocationBlock);
    if (Section.Name == ".rdata") View.Rdata = &Section;
  }
  return View;
}

// Returns the error of Load, or an empty string when the image loads. The base is one page above
// the preferred one, so the relocations have a nonzero delta to apply.
std::string LoadError(const std::vector<uint8_t>& File) {
  const PeImage Image = ParseOrDie(File);
  std::vector<uint8_t> Memory(Image.SizeOfImage());
  std::string Error;
  if (Image.Load(Image.PreferredBase() + kPageSize, Memory, Error)) return "";
  return Error;
}

TEST(PeLoader, RefusesAnImageAddressInDataThatNoRelocationCovers) {
  const std::vector<uint8_t> Fixture = FixtureImage();
  const PeImage Image = ParseOrDie(Fixture);
  const RelocationView View = ViewRelocations(Image);
  ASSERT_NE(View.FirstEntry, 0u);
  ASSERT_NE(View.Rdata, nullptr);
  // The intact fixture must load first; otherwise the errors below could have a cause other than
  // the change made.
  ASSERT_EQ(LoadError(Fixture), "");

  // A relocation dropped (turned into padding): the pointer it fixed stays.
  std::vector<uint8_t> Dropped = Fixture;
  uint16_t Entry = 0;
  std::memcpy(&Entry, Dropped.data() + View.FirstEntry, sizeof(Entry));
  // Keeps the 12-bit page offset and clears the type to 0, the padding type: 0xA018 becomes
  // 0x0018.
  Poke<uint16_t>(Dropped, View.FirstEntry, static_cast<uint16_t>(Entry & kRelocationOffsetMask));
  EXPECT_NE(LoadError(Dropped).find("without a base relocation"), std::string::npos) << LoadError(Dropped);

  // An image address planted in an aligned field of .rdata that held none.
  std::vector<uint8_t> Planted = Fixture;
  // Rounds the section's RVA up to a multiple of 8: 0x1234 gives 0x1238, and 0x1240 stays.
  const uint32_t Field = (View.Rdata->Rva + 7) / 8 * 8;
  uint64_t Before = 0;
  std::memcpy(&Before, Fixture.data() + View.Rdata->FileOffset + (Field - View.Rdata->Rva), sizeof(Before));
  // The field must not hold an image address already, or planting one would prove nothing. The
  // first comparison keeps the subtraction from wrapping.
  ASSERT_FALSE(Before >= Image.PreferredBase() && Before - Image.PreferredBase() < Image.SizeOfImage());
  Poke<uint64_t>(Planted, View.Rdata->FileOffset + (Field - View.Rdata->Rva), Image.PreferredBase() + Image.EntryRva());
  EXPECT_NE(LoadError(Planted).find(sim::StringPrintf("(RVA 0x%X) holds the image address", Field)), std::string::npos)
      << LoadError(Planted);

  // The same value one byte off the 8-byte grid is not taken for a pointer field,
  // nor is an address just outside the image.
  std::vector<uint8_t> Unaligned = Fixture;
  Poke<uint64_t>(Unaligned, View.Rdata->FileOffset + (Field - View.Rdata->Rva) + 1,
                 Image.PreferredBase() + Image.EntryRva());
  // This field is aligned, but base plus SizeOfImage is the first address past the image, so it
  // shows that the upper bound is exclusive.
  Poke<uint64_t>(Unaligned, View.Rdata->FileOffset + (Field - View.Rdata->Rva) + 16,
                 Image.PreferredBase() + Image.SizeOfImage());
  EXPECT_EQ(LoadError(Unaligned), "");
}

TEST(PeLoader, RefusesRelocationsOtherThanDir64) {
  std::vector<uint8_t> File = FixtureImage();
  const PeImage Image = ParseOrDie(File);
  // The .reloc section's first entry after the block header, as a HIGHLOW (3).
  for (const auto& Section : Image.Sections()) {
    if (Section.Name != ".reloc") continue;
    const size_t Entry = Section.FileOffset + sizeof(PeBaseRelocationBlock);
    uint16_t Value = 0;
    std::memcpy(&Value, File.data() + Entry, sizeof(Value));
    // The entry must be a DIR64 one beforehand, so that the type written below is what causes the
    // refusal.
    ASSERT_EQ(Value >> kRelocationTypeShift, kRelBasedDir64);
    // Replaces the type in the top 4 bits and keeps the offset: 0xA018 becomes 0x3018.
    Poke<uint16_t>(File, Entry, static_cast<uint16_t>((3 << kRelocationTypeShift) | (Value & kRelocationOffsetMask)));
  }
  const PeImage Damaged = ParseOrDie(File);
  std::vector<uint8_t> Memory(Damaged.SizeOfImage());
  std::string Error;
  EXPECT_FALSE(Damaged.Load(Damaged.PreferredBase() + kPageSize, Memory, Error));
  EXPECT_NE(Error.find("only DIR64"), std::string::npos) << Error;
}

}  // namespace
}  // namespace peim::emu
