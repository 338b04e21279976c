// PE32+ and TE headers, TE conversion and rebasing.
#include "tools/fwpack/image_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "emu/pe_format.h"
#include "emu/te_format.h"
#include "tools/fwpack/numbers.h"

namespace fwpack {

namespace {

using peim::emu::kTeHeaderSize;
using peim::emu::PeFileHeader;
using peim::emu::PeOptionalHeader64;
using peim::emu::PeSectionHeader;
using peim::emu::TeHeader;

// Section alignment that no image of the module exceeds: one page.
constexpr UINT32 kMaxInferredAlignment = 0x1000;

// Copies a T out of the file instead of casting a pointer, so Offset need not be aligned for T.
// The test compares the bytes left after Offset, because Offset + sizeof(T) could wrap; checking
// Offset first keeps that subtraction from going below zero.
template <typename T>
T ReadAt(std::span<const UINT8> Bytes, size_t Offset, const char* What) {
  T Value{};
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T))
    throw std::runtime_error(std::string("truncated image: ") + What + " is cut off");
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// Reads Count section headers at Offset; File offsets are translated by Shift.
std::vector<ImageSection> ReadSections(std::span<const UINT8> Image, size_t Offset, size_t Count, INT64 Shift) {
  std::vector<ImageSection> Sections;
  for (size_t Index = 0; Index < Count; ++Index) {
    const auto Header = ReadAt<PeSectionHeader>(Image, Offset + Index * sizeof(PeSectionHeader), "a section header");
    ImageSection Section;
    // Eight bytes go into a zeroed array of nine, so a name that fills its field still ends in a
    // NUL.
    std::memcpy(Section.Name, Header.Name, sizeof(Header.Name));
    Section.Characteristics = Header.Characteristics;
    Section.Rva = Header.VirtualAddress;
    // A header with VirtualSize 0 falls back to its raw size. RawSize is then capped at the
    // virtual size, which leaves out file padding: VirtualSize 0x1234 with 0x1400 raw bytes gives
    // RawSize 0x1234.
    Section.VirtualSize = Header.VirtualSize != 0 ? Header.VirtualSize : Header.SizeOfRawData;
    Section.RawSize = std::min(Header.SizeOfRawData, Section.VirtualSize);
    const INT64 FileOffset = static_cast<INT64>(Header.PointerToRawData) + Shift;
    if (Section.RawSize != 0 && (FileOffset < 0 || static_cast<UINT64>(FileOffset) + Section.RawSize > Image.size()))
      throw std::runtime_error("truncated image: the bytes of section " + std::to_string(Index) + " are cut off");
    // Only a section without file bytes can still have a negative offset here. Clamping it to 0
    // does no harm, since FileOffsetOf never matches a section whose RawSize is 0.
    Section.FileOffset = static_cast<UINT32>(std::max<INT64>(FileOffset, 0));
    Sections.push_back(Section);
  }
  return Sections;
}

// The PE headers as read, with two file offsets kept beside them: one leads to the ImageBase
// field, the other to the section table, which is also where ConvertToTe cuts the file.
struct PeHeaders {
  size_t OptionalOffset = 0;
  size_t SectionTableOffset = 0;
  PeFileHeader Coff{};
  PeOptionalHeader64 Optional{};
};

// Goes from the DOS header to the PE signature, the COFF header and the optional header, each
// located from what was read before, and throws at the first one that is cut off or wrong.
// ReadPeLayout and ConvertToTe both start here, so they refuse the same headers.
PeHeaders ReadPeHeaders(std::span<const UINT8> Image) {
  PeHeaders H;
  const auto Dos = ReadAt<peim::emu::PeDosHeader>(Image, 0, "the DOS header");
  if (Dos.Magic != peim::emu::kDosSignature) throw std::runtime_error("not a PE32+ or TE image");
  if (ReadAt<UINT32>(Image, Dos.PeHeaderOffset, "the PE signature") != peim::emu::kPeSignature)
    throw std::runtime_error("not a PE image: no \"PE\" signature");
  H.Coff = ReadAt<PeFileHeader>(Image, size_t{Dos.PeHeaderOffset} + sizeof(UINT32), "the COFF file header");
  if (H.Coff.Machine != peim::emu::kMachineAmd64) throw std::runtime_error("not an x64 image");
  H.OptionalOffset = size_t{Dos.PeHeaderOffset} + sizeof(UINT32) + sizeof(PeFileHeader);
  if (H.Coff.SizeOfOptionalHeader < sizeof(PeOptionalHeader64))
    throw std::runtime_error("not a PE32+ image: the optional header is short");
  H.Optional = ReadAt<PeOptionalHeader64>(Image, H.OptionalOffset, "the optional header");
  if (H.Optional.Magic != peim::emu::kOptionalMagicPe32Plus) throw std::runtime_error("not a PE32+ image");
  // The table's place follows the size declared in the COFF header, not sizeof, so an optional
  // header longer than the struct is stepped over in full.
  H.SectionTableOffset = H.OptionalOffset + H.Coff.SizeOfOptionalHeader;
  return H;
}

ImageLayout ReadPeLayout(std::span<const UINT8> Image) {
  const PeHeaders H = ReadPeHeaders(Image);
  ImageLayout Layout;
  Layout.Format = ImageFormat::Pe32Plus;
  Layout.Machine = H.Coff.Machine;
  Layout.Subsystem = H.Optional.Subsystem;
  Layout.EntryPoint = H.Optional.AddressOfEntryPoint;
  Layout.ImageBase = H.Optional.ImageBase;
  Layout.ImageBaseOffset = H.OptionalOffset + offsetof(PeOptionalHeader64, ImageBase);
  Layout.SectionAlignment = H.Optional.SectionAlignment;
  Layout.SizeOfImage = H.Optional.SizeOfImage;
  const auto& Relocations = H.Optional.DataDirectory[peim::emu::kDirectoryBaseRelocation];
  // The entry counts only if the header declares enough directories. Otherwise RelocationSize
  // stays 0, which RebaseImage takes as an image tied to its base.
  if (H.Optional.NumberOfRvaAndSizes > peim::emu::kDirectoryBaseRelocation) {
    Layout.RelocationRva = Relocations.VirtualAddress;
    Layout.RelocationSize = Relocations.Size;
  }
  Layout.Sections = ReadSections(Image, H.SectionTableOffset, H.Coff.NumberOfSections, 0);
  return Layout;
}

// A TE header has no section alignment, so it is worked out from the addresses: start at 4096 and
// halve until each one divides evenly. Sections at 0x240 and 0x1000 give 0x40; without sections
// the result stays 4096.
UINT32 InferredAlignment(const std::vector<ImageSection>& Sections) {
  UINT32 Alignment = kMaxInferredAlignment;
  for (const ImageSection& Section : Sections) {
    while (Alignment > 1 && Section.Rva % Alignment != 0) Alignment /= 2;
  }
  return Alignment;
}

ImageLayout ReadTeLayout(std::span<const UINT8> Image) {
  const auto Te = ReadAt<TeHeader>(Image, 0, "the TE header");
  if (Te.Machine != peim::emu::kMachineAmd64) throw std::runtime_error("not an x64 TE image");
  // Keeps FileStartRva from going negative.
  if (Te.StrippedSize < kTeHeaderSize) throw std::runtime_error("bad TE image: StrippedSize below 40");
  ImageLayout Layout;
  Layout.Format = ImageFormat::Te;
  Layout.Machine = Te.Machine;
  Layout.Subsystem = Te.Subsystem;
  Layout.EntryPoint = Te.AddressOfEntryPoint;
  Layout.ImageBase = Te.ImageBase;
  Layout.ImageBaseOffset = offsetof(TeHeader, ImageBase);
  Layout.StrippedSize = Te.StrippedSize;
  Layout.RelocationRva = Te.DataDirectory[peim::emu::kTeDirectoryBaseRelocation].VirtualAddress;
  Layout.RelocationSize = Te.DataDirectory[peim::emu::kTeDirectoryBaseRelocation].Size;
  // Raw pointers in a TE image still count from the start of the PE file it came from. With
  // StrippedSize 512 the shift is 40 - 512 = -472, so a pointer of 1024 means offset 552 in this
  // file.
  const INT64 Shift = static_cast<INT64>(kTeHeaderSize) - Te.StrippedSize;
  Layout.Sections = ReadSections(Image, kTeHeaderSize, Te.NumberOfSections, Shift);
  // Taking the maximum makes the size independent of the order of the section headers.
  for (const ImageSection& Section : Layout.Sections)
    Layout.SizeOfImage = std::max<UINT32>(Layout.SizeOfImage, Section.Rva + Section.VirtualSize);
  Layout.SectionAlignment = InferredAlignment(Layout.Sections);
  return Layout;
}

}  // namespace

// Walks the directory block by block and only reads, so RebaseImage holds the complete list before
// it changes a byte. ABSOLUTE entries are padding and give no target.
std::vector<UINT32> BaseRelocationTargets(std::span<const UINT8> Image, const ImageLayout& Layout) {
  std::vector<UINT32> Targets;
  const INT64 Directory = FileOffsetOf(Layout, Layout.RelocationRva);
  if (Directory < 0 || static_cast<UINT64>(Directory) + Layout.RelocationSize > Image.size())
    throw std::runtime_error("the base relocations lie outside the image's sections");
  size_t Offset = 0;
  while (Offset < Layout.RelocationSize) {
    const auto Block =
        ReadAt<peim::emu::PeBaseRelocationBlock>(Image, static_cast<size_t>(Directory) + Offset, "a relocation block");
    // A block has to cover at least its own header, or a BlockSize of 0 would keep the walk on the
    // same spot forever. The last test keeps Offset from passing RelocationSize, so the
    // subtraction cannot wrap.
    if (Block.BlockSize < sizeof(Block) || Block.BlockSize % sizeof(UINT16) != 0 ||
        Block.BlockSize > Layout.RelocationSize - Offset)
      throw std::runtime_error("malformed base-relocation block at directory offset " + Hex(Offset));
    for (size_t Entry = sizeof(Block); Entry < Block.BlockSize; Entry += sizeof(UINT16)) {
      const auto Value = ReadAt<UINT16>(Image, static_cast<size_t>(Directory) + Offset + Entry, "a relocation");
      const UINT16 Type = Value >> peim::emu::kRelocationTypeShift;
      if (Type == peim::emu::kRelBasedAbsolute) continue;
      // The top four bits hold the type and the low twelve the place in the page: with PageRva
      // 0x2000, the entry 0xA018 is type 10 at RVA 0x2018.
      const UINT32 Rva = Block.PageRva + (Value & peim::emu::kRelocationOffsetMask);
      if (Type != peim::emu::kRelBasedDir64)
        throw std::runtime_error("base relocation of type " + std::to_string(Type) + " at RVA " + Hex(Rva) +
                                 ": only DIR64 (10) is supported");
      Targets.push_back(Rva);
    }
    Offset += Block.BlockSize;
  }
  return Targets;
}

// For StrippedSize 512 this gives 472, the opposite of the Shift used in ReadTeLayout.
INT64 ImageLayout::FileStartRva() const {
  return Format == ImageFormat::Te ? static_cast<INT64>(StrippedSize) - static_cast<INT64>(kTeHeaderSize) : 0;
}

// Looks at RawSize, not VirtualSize, so an address in the zero-filled tail of a section also gives
// -1. Testing Rva against the section start first keeps the unsigned subtraction from wrapping.
INT64 FileOffsetOf(const ImageLayout& Layout, UINT32 Rva) {
  for (const ImageSection& Section : Layout.Sections) {
    if (Rva >= Section.Rva && Rva - Section.Rva < Section.RawSize)
      return INT64{Section.FileOffset} + (Rva - Section.Rva);
  }
  return -1;
}

ImageLayout ReadImageLayout(std::span<const UINT8> Image) {
  // A file of less than two bytes skips the signature read and gets its error from the PE reader.
  if (Image.size() >= sizeof(UINT16) && ReadAt<UINT16>(Image, 0, "the signature") == peim::emu::kTeSignature)
    return ReadTeLayout(Image);
  return ReadPeLayout(Image);
}

// After the checks, everything before the section table is replaced by a TE header. The section
// headers are copied unchanged, so their file pointers need the shift that ReadTeLayout applies.
Bytes ConvertToTe(std::span<const UINT8> Pe) {
  const PeHeaders H = ReadPeHeaders(Pe);
  const ImageLayout Layout = ReadPeLayout(Pe);
  // Stripping moves all sections by the same distance, so a single base can serve them all only if
  // file offset and RVA already agree. A section without file bytes has nothing to misplace.
  for (size_t Index = 0; Index < Layout.Sections.size(); ++Index) {
    const ImageSection& Section = Layout.Sections[Index];
    if (Section.RawSize != 0 && Section.FileOffset != Section.Rva)
      throw std::runtime_error("section " + std::to_string(Index) + " lies at file offset " + Hex(Section.FileOffset) +
                               ", not at its address " + Hex(Section.Rva) + ": its TE image would not run in place");
  }
  if (H.SectionTableOffset > std::numeric_limits<UINT16>::max() || H.SectionTableOffset < kTeHeaderSize)
    throw std::runtime_error("the PE headers do not fit a TE header's StrippedSize");
  if (H.Coff.NumberOfSections > std::numeric_limits<UINT8>::max() ||
      H.Optional.Subsystem > std::numeric_limits<UINT8>::max())
    throw std::runtime_error("the image has more sections or a larger subsystem than a TE header holds");

  TeHeader Te{};
  Te.Signature = peim::emu::kTeSignature;
  Te.Machine = H.Coff.Machine;
  Te.NumberOfSections = static_cast<UINT8>(H.Coff.NumberOfSections);
  Te.Subsystem = static_cast<UINT8>(H.Optional.Subsystem);
  Te.StrippedSize = static_cast<UINT16>(H.SectionTableOffset);
  Te.AddressOfEntryPoint = H.Optional.AddressOfEntryPoint;
  Te.BaseOfCode = H.Optional.BaseOfCode;
  Te.ImageBase = H.Optional.ImageBase;
  Te.DataDirectory[peim::emu::kTeDirectoryBaseRelocation] =
      H.Optional.DataDirectory[peim::emu::kDirectoryBaseRelocation];
  Te.DataDirectory[peim::emu::kTeDirectoryDebug] = H.Optional.DataDirectory[peim::emu::kDirectoryDebug];

  // For a 12288-byte file with its section table at 392, the result has 40 + 11896 = 11936 bytes.
  Bytes Out(kTeHeaderSize + (Pe.size() - H.SectionTableOffset));
  std::memcpy(Out.data(), &Te, sizeof(Te));
  std::copy(Pe.begin() + static_cast<std::ptrdiff_t>(H.SectionTableOffset), Pe.end(),
            Out.begin() + static_cast<std::ptrdiff_t>(kTeHeaderSize));
  return Out;
}

// Edits the caller's bytes in place. The checks of the base come before the first write, but a bad
// fixup met in the loop throws after earlier ones were applied, so a buffer must not be used after
// a throw.
size_t RebaseImage(std::span<UINT8> Image, UINT64 NewBase) {
  const ImageLayout Layout = ReadImageLayout(Image);
  if (Layout.SectionAlignment == 0 || NewBase % Layout.SectionAlignment != 0)
    throw std::runtime_error("base " + Hex(NewBase) + " is not a multiple of the image's section alignment " +
                             Hex(Layout.SectionAlignment));
  // NewBase is tested first so that the subtraction cannot wrap. An image that ends exactly at 4
  // GiB passes.
  if (NewBase >= kFourGiB || Layout.SizeOfImage > kFourGiB - NewBase)
    throw std::runtime_error("an image at " + Hex(NewBase) + " would reach beyond 4 GiB");
  // Returning before the relocation check lets an image without relocations through at its own
  // base.
  if (NewBase == Layout.ImageBase) return 0;
  if (Layout.RelocationSize == 0)
    throw std::runtime_error("the image has no base relocations: it runs only at " + Hex(Layout.ImageBase) +
                             ", not at " + Hex(NewBase));
  // Moving down wraps this unsigned value, and the additions wrap back: from base 0x400000 to
  // 0x100000, a stored 0x401000 becomes 0x101000.
  const UINT64 Delta = NewBase - Layout.ImageBase;
  const std::vector<UINT32> Targets = BaseRelocationTargets(Image, Layout);
  for (const UINT32 Rva : Targets) {
    const INT64 At = FileOffsetOf(Layout, Rva);
    // The first and last byte of the eight must map to offsets seven apart, which refuses a value
    // that runs over the end of a section's bytes.
    if (At < 0 || FileOffsetOf(Layout, Rva + sizeof(UINT64) - 1) != At + static_cast<INT64>(sizeof(UINT64) - 1))
      throw std::runtime_error("DIR64 relocation at RVA " + Hex(Rva) + " lies outside the image's section bytes");
    UINT64 Value = 0;
    std::memcpy(&Value, Image.data() + At, sizeof(Value));
    Value += Delta;
    std::memcpy(Image.data() + At, &Value, sizeof(Value));
  }
  // A later rebase takes its Delta from this field, so it has to agree with the fixups just
  // applied.
  std::memcpy(Image.data() + Layout.ImageBaseOffset, &NewBase, sizeof(NewBase));
  return Targets.size();
}

}  // namespace fwpack
