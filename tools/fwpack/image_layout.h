// What the packer needs of a module image, PE32+ or TE: where its fields and
// sections lie in the file, its base relocations, and the two transformations
// of a flash build: conversion of a PE32+ image into a TE image, and rebasing
// an image to the address at which it will execute in place.
#ifndef PEIM_TOOLS_FWPACK_IMAGE_LAYOUT_H_
#define PEIM_TOOLS_FWPACK_IMAGE_LAYOUT_H_

#include <cstddef>
#include <span>
#include <vector>

#include "include/efi_types.h"
#include "tools/fwpack/ffs_file.h"

namespace fwpack {

enum class ImageFormat : UINT8 { Pe32Plus, Te };

struct ImageSection {
  char Name[9] = {};  // the 8-byte name, NUL-terminated
  UINT32 Characteristics = 0;
  UINT32 Rva = 0;
  UINT32 VirtualSize = 0;
  UINT32 FileOffset = 0;  // in the file as it is (TE: translated by StrippedSize)
  UINT32 RawSize = 0;
};

struct ImageLayout {
  ImageFormat Format = ImageFormat::Pe32Plus;
  UINT16 Machine = 0;
  UINT16 Subsystem = 0;
  UINT32 EntryPoint = 0;  // RVA
  UINT64 ImageBase = 0;
  size_t ImageBaseOffset = 0;   // file offset of the ImageBase field
  UINT16 StrippedSize = 0;      // TE only
  UINT32 SectionAlignment = 0;  // TE: the largest power of two dividing every section address
  UINT32 SizeOfImage = 0;       // TE: the end of the last section
  UINT32 RelocationRva = 0;
  UINT32 RelocationSize = 0;
  std::vector<ImageSection> Sections;
  // Distance from the first byte of the file to RVA 0 when the image runs in
  // place: 0 for PE32+, StrippedSize - 40 for TE (RVA 0 lies before the file).
  INT64 FileStartRva() const;
};

// The file offset of Rva, or -1 when no section holds it.
INT64 FileOffsetOf(const ImageLayout& Layout, UINT32 Rva);

// The RVA of every DIR64 fixup of the image's base relocations; throws
// std::runtime_error for a malformed block or a fixup of another type.
std::vector<UINT32> BaseRelocationTargets(std::span<const UINT8> Image, const ImageLayout& Layout);

// Reads the headers of an x64 PE32+ or TE image; throws std::runtime_error
// with one line saying what is wrong.
ImageLayout ReadImageLayout(std::span<const UINT8> Image);

// The TE image of an x64 PE32+ image whose sections lie in the file at their
// addresses (so that the TE image runs in place); throws std::runtime_error.
Bytes ConvertToTe(std::span<const UINT8> Pe);

// Rebases Image (PE32+ or TE) so that RVA 0 is at NewBase: every base
// relocation gets NewBase - ImageBase added and the new ImageBase is stored.
// Throws std::runtime_error for an image without relocations whose base
// changes, a base off the image's section alignment, or an image that would
// reach beyond 4 GiB. Returns the number of relocations applied.
size_t RebaseImage(std::span<UINT8> Image, UINT64 NewBase);

// The highest address a module running before memory exists can reach.
constexpr UINT64 kFourGiB = 0x100000000ULL;

}  // namespace fwpack

#endif  // PEIM_TOOLS_FWPACK_IMAGE_LAYOUT_H_
