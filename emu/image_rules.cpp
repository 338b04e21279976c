/*
 * Holds the rules that decide whether an image can run in place from flash. Each check returns
 * true, or stops at the first violation and returns false with a message in Error.
 * CheckModuleImage reaches its verdict by parsing the file and loading it into a scratch buffer,
 * so its answer is that of PeImage.
 */
#include "image_rules.h"

#include <cstring>
#include <optional>
#include <vector>

#include "sim/sim_text.h"

namespace peim::emu {

using sim::StringPrintf;

constexpr uint32_t kAddressFieldAlignment = sizeof(uint64_t);

std::string ShownSectionName(const std::string& Name) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kLastPrintable = 0x7E;
  std::string Out;
  for (char C : Name) {
    // Without the cast, a byte such as 0xE9 would be negative where char is signed and would print
    // as \xFFFFFFE9 instead of \xE9.
    const auto Byte = static_cast<unsigned char>(C);
    Out += Byte >= kFirstPrintable && Byte <= kLastPrintable ? std::string(1, C) : StringPrintf("\\x%02X", Byte);
  }
  return Out;
}

bool CheckSubsystem(uint16_t Subsystem, std::string& Error) {
  if (Subsystem == kSubsystemEfiBootServiceDriver) return true;
  Error = StringPrintf("subsystem %u, expected %u (EFI boot service driver): not a PEI module image", Subsystem,
                       kSubsystemEfiBootServiceDriver);
  return false;
}

bool CheckSectionAlignment(uint32_t Alignment, const std::vector<PeSection>& Sections, std::string& Error) {
  // A power of two has one bit set, so 0x1000 & 0xFFF is 0 while 0x1800 & 0x17FF leaves 0x1000.
  // Zero needs its own test: it would pass the bit test and then be the divisor in the loop below.
  if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0) {
    Error = StringPrintf("section alignment %u is not a power of two", Alignment);
    return false;
  }
  for (const auto& Section : Sections) {
    if (Section.Rva % Alignment == 0) continue;
    Error = StringPrintf("section %s at RVA 0x%X is not on the image's section alignment 0x%X",
                         ShownSectionName(Section.Name).c_str(), Section.Rva, Alignment);
    return false;
  }
  return true;
}

bool CheckNoWritableSection(const std::vector<PeSection>& Sections, std::string& Error) {
  for (const auto& Section : Sections) {
    if (!Section.Writable()) continue;
    Error = StringPrintf("section %s (RVA 0x%X, 0x%X bytes) is writable: a PEI module runs from flash and has none",
                         ShownSectionName(Section.Name).c_str(), Section.Rva, Section.VirtualSize);
    return false;
  }
  return true;
}

bool CheckAddressesRelocated(std::span<const uint8_t> Memory, uint64_t PreferredBase,
                             const std::vector<PeSection>& Sections, const std::unordered_set<uint32_t>& Dir64Rvas,
                             std::string& Error) {
  for (const auto& Section : Sections) {
    if (Section.Executable()) continue;
    // Rounds up to the next multiple of 8, so a section at RVA 0x2004 is scanned from 0x2008.
    const uint32_t First = (Section.Rva + kAddressFieldAlignment - 1) / kAddressFieldAlignment * kAddressFieldAlignment;
    const uint64_t End = uint64_t{Section.Rva} + Section.VirtualSize;
    // The second bound keeps the read inside Memory when a section claims more bytes than the
    // layout holds.
    for (uint64_t Rva = First; Rva + sizeof(uint64_t) <= End && Rva + sizeof(uint64_t) <= Memory.size();
         Rva += kAddressFieldAlignment) {
      uint64_t Value = 0;
      std::memcpy(&Value, Memory.data() + Rva, sizeof(Value));
      // The first comparison must come before the subtraction, which would wrap for smaller
      // values. With base 0x140000000 and 0x3000 bytes of Memory, 0x140002FFF counts as an image
      // address and 0x140003000 does not.
      if (Value < PreferredBase || Value - PreferredBase >= Memory.size()) continue;
      if (Dir64Rvas.count(static_cast<uint32_t>(Rva)) != 0) continue;
      Error = StringPrintf(
          "%s+0x%llX (RVA 0x%llX) holds the image address 0x%llX without a base relocation: a rebased image would "
          "still point at the old address",
          ShownSectionName(Section.Name).c_str(), static_cast<unsigned long long>(Rva - Section.Rva),
          static_cast<unsigned long long>(Rva), static_cast<unsigned long long>(Value));
      return false;
    }
  }
  return true;
}

bool CheckModuleImage(std::span<const uint8_t> File, std::string& Error) {
  const std::optional<PeImage> Image =
      PeImage::IsTeImage(File) ? PeImage::ParseTe(File, Error) : PeImage::Parse(File, Error);
  if (!Image) return false;
  // The buffer is discarded on return; only whether the load succeeds matters.
  std::vector<uint8_t> Memory(Image->SizeOfImage());
  return Image->Load(Image->PreferredBase(), Memory, Error).has_value();
}

}  // namespace peim::emu
