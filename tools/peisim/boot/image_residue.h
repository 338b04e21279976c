// Exact seed residue of the firmware image: a boot run twice from the same
// CMOS bank, on the same guest addresses and from the same stack depth, once
// with the scenario's seed material s and once with ~s, so that every seed
// byte differs. Every byte of the image's stack, the HOB memory outside the
// seed HOB and the CMOS bank that differs between the two, call by call, is
// residue.
#ifndef PEIM_TOOLS_PEISIM_IMAGE_RESIDUE_H_
#define PEIM_TOOLS_PEISIM_IMAGE_RESIDUE_H_

#include "tools/peisim/boot/image_runner.h"
#include "tools/peisim/reports/boot_report.h"
#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

// The boot with seed s, each image call's record carrying its residue.
BootRecord RunImageBoot(const Scenario& Setup, const TraceBank& CmosIn, int Number, ImageRunner& Image);

// Setup with the complemented seed material.
Scenario WithComplementedSeed(const Scenario& Setup);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_IMAGE_RESIDUE_H_
