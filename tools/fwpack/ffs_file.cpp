// Firmware file and section construction.
#include "tools/fwpack/ffs_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/fwpack/checksum.h"
#include "tools/fwpack/ffs_format.h"

namespace fwpack {

namespace {

constexpr size_t kBitsPerByte = 8;
constexpr size_t kSizeFieldBytes = 3;

size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// The header's bytes followed by Data, in one allocation.
template <typename Header>
Bytes HeaderAndData(const Header& H, std::span<const UINT8> Data) {
  Bytes Out(sizeof(Header) + Data.size());
  std::memcpy(Out.data(), &H, sizeof(Header));
  std::copy(Data.begin(), Data.end(), Out.begin() + static_cast<std::ptrdiff_t>(sizeof(Header)));
  return Out;
}

}  // namespace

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

Bytes BuildFfsFile(const EFI_GUID& Name, UINT8 Type, std::span<const Bytes> Sections, bool DataChecksum) {
  size_t DataSize = 0;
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
  Header.Attributes = DataChecksum ? FFS_ATTRIB_CHECKSUM : 0;
  StoreSize24(Header.Size, sizeof(Header) + Data.size());
  // The header checksum counts FileChecksum and State as zero.
  Header.HeaderChecksum = Checksum8({reinterpret_cast<const UINT8*>(&Header), sizeof(Header)});
  Header.FileChecksum = DataChecksum ? Checksum8(Data) : FFS_FIXED_CHECKSUM;
  Header.State = kFileStateValid;
  return HeaderAndData(Header, Data);
}

Bytes BuildPeimFile(const EFI_GUID& Name, std::span<const UINT8> Pe32Image, std::string_view UiName) {
  const Bytes Sections[] = {BuildPeiDepexTrueSection(), BuildSection(EFI_SECTION_PE32, Pe32Image),
                            BuildUserInterfaceSection(UiName)};
  return BuildFfsFile(Name, EFI_FV_FILETYPE_PEIM, Sections, true);
}

}  // namespace fwpack
