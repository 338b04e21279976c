// When capture refuses: a missing or unusable source is one line, exit 2 and
// nothing written, unless --partial, which writes the rest and names what is
// missing in the scenario's header. A real device also needs root and an
// x86-64 machine, and /dev/port an unlocked kernel.
#include <gmock/gmock.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "fake_machine.h"
#include "tools/peisim/commands/capture_command.h"
#include "tools/peisim/common/input_error.h"
#include "tools/peisim/scenarios/scenario_reader.h"

namespace capture_test {
namespace {

using peim::peisim::CaptureOptions;
using peim::peisim::CaptureSources;
using peim::peisim::InputError;
using ::testing::HasSubstr;
using ::testing::Not;

// One table of broken sources drives both the refusal test and the partial test. Each case damages
// a World, made of fake files and a fake host, and RunCapture then works from options copied out
// of it. Breaks delete files and change host answers, so the two table tests rebuild the World
// before each case. The port counters live in the fixture and keep growing across those rebuilds,
// so checks compare them with an earlier snapshot.
struct World {
  FakeHost Host;
  CaptureSources Sources;
};

// Missing is more than message text: the partial test compares it with the exact part names to
// decide which sections of the scenario must be empty.
struct Case {
  const char* Name;
  std::function<void(World&)> Break;
  const char* Missing;  // part named in the message
  const char* Reason;
};

// remove_all takes folders as well as files and accepts a path that is already gone, which matters
// when several cases are applied to one World.
void Remove(const std::filesystem::path& Path) { std::filesystem::remove_all(Path); }

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      // A path of the user's own is named as missing, without the kernel hint
      // that /dev/cpu/0/msr gets ("load the msr module").
      {"msr device path missing", [](World& W) { Remove(W.Sources.MsrDevice); }, "MSRs", "msr: no such file or device"},
      {"an empty file as the msr device", [](World& W) { std::ofstream(W.Sources.MsrDevice, std::ios::trunc); }, "MSRs",
       "an empty file, not an MSR device"},
      {"msr device as a user",
       [](World& W) {
         // Only the host's answer about the path changes; the file on disk stays as it was.
         W.Host.Kinds[W.Sources.MsrDevice] = PathKind::CharacterDevice;
         // The port path is not marked as a device here, so a partial capture must still write
         // cmos.bin although the host is not root.
         W.Host.Root = false;
       },
       "MSRs", "msr needs root"},
      {"port device as a user",
       [](World& W) {
         W.Host.Kinds[W.Sources.PortDevice] = PathKind::CharacterDevice;
         W.Host.Root = false;
       },
       "CMOS", "port needs root"},
      {"not x86-64",
       [](World& W) {
         W.Host.Kinds[W.Sources.MsrDevice] = PathKind::CharacterDevice;
         W.Host.MachineName = "aarch64";
       },
       "MSRs", "not an x86-64 machine (aarch64)"},
      {"not x86-64, no msr device",
       [](World& W) {
         // With the file gone too, the expected reason is still the machine type, which tells the
         // user more than a missing path would.
         Remove(W.Sources.MsrDevice);
         W.Host.MachineName = "aarch64";
       },
       "MSRs", "not an x86-64 machine (aarch64)"},
      {"not x86-64, a port device",
       [](World& W) {
         W.Host.Kinds[W.Sources.PortDevice] = PathKind::CharacterDevice;
         W.Host.MachineName = "aarch64";
       },
       "CMOS", "not an x86-64 machine (aarch64)"},
      {"efivarfs not mounted", [](World& W) { W.Host.Kinds[W.Sources.Efivars] = PathKind::KernelFolder; }, "variables",
       "efivarfs is not mounted on"},
      {"no efivars folder", [](World& W) { Remove(W.Sources.Efivars); }, "variables", "efivarfs is not mounted"},
      {"no port device",
       [](World& W) {
         // The file and the host's port object are both taken away, so neither can stand in for
         // the device.
         Remove(W.Sources.PortDevice);
         W.Host.Ports = nullptr;
       },
       "CMOS", "port: no such file or device"},
      {"kernel lockdown",
       [](World& W) {
         W.Host.Kinds[W.Sources.PortDevice] = PathKind::CharacterDevice;
         W.Host.Lockdown = true;
       },
       "CMOS", "is locked down"},
      {"port open refused to root",
       [](World& W) {
         W.Host.Kinds[W.Sources.PortDevice] = PathKind::CharacterDevice;
         // Lockdown is left unset: the EPERM from the open must lead to the same reason by itself.
         W.Host.PortOpenError = EPERM;
       },
       "CMOS", "is locked down"},
      {"no rtc", [](World& W) { Remove(W.Sources.Rtc); }, "clock", "no RTC driver"},
  };
  return kCases;
}

class CaptureRefusal : public ::testing::Test {
 protected:
  void SetUp() override { W = Fresh(); }
  // The fake machine's files, whole again, and a host that can read them all.
  World Fresh() {
    World New;
    New.Sources = FakeMachineFiles().Write(Dir.Path());
    // This points at the fixture's member, not at anything inside New, so the pointer stays valid
    // when the World is returned and assigned to W.
    New.Host.Ports = &Ports;
    return New;
  }
  // The sources are copied from W at the time of the call, so a test that replaces W must do so
  // before asking for options.
  CaptureOptions Options(bool Partial) const {
    CaptureOptions O;
    O.OutDir = (Dir / "out").string();
    O.Sources = W.Sources;
    O.Partial = Partial;
    return O;
  }

  peisim_test::ScratchDir Dir;
  // Declared before W, so it outlives the host that points to it.
  FakeCmosPorts Ports{HungBootBank()};
  World W;
};

TEST_F(CaptureRefusal, AMissingSourceIsOneLineAndNothingWritten) {
  for (const auto& C : Cases()) {
    SCOPED_TRACE(C.Name);
    W = Fresh();
    C.Break(W);
    // Ports is shared by the whole loop, so the check needs the total before this case, not zero.
    size_t Accesses = Ports.Reads() + Ports.Writes();
    std::string Out;
    try {
      peim::peisim::RunCapture(Options(false), W.Host, Out);
      ADD_FAILURE() << "captured";
    } catch (const InputError& Error) {
      std::string Message = Error.what();
      EXPECT_THAT(Message, HasSubstr(std::string(C.Missing) + ": "));
      EXPECT_THAT(Message, HasSubstr(C.Reason));
      EXPECT_THAT(Message, HasSubstr("--partial"));
      // RunCapture's message carries no newline of its own, which keeps the report to one line.
      EXPECT_THAT(Message, Not(HasSubstr("\n")));
    }
    EXPECT_EQ(Out, "");
    EXPECT_FALSE(std::filesystem::exists(Dir / "out"));
    EXPECT_EQ(Ports.Reads() + Ports.Writes(), Accesses) << "a refused capture touched the ports";
  }
}

TEST_F(CaptureRefusal, PartialWritesTheRestAndNamesWhatIsMissing) {
  for (const auto& C : Cases()) {
    SCOPED_TRACE(C.Name);
    W = Fresh();
    C.Break(W);
    std::string Out;
    peim::peisim::RunCapture(Options(true), W.Host, Out);
    EXPECT_THAT(Out, HasSubstr(std::string("missing              ") + C.Missing + ": "));
    std::string Text = peisim_test::ReadText(Dir / "out" / "scenario.toml");
    EXPECT_THAT(Text, HasSubstr("# Missing sources (captured with --partial"));
    EXPECT_THAT(Text, HasSubstr(std::string("#   ") + C.Missing + ": "));
    EXPECT_THAT(Text, HasSubstr(C.Reason));
    // Reading the file back shows that a scenario with a part left out is still valid input for
    // the reader.
    auto Setup = peim::peisim::ReadScenarioFile(Dir / "out" / "scenario.toml");
    bool CmosMissing = std::string(C.Missing) == "CMOS";
    EXPECT_EQ(std::filesystem::exists(Dir / "out" / "cmos.bin"), !CmosMissing);
    // Index 0x98 lies in the captured upper half (0x80 to 0xFF) and stands for the whole bank.
    EXPECT_EQ(Setup.Cmos[0x98].has_value(), !CmosMissing);
    // The comparison works both ways: the section must be empty when its source is missing and
    // filled when another source is. A clock case therefore expects MSRs, variables and CMOS to be
    // present.
    EXPECT_EQ(Setup.Msrs.empty(), std::string(C.Missing) == "MSRs");
    EXPECT_EQ(Setup.Variables.empty(), std::string(C.Missing) == "variables");
    // The next case captures into the same folder, and an existing capture there would be refused.
    Remove(Dir / "out");
  }
}

TEST_F(CaptureRefusal, RealDevicesAsRootOnX86AreUsed) {
  W.Host.Kinds[W.Sources.MsrDevice] = PathKind::CharacterDevice;
  W.Host.Kinds[W.Sources.PortDevice] = PathKind::CharacterDevice;
  W.Host.Kinds[W.Sources.Efivars] = PathKind::Efivarfs;
  std::string Out;
  peim::peisim::RunCapture(Options(false), W.Host, Out);
  EXPECT_THAT(Out, HasSubstr("missing              none"));
  // One data read for each index from 0x80 to 0xFF makes 128.
  EXPECT_EQ(Ports.Reads(), 128u);
}

TEST_F(CaptureRefusal, NothingCapturedIsRefusedEvenWithPartial) {
  // The breaks pile up on one World with no rebuild between them. The cases left after skipping
  // the "as a user" ones still cover MSRs, CMOS, variables and clock, so no part remains to
  // capture.
  for (const auto& C : Cases()) {
    if (std::string(C.Name).find("as a user") == std::string::npos) C.Break(W);
  }
  std::string Out;
  try {
    peim::peisim::RunCapture(Options(true), W.Host, Out);
    ADD_FAILURE() << "captured";
  } catch (const InputError& Error) {
    EXPECT_THAT(Error.what(), HasSubstr("nothing could be captured"));
  }
  EXPECT_FALSE(std::filesystem::exists(Dir / "out"));
}

TEST_F(CaptureRefusal, AnEarlierCaptureIsNeverOverwritten) {
  std::string Out;
  peim::peisim::RunCapture(Options(false), W.Host, Out);
  std::string Scenario = peisim_test::ReadText(Dir / "out" / "scenario.toml");
  std::string Bank = peisim_test::ReadText(Dir / "out" / "cmos.bin");
  size_t Reads = Ports.Reads();
  // The sources are intact, so the output of the first capture is the only ground for this
  // refusal.
  EXPECT_THROW(peim::peisim::RunCapture(Options(false), W.Host, Out), InputError);
  EXPECT_EQ(Ports.Reads(), Reads);  // refused before touching the devices
  EXPECT_EQ(peisim_test::ReadText(Dir / "out" / "scenario.toml"), Scenario);
  EXPECT_EQ(peisim_test::ReadText(Dir / "out" / "cmos.bin"), Bank);

  CaptureOptions Nested = Options(false);
  // Only the last folder of the output path may be new; a missing parent is refused, not created.
  Nested.OutDir = (Dir / "no-such-folder" / "out").string();
  EXPECT_THROW(peim::peisim::RunCapture(Nested, W.Host, Out), InputError);
}

}  // namespace
}  // namespace capture_test
