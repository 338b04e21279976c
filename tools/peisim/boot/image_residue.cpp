#include "tools/peisim/boot/image_residue.h"

#include <algorithm>

#include "sim/csme.h"
#include "tools/peisim/boot/boot_runner.h"

namespace peim::peisim {

Scenario WithComplementedSeed(const Scenario& Setup) {
  Scenario Out = Setup;
  std::transform(Setup.Csme.Seed.begin(), Setup.Csme.Seed.end(), Out.Csme.Seed.begin(),
                 [](uint8_t Byte) { return static_cast<uint8_t>(~Byte); });
  // The response bits the module does not examine vary too: a byte of the
  // answer left behind shows even where it is no seed material.
  Out.Csme.UncheckedHeaderBits =
      ~Setup.Csme.UncheckedHeaderBits.value_or(sim::kCsmeUncheckedHeaderBits) & sim::kCsmeUncheckedHeaderMask;
  return Out;
}

BootRecord RunImageBoot(const Scenario& Setup, const TraceBank& CmosIn, int Number, ImageRunner& Image) {
  Image.SetKeepMemory(true);
  BootRecord WithSeed = RunBoot(Setup, CmosIn, Number, &Image);
  const BootRecord WithComplement = RunBoot(WithComplementedSeed(Setup), CmosIn, Number, &Image);
  Image.SetKeepMemory(false);
  if (!WithSeed.Image || !WithComplement.Image) return WithSeed;

  ImageRecord& Figures = *WithSeed.Image;
  const std::vector<ImageCallRecord>& Other = WithComplement.Image->Calls;
  Figures.ResidueBytes = 0;
  for (size_t I = 0; I < Figures.Calls.size(); ++I) {
    ImageCallRecord& Call = Figures.Calls[I];
    // A call the other run did not make, or made as another call, differs in full.
    const bool Paired = I < Other.size() && Other[I].What == Call.What;
    const std::vector<sim::ResidueByte> Residue =
        sim::FindSeedResidue(Call.MemoryAfter, Paired ? Other[I].MemoryAfter : std::vector<sim::ComparedMemory>{});
    Call.ResidueBytes = Residue.size();
    Call.Residue = sim::DescribeResidue(Residue);
    Figures.ResidueBytes += Residue.size();
    Call.MemoryAfter.clear();
  }
  return WithSeed;
}

}  // namespace peim::peisim
