// Firmware file and section construction.
#include "tools/fwpack/ffs_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/numbers.h"

namespace fwpack {

namespace {

// Builds firmware files from the inside out: payloads get section headers, sections are joined on
// 4-byte boundaries, and the joined data gets a file header with its checksums. BuildPeimFile
// drives the other builders and works out where the image section must start. No state is shared
// between calls, and sizes or alignments that cannot be expressed end in an exception.
constexpr size_t kBitsPerByte = 8;
constexpr size_t kSizeFieldBytes = 3;

// The header's bytes followed by Data, in one allocation.
template <typename Header>
Bytes HeaderAndData(const Header& H, std::span<const UINT8> Data) {
  Bytes Out(sizeof(Header) + Data.size());
  std::memcpy(Out.data(), &H, sizeof(Header));
  std::copy(Data.begin(), Data.end(), Out.begin() + static_cast<std::ptrdiff_t>(sizeof(Header)));
  return Out;
}

}  // namespace

// Stores the low byte first, so 0x012345 becomes 45 23 01. The range check comes before the first
// store, leaving Field unchanged when it throws.
void StoreSize24(UINT8 Field[3], size_t Size) {
  if (Size > kMaxSize24) throw std::length_error("size does not fit a 3-byte size field");
  for (size_t I = 0; I < kSizeFieldBytes; ++I) Field[I] = static_cast<UINT8>(Size >> (kBitsPerByte * I));
}

size_t LoadSize24(const UINT8 Field[3]) {
  size_t Size = 0;
  for (size_t I = 0; I < kSizeFieldBytes; ++I) Size |= static_cast<size_t>(Field[I]) << (kBitsPerByte * I);
  return Size;
}

Bytes BuildSection(UINT8 Type, std::span<const UINT8> Data) {
  EFI_COMMON_SECTION_HEADER Header = {};
  StoreSize24(Header.Size, sizeof(Header) + Data.size());
  Header.Type = Type;
  return HeaderAndData(Header, Data);
}

Bytes BuildUserInterfaceSection(std::string_view Name) {
  Bytes Text;
  // Each character becomes its byte and a zero high byte: "AB" gives 41 00 42 00, then the
  // two-byte terminator.
  for (char Character : Name) {
    Text.push_back(static_cast<UINT8>(Character));
    Text.push_back(0);
  }
  Text.push_back(0);
  Text.push_back(0);
  return BuildSection(EFI_SECTION_USER_INTERFACE, Text);
}

Bytes BuildPeiDepexTrueSection() {
  constexpr UINT8 kExpression[] = {EFI_DEP_TRUE, EFI_DEP_END};
  return BuildSection(EFI_SECTION_PEI_DEPEX, kExpression);
}

Bytes BuildFfsFile(const EFI_GUID& Name, UINT8 Type, std::span<const Bytes> Sections, bool DataChecksum,
                   UINT8 Attributes) {
  size_t DataSize = 0;
  // Must round exactly as the copy loop below does, or the copies would overrun Data. Sections of
  // 6 and 10 bytes give 8 + 10 = 18; nothing is padded after the last one.
  for (const Bytes& Section : Sections) DataSize = AlignUp(DataSize, kSectionAlignment) + Section.size();
  Bytes Data(DataSize, 0);
  size_t At = 0;
  for (const Bytes& Section : Sections) {
    At = AlignUp(At, kSectionAlignment);
    std::copy(Section.begin(), Section.end(), Data.begin() + static_cast<std::ptrdiff_t>(At));
    At += Section.size();
  }

  EFI_FFS_FILE_HEADER Header = {};
  Header.Name = Name;
  Header.Type = Type;
  Header.Attributes = static_cast<UINT8>((DataChecksum ? FFS_ATTRIB_CHECKSUM : 0) | Attributes);
  StoreSize24(Header.Size, sizeof(Header) + Data.size());
  // The header checksum counts FileChecksum and State as zero.
  Header.HeaderChecksum = Checksum8({reinterpret_cast<const UINT8*>(&Header), sizeof(Header)});
  // This field and State are filled in only after the header sum is taken; setting either earlier
  // would change HeaderChecksum.
  Header.FileChecksum = DataChecksum ? Checksum8(Data) : FFS_FIXED_CHECKSUM;
  Header.State = kFileStateValid;
  return HeaderAndData(Header, Data);
}

UINT8 DataAlignmentIndex(size_t Alignment) {
  // The table ascends, so the first match is the smallest: 32 selects index 2, which is 128 bytes.
  for (size_t Index = 0; Index < std::size(kFileDataAlignments); ++Index) {
    if (kFileDataAlignments[Index] >= Alignment) return static_cast<UINT8>(Index);
  }
  throw std::runtime_error("no file data alignment reaches " + std::to_string(Alignment) + " bytes");
}

size_t DataAlignment(UINT8 Attributes) {
  // The mask leaves three bits, so the index stays within the eight entries; attributes 0x10 give
  // index 2.
  return kFileDataAlignments[(Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> kDataAlignmentShift];
}

Bytes BuildPeimFile(const EFI_GUID& Name, UINT8 ImageSectionType, std::span<const UINT8> Image,
                    std::string_view UiName) {
  const ImageLayout Layout = ReadImageLayout(Image);
  const size_t Alignment = Layout.SectionAlignment;
  // Zero needs its own test because it passes the bit test and would then be a divisor below.
  if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0)
    throw std::runtime_error("the image's section alignment " + std::to_string(Alignment) + " is not a power of two");
  // Requests below 16 are raised to 16. Table entries are powers of two, so data placed on the
  // chosen alignment is also on the image's smaller or equal one.
  const UINT8 AlignmentIndex = DataAlignmentIndex(std::max<size_t>(Alignment, kFileDataAlignments[1]));
  const Bytes Depex = BuildPeiDepexTrueSection();
  // Offset of the image section in the file's data: its RVA 0 (the section's
  // data less the bytes a TE image stripped) must be a multiple of Alignment.
  const size_t First = AlignUp(Depex.size(), kSectionAlignment);
  size_t At = First;
  const auto Rva0 = [&](size_t Offset) {
    // Computed as signed, since the start RVA can exceed the offset.
    return static_cast<INT64>(Offset + sizeof(EFI_COMMON_SECTION_HEADER)) - Layout.FileStartRva();
  };
  // The % operator keeps the dividend's sign, so the sum is reduced twice: -4 with alignment 32
  // becomes 28.
  while (((Rva0(At) % static_cast<INT64>(Alignment)) + static_cast<INT64>(Alignment)) % static_cast<INT64>(Alignment) !=
         0) {
    // Steps of 4 keep the section aligned and make any gap large enough for the pad's own 4-byte
    // header.
    At += kSectionAlignment;
    // Remainders repeat after Alignment bytes, so searching further cannot succeed.
    if (At - First > Alignment) throw std::runtime_error("the image's headers leave it no place on its alignment");
  }
  std::vector<Bytes> Sections = {Depex};
  // With alignment 32 and start RVA 0, At moves from 8 to 28, where the image data starts at 32.
  // The 20-byte gap becomes a 4-byte header and 16 zeros.
  if (At != First)
    Sections.push_back(BuildSection(EFI_SECTION_RAW, Bytes(At - First - sizeof(EFI_COMMON_SECTION_HEADER))));
  Sections.push_back(BuildSection(ImageSectionType, Image));
  // Placed after the image, so the name's length cannot shift it.
  Sections.push_back(BuildUserInterfaceSection(UiName));
  return BuildFfsFile(Name, EFI_FV_FILETYPE_PEIM, Sections, true,
                      static_cast<UINT8>(AlignmentIndex << kDataAlignmentShift));
}

}  // namespace fwpack
