// Loads a PE32+ image for the emulated machine: validates that it is an x64
// PE32+ PEI module image (EFI boot service driver, no imports, no writable
// section, every absolute address in its data relocated; image_rules.h), lays
// its headers and sections out at a chosen base, applies the DIR64 base
// relocations and reports the entry point and the access every page of the
// image needs (code read/execute, the rest read-only).
#ifndef PEIM_EMU_PE_LOADER_H_
#define PEIM_EMU_PE_LOADER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace peim::emu {

struct PeSection {
  std::string Name;
  uint32_t Rva = 0;
  uint32_t VirtualSize = 0;  // bytes in memory (raw bytes beyond it are dropped)
  uint32_t FileOffset = 0;
  uint32_t RawSize = 0;  // bytes copied from the file (at most VirtualSize)
  uint32_t Characteristics = 0;
  bool Executable() const;
  bool Writable() const;
};

// A range of whole pages of the image and the access the emulated CPU grants.
struct PeImagePages {
  uint32_t Rva = 0;
  uint32_t Size = 0;
  bool Execute = false;  // some code section shares these pages
};

class PeImage {
 public:
  // Validates the headers of File; on failure returns nullopt and sets Error
  // to one line saying what is wrong with the image.
  static std::optional<PeImage> Parse(std::span<const uint8_t> File, std::string& Error);

  uint64_t PreferredBase() const { return preferred_base_; }
  uint32_t SizeOfImage() const { return size_of_image_; }
  uint32_t SizeOfHeaders() const { return size_of_headers_; }
  uint32_t EntryRva() const { return entry_rva_; }
  uint16_t Subsystem() const { return subsystem_; }
  uint32_t SectionAlignment() const { return section_alignment_; }
  const std::vector<PeSection>& Sections() const { return sections_; }
  // The section holding Rva, or null (the headers belong to none).
  const PeSection* SectionAt(uint32_t Rva) const;
  bool IsCodeRva(uint32_t Rva) const;

  // Lays the image out in Memory (exactly SizeOfImage bytes, zeroed first) as
  // it runs at Base and applies the base relocations. Returns the number of
  // fixups applied; on failure (a bad relocation, or an image address in the
  // data that no relocation covers) nullopt and Error set.
  std::optional<size_t> Load(uint64_t Base, std::span<uint8_t> Memory, std::string& Error) const;

  // The image's pages, PageSize-aligned ranges covering SizeOfImage, in order.
  std::vector<PeImagePages> Pages(uint32_t PageSize) const;

 private:
  PeImage(std::span<const uint8_t> File) : file_(File.begin(), File.end()) {}
  bool ParseHeaders(std::string& Error);
  bool Relocate(uint64_t Base, std::span<uint8_t> Memory, size_t& Applied, std::string& Error) const;
  // The RVAs of every DIR64 fixup of the relocation directory in Memory.
  bool CollectRelocations(std::span<const uint8_t> Memory, std::vector<uint32_t>& Fixups, std::string& Error) const;

  std::vector<uint8_t> file_;
  uint64_t preferred_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t entry_rva_ = 0;
  uint16_t subsystem_ = 0;
  uint16_t characteristics_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t relocation_rva_ = 0;
  uint32_t relocation_size_ = 0;
  std::vector<PeSection> sections_;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_PE_LOADER_H_
