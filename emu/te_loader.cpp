// TE images for the loader: the TE file is seen as the PE32+ file it was made
// from, with the stripped headers' bytes as zeros. Section file offsets, the
// relocation directory and the entry point then keep their PE values, and the
// loader lays the image out exactly as for PE32+.
#include <algorithm>
#include <cstring>

#include "image_rules.h"
#include "pe_loader.h"
#include "sim/sim_text.h"
#include "te_format.h"

namespace peim::emu {
namespace {

using sim::StringPrintf;

// The largest section alignment inferred from section addresses: one page.
constexpr uint32_t kMaxTeAlignment = 0x1000;

}  // namespace

bool PeImage::IsTeImage(std::span<const uint8_t> File) {
  uint16_t Signature = 0;
  if (File.size() < sizeof(Signature)) return false;
  std::memcpy(&Signature, File.data(), sizeof(Signature));
  return Signature == kTeSignature;
}

std::optional<PeImage> PeImage::ParseTe(std::span<const uint8_t> File, std::string& Error) {
  TeHeader Te{};
  if (File.size() < sizeof(Te)) {
    Error = "truncated image: the TE header is cut off";
    return std::nullopt;
  }
  std::memcpy(&Te, File.data(), sizeof(Te));
  if (Te.Machine != kMachineAmd64) {
    Error = StringPrintf("not an x64 image: machine 0x%04X, expected 0x%04X (AMD64)", Te.Machine, kMachineAmd64);
    return std::nullopt;
  }
  if (Te.StrippedSize < kTeHeaderSize) {
    Error = StringPrintf("bad TE image: StrippedSize %u is below the TE header's 40 bytes", Te.StrippedSize);
    return std::nullopt;
  }
  const size_t Prefix = Te.StrippedSize - kTeHeaderSize;
  std::vector<uint8_t> Virtual(Prefix, 0);
  Virtual.insert(Virtual.end(), File.begin(), File.end());
  PeImage Image(Virtual);
  Image.preferred_base_ = Te.ImageBase;
  Image.entry_rva_ = Te.AddressOfEntryPoint;
  Image.subsystem_ = Te.Subsystem;
  Image.file_start_rva_ = static_cast<uint32_t>(Prefix);
  Image.relocation_rva_ = Te.DataDirectory[kTeDirectoryBaseRelocation].VirtualAddress;
  Image.relocation_size_ = Te.DataDirectory[kTeDirectoryBaseRelocation].Size;
  Image.size_of_headers_ = static_cast<uint32_t>(Te.StrippedSize + Te.NumberOfSections * sizeof(PeSectionHeader));
  // The section table bounds the image until it is read.
  Image.size_of_image_ = UINT32_MAX;
  if (!Image.ReadSectionTable(Te.StrippedSize, Te.NumberOfSections, Error)) return std::nullopt;
  uint64_t End = Image.size_of_headers_;
  uint32_t Alignment = kMaxTeAlignment;
  for (const auto& Section : Image.sections_) {
    End = std::max(End, uint64_t{Section.Rva} + Section.VirtualSize);
    while (Alignment > 1 && Section.Rva % Alignment != 0) Alignment /= 2;
  }
  if (End > kMaxImageSize) {
    Error = StringPrintf("sections reach RVA 0x%llX, beyond the 16 MiB an image may span",
                         static_cast<unsigned long long>(End));
    return std::nullopt;
  }
  Image.section_alignment_ = Alignment;
  Image.size_of_image_ = static_cast<uint32_t>((End + Alignment - 1) / Alignment * Alignment);
  if (Image.relocation_size_ > Image.size_of_image_ ||
      Image.relocation_rva_ > Image.size_of_image_ - Image.relocation_size_) {
    Error = StringPrintf("base relocations (RVA 0x%X, %u bytes) lie outside the image", Image.relocation_rva_,
                         Image.relocation_size_);
    return std::nullopt;
  }
  if (!Image.IsCodeRva(Image.entry_rva_)) {
    Error = StringPrintf("the entry point (RVA 0x%X) is not inside a code section", Image.entry_rva_);
    return std::nullopt;
  }
  if (!CheckSubsystem(Image.subsystem_, Error) || !CheckNoWritableSection(Image.sections_, Error)) return std::nullopt;
  return Image;
}

}  // namespace peim::emu
