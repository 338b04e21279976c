// What makes an image one that runs in place from flash as a PEI module,
// beyond being well-formed: the EFI boot-service-driver subsystem, no writable
// section, and no absolute address in its data that a rebase would leave
// stale. Free functions over the loader's view of an image, so that every
// image format the emulator loads (PE32+, TE) applies the same rules.
#ifndef PEIM_EMU_IMAGE_RULES_H_
#define PEIM_EMU_IMAGE_RULES_H_

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "pe_loader.h"

namespace peim::emu {

constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
// No PEI module comes near this; a larger image is not one the emulator maps.
constexpr uint64_t kMaxImageSize = 16u << 20;

// A section name as a refusal shows it: any byte outside printable ASCII as
// \xHH, so that the message stays one line whatever the file holds.
std::string ShownSectionName(const std::string& Name);

// The subsystem must be EFI boot service driver.
bool CheckSubsystem(uint16_t Subsystem, std::string& Error);

// The section alignment must be a power of two that every section's RVA
// keeps: the packer places the image on it and the loader maps by it.
bool CheckSectionAlignment(uint32_t Alignment, const std::vector<PeSection>& Sections, std::string& Error);

// No section may be writable: the image executes from flash.
bool CheckNoWritableSection(const std::vector<PeSection>& Sections, std::string& Error);

// Memory: the image laid out at PreferredBase, before relocation. Every
// 8-byte-aligned field of a non-code section whose value lies inside
// [PreferredBase, PreferredBase + Memory.size()) must be the target of a DIR64
// base relocation (Dir64Rvas), or a rebase would leave it pointing at the old
// address.
bool CheckAddressesRelocated(std::span<const uint8_t> Memory, uint64_t PreferredBase,
                             const std::vector<PeSection>& Sections, const std::unordered_set<uint32_t>& Dir64Rvas,
                             std::string& Error);

// Every rule an image must meet to run in place as a PEI module, as the
// emulator's loader applies them: File (PE32+ or TE) parses as the loader
// parses it (headers, sizes, sections, entry point, no imports, subsystem, no
// writable section) and lays out at its preferred base with every address in
// its data relocated. The packer packs only what passes, so that fwpack and
// the emulator accept and refuse the same images. False with Error one line.
bool CheckModuleImage(std::span<const uint8_t> File, std::string& Error);

}  // namespace peim::emu

#endif  // PEIM_EMU_IMAGE_RULES_H_
