// Reads a firmware volume of the second firmware file system as a PEI
// Foundation walks it: the header and its checksum, the block map, the files
// with their checksums, and the free space after the last file. Anything else
// is refused with one line saying what is wrong.
#ifndef PEIM_TOOLS_FWPACK_VOLUME_READER_H_
#define PEIM_TOOLS_FWPACK_VOLUME_READER_H_

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "include/efi_types.h"

namespace fwpack {

// What is wrong with a volume or a firmware file; what() is one line.
class VolumeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FileSection {
  size_t Offset = 0;  // of the section header, within the file
  size_t Size = 0;    // header included
  UINT8 Type = 0;
};

struct VolumeFile {
  size_t Offset = 0;  // of the file header, within the volume
  size_t Size = 0;
  EFI_GUID Name{};
  UINT8 Type = 0;
  UINT8 Attributes = 0;
  UINT8 State = 0;  // as stored
  bool Deleted = false;
};

struct VolumeView {
  size_t Size = 0;
  bool ErasePolarity = false;
  UINT8 Erased = 0;
  UINT64 Alignment = 0;   // from the attributes
  size_t FilesStart = 0;  // first file offset
  size_t FreeStart = 0;   // first byte of free space (the volume's size when full)
  std::vector<VolumeFile> Files;
  // The first live file named Name.
  const VolumeFile* Find(const EFI_GUID& Name) const;
};

// Throws VolumeError.
VolumeView ReadVolume(std::span<const UINT8> Volume);

// Checks a firmware file standing alone (its size field equals its length,
// header and data checksums) and returns its sections; throws VolumeError.
// What names the file in messages.
std::vector<FileSection> ReadFfsFile(std::span<const UINT8> File, const std::string& What);

// The sections of File's data; throws VolumeError when one runs past the end.
std::vector<FileSection> ReadSections(std::span<const UINT8> File, const std::string& What);

// The file's image section (TE or PE32), or nullopt.
std::optional<FileSection> FindImageSection(const std::vector<FileSection>& Sections);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_VOLUME_READER_H_
