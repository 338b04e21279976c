/*
 * Turns the bytes of a PE32+ file into a checked description, and that into a memory image for a
 * chosen base. Parse sends TE files to ParseTe and others through ParseHeaders; the limits checked
 * there and in ReadSectionTable are what let the later code copy and patch by RVA without testing
 * each range again. Load works from the object's own copy of the file and changes only the
 * caller's memory: headers and sections first, then Relocate, which reads the relocation directory
 * from the laid-out image.
 */
#include "pe_loader.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "image_rules.h"
#include "pe_format.h"
#include "sim/sim_text.h"

namespace peim::emu {
namespace {

using sim::StringPrintf;

template <typename T>
bool ReadAt(std::span<const uint8_t> Bytes, size_t Offset, T& Out) {
  // Offset is compared first so that the subtraction cannot wrap: for 10 bytes, a 4-byte read at 8
  // fails because only 2 are left. The memcpy allows unaligned offsets.
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) return false;
  std::memcpy(&Out, Bytes.data() + Offset, sizeof(T));
  return true;
}

// True when [Start, Start + Size) lies inside [0, Limit).
bool Inside(uint64_t Start, uint64_t Size, uint64_t Limit) { return Start <= Limit && Size <= Limit - Start; }

// A name that fills the whole field has no terminating zero, so the length is capped at the field
// size.
std::string SectionName(const PeSectionHeader& Header) {
  const auto* Name = reinterpret_cast<const char*>(Header.Name);
  return std::string(Name, strnlen(Name, kSectionNameSize));
}

// Directories that would make the image depend on a loader that resolves
// outside symbols: a PEI module running from flash has none.
struct ForbiddenDirectory {
  PeDirectory Index;
  const char* What;
};
constexpr ForbiddenDirectory kForbiddenDirectories[] = {
    {kDirectoryImport, "an import table"},
    {kDirectoryImportAddressTable, "an import address table"},
    {kDirectoryDelayImport, "a delay-load import table"},
    {kDirectoryBoundImport, "a bound import table"},
};

}  // namespace

// Either flag is enough: a section marked as code counts as executable even without the execute
// permission.
bool PeSection::Executable() const { return (Characteristics & (kSectionMemExecute | kSectionContainsCode)) != 0; }
bool PeSection::Writable() const { return (Characteristics & kSectionMemWrite) != 0; }

std::optional<PeImage> PeImage::Parse(std::span<const uint8_t> File, std::string& Error) {
  if (IsTeImage(File)) return ParseTe(File, Error);
  PeImage Image(File);
  if (!Image.ParseHeaders(Error)) return std::nullopt;
  return Image;
}

// Fills the fields from the headers, stopping at the first failure. The sizes must be stored
// before ReadSectionTable runs, and the sections before the entry point can be looked up.
bool PeImage::ParseHeaders(std::string& Error) {
  const std::span<const uint8_t> File(file_);
  PeDosHeader Dos{};
  if (!ReadAt(File, 0, Dos) || Dos.Magic != kDosSignature) {
    Error = "not a PE image: no \"MZ\" DOS header";
    return false;
  }
  uint32_t Signature = 0;
  if (!ReadAt(File, Dos.PeHeaderOffset, Signature) || Signature != kPeSignature) {
    Error = StringPrintf("not a PE image: no \"PE\" signature at offset 0x%X", Dos.PeHeaderOffset);
    return false;
  }
  const size_t FileHeaderOffset = size_t{Dos.PeHeaderOffset} + sizeof(Signature);
  PeFileHeader Coff{};
  if (!ReadAt(File, FileHeaderOffset, Coff)) {
    Error = "truncated image: the COFF file header is cut off";
    return false;
  }
  if (Coff.Machine != kMachineAmd64) {
    Error = StringPrintf("not an x64 image: machine 0x%04X, expected 0x%04X (AMD64)", Coff.Machine, kMachineAmd64);
    return false;
  }
  const size_t OptionalOffset = FileHeaderOffset + sizeof(Coff);
  uint16_t Magic = 0;
  // The magic is read on its own first, so that an image of another format is reported as such and
  // not as truncated.
  if (Coff.SizeOfOptionalHeader < sizeof(Magic) || !ReadAt(File, OptionalOffset, Magic)) {
    Error = "not a PE32+ image: no optional header";
    return false;
  }
  if (Magic != kOptionalMagicPe32Plus) {
    Error =
        StringPrintf("not a PE32+ image: optional-header magic 0x%03X, expected 0x%03X", Magic, kOptionalMagicPe32Plus);
    return false;
  }
  PeOptionalHeader64 Optional{};
  constexpr size_t kFixedPart = offsetof(PeOptionalHeader64, DataDirectory);
  // Everything before the directories must be present; the directory array itself may be shorter
  // than the full structure.
  if (Coff.SizeOfOptionalHeader < kFixedPart || !Inside(OptionalOffset, Coff.SizeOfOptionalHeader, File.size())) {
    Error = "truncated image: the PE32+ optional header is cut off";
    return false;
  }
  const size_t Present = std::min<size_t>(Coff.SizeOfOptionalHeader, sizeof(Optional));
  std::memcpy(&Optional, File.data() + OptionalOffset, Present);
  // The smallest of the declared count, the array size and the entries that fit: with 32 bytes
  // after the fixed part and 8-byte entries, only 4 count even if the header declares 16.
  const size_t DirectoryCount = std::min<size_t>(
      {Optional.NumberOfRvaAndSizes, kDirectoryCount, (Present - kFixedPart) / sizeof(PeDataDirectory)});
  // The copy may have brought in bytes beyond the declared count; cleared, they cannot pass for an
  // import table or relocations.
  for (size_t Index = DirectoryCount; Index < kDirectoryCount; ++Index) Optional.DataDirectory[Index] = {};

  for (const auto& Forbidden : kForbiddenDirectories) {
    const PeDataDirectory& Directory = Optional.DataDirectory[Forbidden.Index];
    if (Directory.VirtualAddress != 0 || Directory.Size != 0) {
      Error = StringPrintf("the image has %s (RVA 0x%X, %u bytes): a PEI module must not import anything",
                           Forbidden.What, Directory.VirtualAddress, Directory.Size);
      return false;
    }
  }

  preferred_base_ = Optional.ImageBase;
  size_of_image_ = Optional.SizeOfImage;
  size_of_headers_ = Optional.SizeOfHeaders;
  entry_rva_ = Optional.AddressOfEntryPoint;
  subsystem_ = Optional.Subsystem;
  characteristics_ = Coff.Characteristics;
  section_alignment_ = Optional.SectionAlignment;
  relocation_rva_ = Optional.DataDirectory[kDirectoryBaseRelocation].VirtualAddress;
  relocation_size_ = Optional.DataDirectory[kDirectoryBaseRelocation].Size;
  // Load copies size_of_headers_ bytes from the file into memory of size_of_image_ bytes, so the
  // headers must fit in both.
  if (size_of_image_ == 0 || size_of_image_ > kMaxImageSize || size_of_headers_ > size_of_image_ ||
      size_of_headers_ > File.size()) {
    Error = StringPrintf("bad image sizes: SizeOfImage 0x%X, SizeOfHeaders 0x%X, file 0x%zX bytes", size_of_image_,
                         size_of_headers_, File.size());
    return false;
  }
  // CollectRelocations takes this range as a subspan of the image without testing it again.
  if (!Inside(relocation_rva_, relocation_size_, size_of_image_)) {
    Error =
        StringPrintf("base relocations (RVA 0x%X, %u bytes) lie outside the image", relocation_rva_, relocation_size_);
    return false;
  }

  // The section table follows the optional header's declared size, which may differ from the size
  // of the structure.
  if (!ReadSectionTable(OptionalOffset + Coff.SizeOfOptionalHeader, Coff.NumberOfSections, Error)) return false;
  // An entry point in the headers or in a gap between sections fails too, since SectionAt finds no
  // section there.
  if (!IsCodeRva(entry_rva_)) {
    Error = StringPrintf("the entry point (RVA 0x%X) is not inside a code section", entry_rva_);
    return false;
  }
  return CheckSubsystem(subsystem_, Error) && CheckSectionAlignment(section_alignment_, sections_, Error) &&
         CheckNoWritableSection(sections_, Error);
}

// Appends each header to sections_ after checking it against size_of_image_ and size_of_headers_,
// which the caller must have set; ParseTe uses it as well.
bool PeImage::ReadSectionTable(size_t SectionsOffset, size_t Count, std::string& Error) {
  const std::span<const uint8_t> File(file_);
  for (size_t Index = 0; Index < Count; ++Index) {
    PeSectionHeader Header{};
    if (!ReadAt(File, SectionsOffset + Index * sizeof(Header), Header)) {
      Error = StringPrintf("truncated image: section header %zu is cut off", Index);
      return false;
    }
    PeSection Section;
    Section.Name = SectionName(Header);
    Section.Rva = Header.VirtualAddress;
    Section.VirtualSize = Header.VirtualSize != 0 ? Header.VirtualSize : Header.SizeOfRawData;
    Section.FileOffset = Header.PointerToRawData;
    // With VirtualSize 0x1200, raw data of 0x1400 bytes is cut to 0x1200, while raw data of 0x1000
    // leaves the last 0x200 bytes as the zeros Load filled in.
    Section.RawSize = std::min(Header.SizeOfRawData, Section.VirtualSize);
    Section.Characteristics = Header.Characteristics;
    // As RawSize is at most VirtualSize, this also keeps Load's copy of the section inside the
    // image memory and off the headers.
    if (!Inside(Section.Rva, Section.VirtualSize, size_of_image_) || Section.Rva < size_of_headers_) {
      Error = StringPrintf("section %s (RVA 0x%X, 0x%X bytes) lies outside the image or over its headers",
                           ShownSectionName(Section.Name).c_str(), Section.Rva, Section.VirtualSize);
      return false;
    }
    // A section without raw bytes takes nothing from the file, so its file offset is not checked.
    if (Section.RawSize != 0 && !Inside(Section.FileOffset, Section.RawSize, File.size())) {
      Error =
          StringPrintf("truncated image: the bytes of section %s are cut off", ShownSectionName(Section.Name).c_str());
      return false;
    }
    sections_.push_back(std::move(Section));
  }
  return true;
}

// Returns the first match in table order, as a pointer into sections_ that is valid only as long
// as that vector's elements are.
const PeSection* PeImage::SectionAt(uint32_t Rva) const {
  for (const auto& Section : sections_) {
    if (Rva >= Section.Rva && Rva - Section.Rva < Section.VirtualSize) return &Section;
  }
  return nullptr;
}

bool PeImage::IsCodeRva(uint32_t Rva) const {
  const PeSection* Section = SectionAt(Rva);
  return Section != nullptr && Section->Executable();
}

// If relocation fails, Memory keeps the image as laid out, without fixups applied.
std::optional<size_t> PeImage::Load(uint64_t Base, std::span<uint8_t> Memory, std::string& Error) const {
  if (Memory.size() != size_of_image_) {
    Error = StringPrintf("image memory of 0x%zX bytes, the image needs 0x%X", Memory.size(), size_of_image_);
    return std::nullopt;
  }
  // The zeros become the gaps between sections and the tails that have no raw bytes.
  std::fill(Memory.begin(), Memory.end(), uint8_t{0});
  std::memcpy(Memory.data(), file_.data(), size_of_headers_);
  for (const auto& Section : sections_) {
    if (Section.RawSize != 0)
      std::memcpy(Memory.data() + Section.Rva, file_.data() + Section.FileOffset, Section.RawSize);
  }
  size_t Applied = 0;
  if (!Relocate(Base, Memory, Applied, Error)) return std::nullopt;
  return Applied;
}

bool PeImage::Relocate(uint64_t Base, std::span<uint8_t> Memory, size_t& Applied, std::string& Error) const {
  // Unsigned wraparound makes moving down work: linked for 0x400000 and run at 0x100000, Delta is
  // 2^64 - 0x300000, and adding it turns 0x401000 into 0x101000.
  const uint64_t Delta = Base - preferred_base_;
  // Without relocations the image can still run at its preferred base; the steps below then work
  // with an empty list.
  if (relocation_size_ == 0 && Delta != 0) {
    Error = StringPrintf("the image has no base relocations%s and cannot run at 0x%llX (linked for 0x%llX)",
                         (characteristics_ & kFileRelocsStripped) != 0 ? " (stripped)" : "",
                         static_cast<unsigned long long>(Base), static_cast<unsigned long long>(preferred_base_));
    return false;
  }
  std::vector<uint32_t> Fixups;
  if (!CollectRelocations(Memory, Fixups, Error)) return false;
  const std::unordered_set<uint32_t> Covered(Fixups.begin(), Fixups.end());
  // Must come before the patching loop: until then the addresses in Memory are still relative to
  // preferred_base_, which is what the check is given.
  if (!CheckAddressesRelocated(Memory, preferred_base_, sections_, Covered, Error)) return false;
  for (const uint32_t Rva : Fixups) {
    uint64_t Value = 0;
    std::memcpy(&Value, Memory.data() + Rva, sizeof(Value));
    Value += Delta;
    std::memcpy(Memory.data() + Rva, &Value, sizeof(Value));
  }
  Applied = Fixups.size();
  return true;
}

// Walks the directory block by block, each a header with a page RVA followed by entries, and only
// gathers RVAs, so a malformed block is found before any address is patched.
bool PeImage::CollectRelocations(std::span<const uint8_t> Memory, std::vector<uint32_t>& Fixups,
                                 std::string& Error) const {
  const std::span<const uint8_t> Directory = Memory.subspan(relocation_rva_, relocation_size_);
  size_t Offset = 0;
  while (Offset < Directory.size()) {
    PeBaseRelocationBlock Block{};
    // A BlockSize below the header's size would make the entry count wrap, and a size of 0 would
    // keep the loop at the same offset forever.
    if (!ReadAt(Directory, Offset, Block) || Block.BlockSize < sizeof(Block) ||
        !Inside(Offset, Block.BlockSize, Directory.size()) || Block.BlockSize % sizeof(PeRelocationEntry) != 0) {
      Error = StringPrintf("malformed base-relocation block at directory offset 0x%zX", Offset);
      return false;
    }
    const size_t Entries = (Block.BlockSize - sizeof(Block)) / sizeof(PeRelocationEntry);
    for (size_t Index = 0; Index < Entries; ++Index) {
      PeRelocationEntry Entry = 0;
      // The result needs no test, since the block was just found to lie inside the directory.
      ReadAt(Directory, Offset + sizeof(Block) + Index * sizeof(Entry), Entry);
      const uint16_t Type = Entry >> kRelocationTypeShift;
      // The type is in the high bits and the page offset in the low ones: entry 0xA018 in a block
      // for page 0x2000 is type 10 at RVA 0x2018. The 64-bit sum cannot wrap for a huge PageRva.
      const uint64_t Rva = uint64_t{Block.PageRva} + (Entry & kRelocationOffsetMask);
      // Absolute entries are padding that fills up a block, so they are neither range-checked nor
      // counted.
      if (Type == kRelBasedAbsolute) continue;
      if (Type != kRelBasedDir64) {
        Error = StringPrintf("base relocation of type %u at RVA 0x%llX: only DIR64 (10) is supported", Type,
                             static_cast<unsigned long long>(Rva));
        return false;
      }
      // All 8 bytes must fit, not just the first; this also makes the narrowing to 32 bits below
      // lossless.
      if (!Inside(Rva, sizeof(uint64_t), size_of_image_)) {
        Error =
            StringPrintf("DIR64 relocation at RVA 0x%llX lies outside the image", static_cast<unsigned long long>(Rva));
        return false;
      }
      Fixups.push_back(static_cast<uint32_t>(Rva));
    }
    Offset += Block.BlockSize;
  }
  return true;
}

// Marks a page executable if any code section touches it and merges neighbours with equal access.
// PageSize must not be 0.
std::vector<PeImagePages> PeImage::Pages(uint32_t PageSize) const {
  std::vector<PeImagePages> Pages;
  // Rounds up to whole pages: 0x2340 bytes with 0x1000-byte pages give 0x3000.
  const uint32_t Span = (size_of_image_ + PageSize - 1) / PageSize * PageSize;
  for (uint32_t Page = 0; Page < Span; Page += PageSize) {
    bool Execute = false;
    for (const auto& Section : sections_) {
      const uint64_t End = uint64_t{Section.Rva} + Section.VirtualSize;
      // A code section from 0x1800 to 0x2800 overlaps the pages at 0x1000 and 0x2000, so both
      // become executable and form one range of 0x2000 bytes.
      if (Section.Executable() && Section.Rva < uint64_t{Page} + PageSize && End > Page) Execute = true;
    }
    if (!Pages.empty() && Pages.back().Execute == Execute) {
      Pages.back().Size += PageSize;
    } else {
      Pages.push_back({Page, PageSize, Execute});
    }
  }
  return Pages;
}

}  // namespace peim::emu
