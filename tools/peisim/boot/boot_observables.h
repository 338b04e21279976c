// What the platform observed in one boot, as comparable text lines (one per
// record, so that a difference reads as a diff), and the comparison of a boot
// of the firmware image with the host build's boot of the same platform state.
// Shared by the differential tests and the fuzz target that runs the image.
#ifndef PEIM_TOOLS_PEISIM_BOOT_OBSERVABLES_H_
#define PEIM_TOOLS_PEISIM_BOOT_OBSERVABLES_H_

#include <algorithm>
#include <string>
#include <vector>

#include "tools/peisim/reports/boot_report.h"

namespace peim::peisim {

std::vector<std::string> FaultKinds(const BootRecord& Boot);
std::vector<std::string> MsrLines(const BootRecord& Boot);
std::vector<std::string> VariableLines(const BootRecord& Boot);
std::vector<std::string> PcdLines(const BootRecord& Boot);
std::vector<std::string> NotifyLines(const BootRecord& Boot);
std::vector<std::string> ModuleLines(const BootRecord& Boot);
std::vector<std::string> ExchangeLines(const BootRecord& Boot);
std::vector<std::string> HobLines(const BootRecord& Boot);
// The messages of the other modules, or (OursOnly) of the module and its notify.
std::vector<std::string> MessageLines(const BootRecord& Boot, bool OursOnly = false);
// The HOB memory byte by byte, 32 to a line; the handoff HOB's five memory
// addresses (EfiMemoryTop to EfiEndOfHobList) as offsets into the memory.
std::vector<std::string> HobMemoryLines(const BootRecord& Boot);
std::vector<std::string> PortLines(const BootRecord& Boot);
// The CMOS bank after the boot, its non-zero bytes.
std::vector<std::string> CmosLines(const BootRecord& Boot);

template <typename T>
bool IsPrefix(const std::vector<T>& Prefix, const std::vector<T>& Whole) {
  return Prefix.size() <= Whole.size() && std::equal(Prefix.begin(), Prefix.end(), Whole.begin());
}

// Whether the host build's boot read an MSR that raised #GP: the host build
// goes on with 0, the processor does not, so the image's boot then stops at
// its RDMSR having done a prefix of the host's work.
bool HostReadMissingMsr(const BootRecord& Host);

// Every way in which Image, the firmware image's boot, differs from Host, the
// host build's boot of the same platform state, as one line each naming what
// differs (empty: the platform observed the same). Covers faults, the PCD,
// notifications, modules, seed exchanges, HOBs and the HOB memory, the CMOS
// bank, every port access, every message, MSR and variable reads, and that
// every variable buffer the image offered was zeroed first.
std::vector<std::string> DifferencesFromHost(const BootRecord& Host, const BootRecord& Image);

// The findings of an image boot made with its residue run (RunImageBoot), one
// line each: seed residue, a stack deeper than the budget, bytes written below
// the stack pointer.
std::vector<std::string> ImageFindings(const BootRecord& Image);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BOOT_OBSERVABLES_H_
