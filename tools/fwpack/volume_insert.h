// Placing a firmware file into the free space of an existing volume for
// execution in place: the file lands where its data alignment and its image's
// section alignment hold at the volume's address (a pad file fills the gap
// before it), its image is rebased to where its bytes then lie, and nothing
// else of the volume changes.
#ifndef PEIM_TOOLS_FWPACK_VOLUME_INSERT_H_
#define PEIM_TOOLS_FWPACK_VOLUME_INSERT_H_

#include <cstddef>
#include <span>

#include "include/efi_types.h"
#include "tools/fwpack/ffs_file.h"

namespace fwpack {

struct Placement {
  size_t FileOffset = 0;  // of the file header, in the volume
  size_t PadSize = 0;     // of the pad file before it (0: none)
  UINT64 ImageBase = 0;   // the address the image was rebased to (its RVA 0)
  size_t Relocations = 0;
};

// The volume with File added; the volume is mapped at FvBase. Throws
// VolumeError (volume_reader.h) with one line when the volume is full, is not
// a volume of the second firmware file system, is corrupt, or already holds a
// file of File's name; when File is not an intact firmware file with a TE or
// PE32 image section; and std::runtime_error when the image cannot be rebased
// there (no relocations, misaligned, beyond 4 GiB).
Bytes InsertFile(std::span<const UINT8> Volume, std::span<const UINT8> File, UINT64 FvBase, Placement* Where = nullptr);

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_VOLUME_INSERT_H_
