/*
 * Decides whether an image can execute straight from the bytes of a volume, and which of the
 * volume's pages must be executable. InPlaceImageBase comes first: it derives the address of RVA 0
 * and refuses an unsuitable layout. Its result is the ImageBase that InPlacePages needs to locate
 * the code sections.
 */
#include "in_place_image.h"

#include "host_pages.h"
#include "sim/sim_text.h"

namespace peim::emu {

using sim::StringPrintf;

std::optional<uint64_t> InPlaceImageBase(const PeImage& Image, const InPlaceVolume& Volume, std::string& Error) {
  // The image's first byte in the file stands for FileStartRva, not for RVA 0. A volume at
  // 0xFF000000 with ImageOffset 0x1000 and FileStartRva 0x200 gives 0xFF000E00.
  const uint64_t Base = Volume.Base + Volume.ImageOffset - Image.FileStartRva();
  if (Base != Image.PreferredBase()) {
    Error = StringPrintf(
        "the image lies at 0x%llX in the volume mapped at 0x%llX but is linked for 0x%llX: the volume was built for "
        "another base",
        static_cast<unsigned long long>(Base), static_cast<unsigned long long>(Volume.Base),
        static_cast<unsigned long long>(Image.PreferredBase()));
    return std::nullopt;
  }
  for (const auto& Section : Image.Sections()) {
    if (Section.FileOffset != Section.Rva || Section.RawSize != Section.VirtualSize) {
      Error = StringPrintf(
          "section %s lies at file offset 0x%X for RVA 0x%X (%u of %u bytes in the file): the image "
          "cannot run in place",
          Section.Name.c_str(), Section.FileOffset, Section.Rva, Section.RawSize, Section.VirtualSize);
      return std::nullopt;
    }
    const uint64_t End = Volume.ImageOffset + (uint64_t{Section.Rva} + Section.VirtualSize - Image.FileStartRva());
    // The first test also catches sections for which the subtraction in End went below zero.
    if (Section.Rva < Image.FileStartRva() || End > Volume.Bytes.size()) {
      Error = StringPrintf("section %s runs past the end of the volume", Section.Name.c_str());
      return std::nullopt;
    }
  }
  return Base;
}

std::vector<PeImagePages> InPlacePages(const PeImage& Image, uint64_t ImageBase, const InPlaceVolume& Volume) {
  std::vector<PeImagePages> Pages;
  const size_t Span = RoundUpToPage(Volume.Bytes.size());
  for (size_t Page = 0; Page < Span; Page += kPageSize) {
    const uint64_t Start = Volume.Base + Page;
    bool Execute = false;
    for (const auto& Section : Image.Sections()) {
      const uint64_t From = ImageBase + Section.Rva;
      // Half-open ranges overlap here: code at 0x1800 up to 0x2100 makes the pages at 0x1000 and
      // 0x2000 executable, including any data that shares them.
      if (Section.Executable() && From < Start + kPageSize && From + Section.VirtualSize > Start) Execute = true;
    }
    if (!Pages.empty() && Pages.back().Execute == Execute) {
      Pages.back().Size += kPageSize;
    } else {
      Pages.push_back({static_cast<uint32_t>(Page), static_cast<uint32_t>(kPageSize), Execute});
    }
  }
  return Pages;
}

}  // namespace peim::emu
