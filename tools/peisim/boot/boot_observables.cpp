/*
 * Turns the records of one boot into lists of text lines, one list per kind of observation, and
 * judges two boots by comparing those lists. The comparison works on the same lines that it
 * prints, so whatever a line leaves out cannot count as a difference there. DifferencesFromHost
 * first asks whether the host boot met a missing MSR, and then compares either prefixes or whole
 * lists. HOB memory is compared as bytes instead. ImageFindings needs no host boot: it checks the
 * measurements of each image call against their limits. Nothing here changes a record or keeps
 * state between calls.
 */
#include "tools/peisim/boot/boot_observables.h"

#include "sim/seed_residue.h"
#include "sim/sim_text.h"
#include "tools/peisim/boot/boot_runner.h"
#include "tools/peisim/common/escapes.h"

namespace peim::peisim {
namespace {

std::string Text(EFI_STATUS Status) { return sim::FormatStatus(Status); }

// Keeps the order of the records and gives one line for each, so two lists also differ when the
// same events came in another order or number.
template <typename T, typename F>
std::vector<std::string> Lines(const std::vector<T>& Items, F Line) {
  std::vector<std::string> Out;
  for (const auto& Item : Items) Out.push_back(Line(Item));
  return Out;
}

// "What: host [a, b], image [a, c]" for two lists that differ.
std::string Difference(const char* What, const std::vector<std::string>& Host, const std::vector<std::string>& Image) {
  auto Join = [](const std::vector<std::string>& Lines) {
    std::string Out = "[";
    for (size_t I = 0; I < Lines.size(); ++I) Out += (I ? ", " : "") + Lines[I];
    return Out + "]";
  };
  return std::string(What) + ": host " + Join(Host) + ", image " + Join(Image);
}

}  // namespace

// Takes the kind alone and drops the fault's detail, so faults that differ just in detail compare
// as equal.
std::vector<std::string> FaultKinds(const BootRecord& Boot) {
  std::vector<std::string> Kinds;
  for (const auto& Fault : Boot.Faults) Kinds.push_back(Fault.Kind);
  return Kinds;
}

// An MSR missing from the platform is recorded with the value 0, so a read of index 0x10 that
// faulted gives "0x10 #GP 0x0".
std::vector<std::string> MsrLines(const BootRecord& Boot) {
  return Lines(Boot.MsrReads, [](const MsrReadRecord& R) {
    return sim::StringPrintf("0x%X %s 0x%llX", R.Index, R.Present ? "present" : "#GP",
                             static_cast<unsigned long long>(R.Value));
  });
}

// The sizes are the buffer size passed in and the size handed back, as "4->1". The state of the
// buffer is part of the line, so a boot that zeroed it and one that did not differ here.
std::vector<std::string> VariableLines(const BootRecord& Boot) {
  return Lines(Boot.VariableReads, [](const VariableReadRecord& R) {
    return R.Name + " " + sim::FormatGuid(R.Guid) + " " + std::to_string(R.SizeIn) + "->" + std::to_string(R.SizeOut) +
           " " + Text(R.Status) + (R.BufferZeroed ? " zeroed buffer" : " buffer not zeroed");
  });
}

std::vector<std::string> PcdLines(const BootRecord& Boot) {
  return Lines(Boot.PcdAccesses, [](const PcdRecord& R) {
    return std::string(R.IsSet ? "set " : "get ") + std::to_string(R.Token) + " " + std::to_string(R.Value) + " " +
           Text(R.Status);
  });
}

std::vector<std::string> NotifyLines(const BootRecord& Boot) {
  return Lines(Boot.Notifications, [](const NotifyRecord& R) {
    return R.Kind + " " + R.Registrant + " " + sim::FormatGuid(R.Guid) + " " + std::to_string(R.Flags) + " " +
           Text(R.Status);
  });
}

std::vector<std::string> ModuleLines(const BootRecord& Boot) {
  return Lines(Boot.Modules, [](const ModuleRecord& R) { return R.Name + " " + Text(R.Status); });
}

// Addresses need not agree between two boots, so the this pointer and the buffers appear as 0 or 1
// (this=, same-buffer=) and not as pointers. Mismatches found by the engine come last, each after
// a semicolon.
std::vector<std::string> ExchangeLines(const BootRecord& Boot) {
  return Lines(Boot.SeedExchanges, [](const SeedExchangeRecord& R) {
    std::string Line =
        std::to_string(R.RequestBytes) + (R.RequestAccepted ? " accepted " : " refused ") + Text(R.Status) + " request";
    for (uint8_t Byte : R.Request) Line += sim::StringPrintf(" %02X", Byte);
    for (const auto& [Number, Value] : R.ScalarArguments)
      Line += sim::StringPrintf(" arg%d=0x%llX", Number, static_cast<unsigned long long>(Value));
    Line += sim::StringPrintf(" this=%d same-buffer=%d count %u->%u", R.ThisIsThePpi, R.ResponseIsRequestBuffer,
                              R.ResponseLengthIn, R.ResponseLengthOut);
    for (const auto& Mismatch : R.Mismatches) Line += "; " + Mismatch;
    return Line;
  });
}

std::vector<std::string> HobLines(const BootRecord& Boot) {
  std::vector<std::string> Out = Lines(Boot.Hobs, [](const HobRecord& R) {
    std::string Line = sim::StringPrintf("0x%zX type 0x%04X length %u", R.Offset, R.Type, R.Length);
    // The runner fills Name and Data for GUID HOBs alone. Other HOBs show offset, type and length
    // here, and their contents are left to the comparison of the HOB memory.
    if (R.IsGuidHob) Line += " " + sim::FormatGuid(R.Name) + " data";
    for (uint8_t Byte : R.Data) Line += sim::StringPrintf(" %02X", Byte);
    return Line;
  });
  // A walk that failed adds its error as a last line, so a broken list does not compare equal to a
  // sound one with the same HOBs.
  if (!Boot.HobWalkError.empty()) Out.push_back("walk: " + Boot.HobWalkError);
  return Out;
}

std::vector<std::string> MessageLines(const BootRecord& Boot, bool OursOnly) {
  std::vector<std::string> Out;
  for (const MessageRecord& M : Boot.Messages) {
    // Skips a message when its side is not the one asked for. The calls with false and true thus
    // split the messages between them, each message landing in exactly one of the two lists.
    if (OursOnly != (M.Source == kModuleName || M.Source == kNotifySource)) continue;
    Out.push_back(M.Source + sim::StringPrintf(" 0x%llX \"", static_cast<unsigned long long>(M.Level)) +
                  Visible(M.Text) + "\"");
  }
  return Out;
}

std::vector<std::string> HobMemoryLines(const BootRecord& Boot) {
  const std::vector<uint8_t> Bytes = sim::ComparableHobMemory(Boot.HobMemory, Boot.HobMemoryAddress).Bytes;
  std::vector<std::string> Out;
  constexpr size_t kRow = 32;
  for (size_t Row = 0; Row < Bytes.size(); Row += kRow) {
    std::string Line = sim::StringPrintf("0x%04zX", Row);
    // The last row may be short: 40 bytes give a full row at 0x0000 and one of 8 bytes at 0x0020.
    for (size_t I = Row; I < std::min(Row + kRow, Bytes.size()); ++I) Line += sim::StringPrintf(" %02X", Bytes[I]);
    Out.push_back(std::move(Line));
  }
  return Out;
}

std::vector<std::string> PortLines(const BootRecord& Boot) {
  return Lines(Boot.PortLog, [](const sim::PortAccess& A) {
    return sim::StringPrintf("%s 0x%02X 0x%02X", A.Direction == sim::PortDirection::In ? "in " : "out", A.Port,
                             A.Value);
  });
}

// Leaving out zero bytes loses nothing in a comparison: each line carries its index, so a byte
// that is zero in just one boot shows as a line missing from that boot.
std::vector<std::string> CmosLines(const BootRecord& Boot) {
  std::vector<std::string> Out;
  for (size_t I = 0; I < Boot.CmosAfter.size(); ++I) {
    if (Boot.CmosAfter[I] != 0) Out.push_back(sim::StringPrintf("0x%02zX = 0x%02X", I, Boot.CmosAfter[I]));
  }
  return Out;
}

// Meant for the host's record: the image's boot reports the same event under another kind,
// "emu-msr-gp".
bool HostReadMissingMsr(const BootRecord& Host) {
  const auto Kinds = FaultKinds(Host);
  return std::find(Kinds.begin(), Kinds.end(), "msr-gp") != Kinds.end();
}

std::vector<std::string> DifferencesFromHost(const BootRecord& Host, const BootRecord& Image) {
  std::vector<std::string> Out;
  auto Same = [&](const char* What, const std::vector<std::string>& H, const std::vector<std::string>& E) {
    if (H != E) Out.push_back(Difference(What, H, E));
  };
  // The image's list must be the start of the host's. For a host list [a, b, c], the image may
  // have [], [a] or [a, b], but not [b] or a fourth entry.
  auto Prefix = [&](const char* What, const std::vector<std::string>& H, const std::vector<std::string>& E) {
    if (!IsPrefix(E, H)) Out.push_back(Difference(What, H, E));
  };
  // The image stops partway through here, so final state such as HOBs, CMOS and notifications is
  // not compared: it would differ without telling anything. The fault lists cannot be equal
  // either, as the two kinds have different names, so the image's kind is looked for instead.
  if (HostReadMissingMsr(Host)) {
    const auto Faults = FaultKinds(Image);
    if (std::find(Faults.begin(), Faults.end(), "emu-msr-gp") == Faults.end())
      Out.push_back(Difference("faults (the image must stop at the missing MSR)", FaultKinds(Host), Faults));
    // Equal and not a prefix: the read that faults is the last one the image makes, so the host
    // must have read no further MSR after it.
    Same("MSR reads", MsrLines(Host), MsrLines(Image));
    Prefix("variable reads (a prefix)", VariableLines(Host), VariableLines(Image));
    Prefix("PCD accesses (a prefix)", PcdLines(Host), PcdLines(Image));
    Prefix("port accesses (a prefix)", PortLines(Host), PortLines(Image));
    // The other modules still run after the module has stopped, so their messages must agree in
    // full.
    Same("other modules' messages", MessageLines(Host), MessageLines(Image));
    Prefix("the module's messages (a prefix)", MessageLines(Host, true), MessageLines(Image, true));
    return Out;
  }
  Same("faults", FaultKinds(Host), FaultKinds(Image));
  if (Host.PcdFinal != Image.PcdFinal) Out.push_back("final PCD value");
  Same("PCD accesses", PcdLines(Host), PcdLines(Image));
  Same("notifications", NotifyLines(Host), NotifyLines(Image));
  Same("modules", ModuleLines(Host), ModuleLines(Image));
  Same("seed exchanges", ExchangeLines(Host), ExchangeLines(Image));
  Same("HOBs", HobLines(Host), HobLines(Image));
  // The HOB memory byte by byte (as lines only where it differs: it is large).
  const std::vector<uint8_t> HostMemory = sim::ComparableHobMemory(Host.HobMemory, Host.HobMemoryAddress).Bytes;
  const std::vector<uint8_t> ImageMemory = sim::ComparableHobMemory(Image.HobMemory, Image.HobMemoryAddress).Bytes;
  if (HostMemory != ImageMemory) {
    // Both ends are passed because the sizes may differ. If one memory is the start of the other,
    // the offset reported is the shorter size: 64 equal bytes against 96 give 0x40.
    const auto At = std::mismatch(HostMemory.begin(), HostMemory.end(), ImageMemory.begin(), ImageMemory.end());
    Out.push_back(sim::StringPrintf("HOB memory: %zu bytes on the host, %zu in the image, first difference at 0x%zX",
                                    HostMemory.size(), ImageMemory.size(),
                                    static_cast<size_t>(At.first - HostMemory.begin())));
  }
  Same("CMOS bank", CmosLines(Host), CmosLines(Image));
  Same("port accesses", PortLines(Host), PortLines(Image));
  Same("other modules' messages", MessageLines(Host), MessageLines(Image));
  Same("the module's messages", MessageLines(Host, true), MessageLines(Image, true));
  Same("MSR reads", MsrLines(Host), MsrLines(Image));
  Same("variable reads", VariableLines(Host), VariableLines(Image));
  // Checked on the image alone, since the comparison above passes when both boots left a buffer
  // unzeroed.
  for (const auto& Read : Image.VariableReads) {
    if (!Read.BufferZeroed) Out.push_back("variable " + Read.Name + ": the image's buffer was not zeroed first");
  }
  return Out;
}

std::vector<std::string> ImageFindings(const BootRecord& Image) {
  std::vector<std::string> Out;
  // The image figures are present when a runner's End stored them. Without them there is nothing
  // to measure, and that is itself the finding.
  if (!Image.Image) return {"the boot did not run the image"};
  for (const auto& Call : Image.Image->Calls) {
    const std::string What = Call.What + ": ";
    // The residue comes from the two runs that RunImageBoot compares. A record taken straight from
    // RunBoot has no such comparison behind it.
    if (Call.ResidueBytes != 0) Out.push_back(What + "seed residue " + Call.Residue);
    // A call that uses exactly the budget passes.
    if (Call.PeakStack > Image.Image->StackBudget)
      Out.push_back(What + sim::StringPrintf("stack %zu bytes, over the budget of %zu (deepest at RVA 0x%llX)",
                                             Call.PeakStack, Image.Image->StackBudget,
                                             static_cast<unsigned long long>(Call.DeepestRva)));
    // Compares the depth to which the stack was found written with the depth the stack pointer
    // reached: 520 against 512 is reported, equal depths are not.
    if (Call.PaintedStack > Call.StackPointerDepth)
      Out.push_back(What + "written below the stack pointer: " + Call.StackDisagreement);
  }
  return Out;
}

}  // namespace peim::peisim
