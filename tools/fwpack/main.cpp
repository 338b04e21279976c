// fwpack: the module's firmware file and volumes, ready for a flash image.
//   fwpack file IMAGE.efi -o OUT.ffs [--pe32] [--te-image OUT.te]
//   fwpack volume --fv-base ADDRESS -o OUT.fv [--ffs FILE.ffs]... [--blocks N]
//                 [--block-size BYTES] [--erase-polarity 0|1]
//   fwpack insert --fv IN.fv --ffs FILE.ffs --fv-base ADDRESS -o OUT.fv
//   fwpack info FILE [--base ADDRESS] [--json] [--html OUT]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emu/image_rules.h"
#include "file_safety/standard_streams.h"
#include "tools/cli/address_text.h"
#include "tools/cli/command_words.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/info_command.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/packer_files.h"
#include "tools/fwpack/pe_image.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"
#include "tools/fwpack/volume_reader.h"

namespace {

namespace fs = std::filesystem;

// Turns a command line into one of four commands: wrap an image into a firmware file, build a
// volume, insert a file into one, or describe a file. The three writing commands share one
// Arguments, while info has its own structure. Their handlers check output paths before reading
// inputs and build everything in memory before the first write, so a refusal up to then leaves the
// outputs untouched. Errors travel as exceptions to main, where UsageError becomes status 2 and
// other standard exceptions status 1, each printed on one line.
constexpr int kUsageStatus = 2;
constexpr int kRefusedStatus = 1;
// Room each file may need in front of it for a pad file: up to two alignments
// and a pad header.
constexpr size_t kPadAllowance = 2 * 128 + 24;
constexpr UINT64 kFourGiB = UINT64{1} << 32;

constexpr const char* kFilesAndStatus =
    "Files: an input is read only when it is a regular file (a FIFO, device or folder is refused, never waited on),\n"
    "at most 64 MiB. Every output is checked before any work: a symbolic link is written through to the file it\n"
    "names; only a regular file with no other hard link is replaced (a device, FIFO or folder is refused); an\n"
    "output that is one of the inputs or another output (same file, through any link) is refused. - names standard\n"
    "input or output (one of each at most; with -o - the tool's own lines go to standard error). An output is\n"
    "written to a temporary beside it and renamed over it, keeping the replaced file's mode; SIGINT, SIGTERM\n"
    "and SIGHUP remove the temporary. A volume may not reach past 4 GiB nor exceed 64 MiB.\n"
    "Exit status: 0 written; 1 refused (one line on stderr, no file written or changed); 2 a bad command line\n"
    "(one line on stderr).\n";

// A bad command line: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A volume header with its one-run block map and the map's zero entry.
constexpr size_t kMinHeaderLength = 72;

// Options of different commands are bound to the same fields, such as Output, Base and Files,
// which works because main requires exactly one subcommand. An empty TeImage means the option was
// not given. ErasePolarity is an int so that a value such as 2 reaches the check in MakeVolume.
struct Arguments {
  std::string Image, Output, TeImage, InputVolume, Base;
  std::vector<std::string> Files;
  bool Pe32 = false;
  size_t Blocks = 0;
  UINT32 BlockSize = fwpack::kDefaultBlockSize;
  int ErasePolarity = 1;
};

// Throws UsageError, so a bad address ends in status 2. The upper limit also keeps kFourGiB - Base
// in CheckVolumeSize from wrapping.
UINT64 ParseBase(const std::string& Text) {
  const std::optional<UINT64> Value = peim::cli::ParseAddress(Text);
  if (!Value) throw UsageError("--fv-base " + Text + ": not an address (decimal or 0x hexadecimal)");
  if (*Value >= kFourGiB) throw UsageError("--fv-base " + Text + ": not below 4 GiB, where flash is mapped");
  return *Value;
}

// Empty strings in Names stand for options not given and are left out, while entries of More are
// all kept. The order stays as passed, which MakeFile needs when it picks outputs by index.
std::vector<fs::path> Paths(std::initializer_list<const std::string*> Names,
                            const std::vector<std::string>& More = {}) {
  std::vector<fs::path> Out;
  for (const std::string* Name : Names) {
    if (!Name->empty()) Out.emplace_back(*Name);
  }
  for (const std::string& Name : More) Out.emplace_back(Name);
  return Out;
}

// A volume of Size bytes at Base fits under 4 GiB and within what the packer
// reads back; checked before any file is read or written.
void CheckVolumeSize(UINT64 Base, UINT64 Size, const std::string& Why) {
  if (Size > fwpack::kMaxInputSize)
    throw std::runtime_error("a volume of " + std::to_string(Size) + " bytes (" + Why + ") is larger than the " +
                             std::to_string(fwpack::kMaxInputSize) + " bytes of a flash part the packer handles");
  // Compares with the room left below 4 GiB instead of adding Base and Size. At base 0xFFF00000
  // there is room for 0x100000 bytes, and a volume of exactly that size passes.
  if (Size > kFourGiB - Base)
    throw std::runtime_error("a volume of " + fwpack::Hex(Size) + " bytes at " + fwpack::Hex(Base) + " (" + Why +
                             ") would reach past 4 GiB, the top of the flash mapping");
}

// Where the tool's own messages go: standard error while standard output
// carries a file (-o -).
std::FILE* MessagesFor(const std::vector<fs::path>& Outputs) {
  return fwpack::WritesStandardOutput(Outputs) ? stderr : stdout;
}

// Both forms of the image are checked and the firmware file is complete in memory before the first
// output is written.
void MakeFile(const Arguments& Args) {
  const std::vector<fs::path> Named = Paths({&Args.Output, &Args.TeImage});
  // The writes below count on the order of Named: index 0 is the firmware file, index 1 the TE
  // image, present only when --te-image was given.
  const std::vector<fs::path> Outputs = fwpack::CheckOutputs(Named, Paths({&Args.Image}));
  const fwpack::Bytes Pe = fwpack::ReadWholeFile(Args.Image);
  if (!fwpack::IsX64Pe32PlusImage(Pe)) throw std::runtime_error(Args.Image + " is not a PE32+ x64 image");
  std::string Refusal;
  // The emulator's own rules: the packer packs only an image that runs.
  if (!peim::emu::CheckModuleImage(Pe, Refusal)) throw std::runtime_error(Args.Image + ": " + Refusal);
  // Converted even with --pe32, since --te-image may ask for the TE image as well and the closing
  // message gives its size. An image that cannot become TE is therefore refused with --pe32 too.
  const fwpack::Bytes Te = fwpack::ConvertToTe(Pe);
  // The conversion produced new bytes, so the same rules are applied to them again.
  if (!peim::emu::CheckModuleImage(Te, Refusal)) throw std::runtime_error(Args.Image + ", as TE: " + Refusal);
  const fwpack::Bytes& Image = Args.Pe32 ? Pe : Te;
  const UINT8 SectionType = Args.Pe32 ? fwpack::EFI_SECTION_PE32 : fwpack::EFI_SECTION_TE;
  const fwpack::Bytes File = fwpack::BuildPeimFile(fwpack::kPeimFileGuid, SectionType, Image, fwpack::kPeimUiName);
  fwpack::WriteFileAtomically(Outputs[0], File);
  if (!Args.TeImage.empty()) fwpack::WriteFileAtomically(Outputs[1], Te);
  std::fprintf(MessagesFor(Named), "fwpack: PE32+ image %zu bytes, TE image %zu bytes, %s file %zu bytes\n", Pe.size(),
               Te.size(), Args.Pe32 ? "PE32" : "TE", File.size());
}

// The casts give %llX the type it expects, however UINT64 is defined.
void Report(std::FILE* Messages, const std::string& What, const fwpack::Placement& Where) {
  std::fprintf(Messages,
               "fwpack: %s at volume offset 0x%zX (pad file %zu bytes), image rebased to 0x%llX (%zu relocations)\n",
               What.c_str(), Where.FileOffset, Where.PadSize, static_cast<unsigned long long>(Where.ImageBase),
               Where.Relocations);
}

// The volume holding Files in Shape (a block count of 0: as few blocks as
// hold them, pad files included); Where receives each file's placement.
fwpack::Bytes BuildVolume(const std::vector<fwpack::Bytes>& Files, fwpack::VolumeShape Shape, UINT64 Base,
                          std::vector<fwpack::Placement>& Where) {
  // A block count from the caller is binding: a full volume is then an error, not a reason to
  // grow.
  const bool Fixed = Shape.Blocks != 0;
  if (!Fixed) {
    // From the fewest blocks the header and files can fit in, one more at a
    // time until the pad files fit too (they need at most a few blocks more).
    size_t Needed = kMinHeaderLength;
    for (const fwpack::Bytes& File : Files) Needed += fwpack::AlignUp(File.size(), fwpack::kFileAlignment);
    // Rounds up to whole blocks, with one as the minimum. For 4096-byte blocks and one 5000-byte
    // file, 72 + 5000 = 5072 bytes make two blocks. BlockSize must not be 0 here, which the
    // option's check in main ensures.
    Shape.Blocks = std::max<size_t>(1, (Needed + Shape.BlockSize - 1) / Shape.BlockSize);
  }
  for (size_t Tries = 0;; ++Tries) {
    try {
      // Each try starts from an empty volume and resets Where, so nothing of a failed attempt is
      // carried over.
      fwpack::Bytes Volume = fwpack::BuildFirmwareVolume({}, Shape);
      Where.assign(Files.size(), {});
      // Each file goes into the volume returned by the insertion before it, so later files are
      // placed with the earlier ones already there.
      for (size_t Index = 0; Index < Files.size(); ++Index)
        Volume = fwpack::InsertFile(Volume, Files[Index], Base, &Where[Index]);
      return Volume;
    } catch (const fwpack::VolumeError& Error) {
      // VolumeError also covers refusals that more blocks would not cure, so the start of the
      // message tells them apart. This text has to match what InsertFile throws; if the wording
      // changes there, the volume no longer grows.
      const bool Full = std::string_view(Error.what()).starts_with("the volume is full");
      // Tries starts at 0, so up to Files.size() + 2 blocks are added before the error is passed
      // on: three for a single file.
      if (Fixed || !Full || Tries > Files.size() + 1) throw;
      ++Shape.Blocks;
    }
  }
}

// The size is checked as more becomes known: from --blocks before a file is opened, from the file
// sizes before a volume is built, and from the finished volume before it is written. Without --ffs
// the result is an empty volume.
void MakeVolume(const Arguments& Args) {
  if (Args.ErasePolarity != 0 && Args.ErasePolarity != 1)
    throw UsageError("--erase-polarity " + std::to_string(Args.ErasePolarity) + ": is 0 or 1");
  const UINT64 Base = ParseBase(Args.Base);
  if (Args.Blocks != 0) {
    // Limiting Blocks by itself keeps the product below within 64 bits: at most 2^26 blocks times
    // a 32-bit block size stays under 2^58.
    if (Args.Blocks > fwpack::kMaxInputSize)
      throw std::runtime_error("--blocks " + std::to_string(Args.Blocks) + ": a volume larger than the " +
                               std::to_string(fwpack::kMaxInputSize) + " bytes of a flash part the packer handles");
    CheckVolumeSize(Base, UINT64{Args.Blocks} * Args.BlockSize, "--blocks " + std::to_string(Args.Blocks));
  }
  const std::vector<fs::path> Outputs = fwpack::CheckOutputs(Paths({&Args.Output}), Paths({}, Args.Files));
  std::FILE* Messages = MessagesFor(Paths({&Args.Output}));
  std::vector<fwpack::Bytes> Files;
  size_t Needed = 0;
  for (const std::string& Path : Args.Files) {
    Files.push_back(fwpack::ReadWholeFile(Path));
    // Each file is counted with 280 bytes for a possible pad file, so one of 1000 bytes adds 1280.
    Needed += Files.back().size() + kPadAllowance;
  }
  fwpack::VolumeShape Shape;
  Shape.BlockSize = Args.BlockSize;
  Shape.ErasePolarity = Args.ErasePolarity == 1;
  Shape.Blocks = Args.Blocks;
  // The files with room for their pad files: a volume of more than a flash
  // part is refused before one is built.
  if (Shape.Blocks == 0 && Needed > fwpack::kMaxInputSize) CheckVolumeSize(Base, Needed, "as the files need");
  std::vector<fwpack::Placement> Where;
  const fwpack::Bytes Volume = BuildVolume(Files, Shape, Base, Where);
  // Pad files and rounding to whole blocks have settled the real size only now, so a volume that
  // grew past the limits is stopped before the write.
  CheckVolumeSize(Base, Volume.size(), "as the files need");
  for (size_t Index = 0; Index < Files.size(); ++Index) Report(Messages, Args.Files[Index], Where[Index]);
  fwpack::WriteFileAtomically(Outputs[0], Volume);
  std::fprintf(Messages, "fwpack: volume %zu bytes for 0x%llX\n", Volume.size(), static_cast<unsigned long long>(Base));
}

// InsertFile returns a new volume, and the output is written only once that has succeeded.
// Files.front() relies on --ffs being a required option of this command.
void Insert(const Arguments& Args) {
  const UINT64 Base = ParseBase(Args.Base);
  const std::vector<fs::path> Outputs =
      fwpack::CheckOutputs(Paths({&Args.Output}), Paths({&Args.InputVolume}, Args.Files));
  const fwpack::Bytes Volume = fwpack::ReadWholeFile(Args.InputVolume);
  const fwpack::Bytes File = fwpack::ReadWholeFile(Args.Files.front());
  fwpack::Placement Where;
  const fwpack::Bytes Out = fwpack::InsertFile(Volume, File, Base, &Where);
  fwpack::WriteFileAtomically(Outputs[0], Out);
  // Comes after the write, so the placement is reported only for a volume that was written.
  Report(MessagesFor(Paths({&Args.Output})), Args.Files.front(), Where);
}

// What went wrong, on one line.
std::string OneLine(std::string Text) {
  // Line breaks turn into spaces so that the words on either side stay apart; the loop after this
  // removes those left at the end.
  for (char& C : Text) {
    if (C == '\n' || C == '\r') C = ' ';
  }
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// Returns Status unchanged so that callers can print and return in one statement. The message is
// passed as an argument to %s, so a percent sign in a file name is printed as it is.
int Fail(int Status, const std::string& Message) {
  std::fprintf(stderr, "fwpack: %s\n", OneLine(Message).c_str());
  return Status;
}

// Standard output could not take what was printed (a full disk): status 1.
int Finish(int Status) {
  // Printed text may still sit in the buffer, so a full disk can show up only at the flush. ferror
  // adds a write that failed earlier, which a later flush need not report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    return Fail(kRefusedStatus, std::string("standard output: cannot write: ") + std::strerror(errno));
  return Status;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any file is opened: with descriptor 1 or 2 closed, the next file opened
  // could take that number and receive the tool's messages.
  if (!peim::file_safety::OpenClosedStandardStreams()) return kRefusedStatus;
  CLI::App App{"Packs the module's image into a firmware file and places it in firmware volumes", "fwpack"};
  App.require_subcommand(1);
  App.set_version_flag("--version", "fwpack " FWPACK_VERSION);
  Arguments Args;

  CLI::App* File = App.add_subcommand("file", "Wrap a PE32+ image into the module's firmware file (a TE section)");
  File->add_option("image", Args.Image, "The module's PE32+ image (-: standard input)")->type_name("FILE")->required();
  File->add_option("-o,--output", Args.Output, "The firmware file to write (-: standard output)")
      ->type_name("FILE")
      ->required();
  File->add_flag("--pe32", Args.Pe32, "Keep the PE32+ image in a PE32 section instead of converting it to TE");
  File->add_option("--te-image", Args.TeImage, "Also write the TE image to this file (-: standard output)")
      ->type_name("FILE");

  CLI::App* Volume = App.add_subcommand("volume", "Build a volume holding firmware files, each rebased for its place");
  Volume->add_option("--fv-base", Args.Base, "Address where the volume's first byte is mapped")
      ->type_name("ADDRESS")
      ->required();
  Volume->add_option("-o,--output", Args.Output, "The volume to write (-: standard output)")
      ->type_name("FILE")
      ->required();
  Volume->add_option("--ffs", Args.Files, "A firmware file to place (repeatable; -: standard input, once)")
      ->type_name("FILE");
  Volume
      ->add_option("--blocks", Args.Blocks,
                   "Number of blocks (default: the fewest that hold the files and the pad files before them)")
      ->type_name("N");
  // Zero is refused while parsing, with status 2. A positive size that is not a multiple of 8 gets
  // past this check and is refused by BuildFirmwareVolume, with status 1.
  Volume->add_option("--block-size", Args.BlockSize, "Block size in bytes")
      ->type_name("BYTES")
      ->check(CLI::PositiveNumber);
  Volume->add_option("--erase-polarity", Args.ErasePolarity, "1: erased flash reads 0xFF, 0: 0x00")->type_name("0|1");

  CLI::App* Add = App.add_subcommand("insert", "Place a firmware file into an existing volume's free space");
  Add->add_option("--fv", Args.InputVolume, "The volume to read (never changed; -: standard input)")
      ->type_name("FILE")
      ->required();
  Add->add_option("--ffs", Args.Files, "The firmware file to place (-: standard input)")
      ->type_name("FILE")
      ->required()
      ->expected(1);
  Add->add_option("--fv-base", Args.Base, "Address where the volume's first byte is mapped")
      ->type_name("ADDRESS")
      ->required();
  Add->add_option("-o,--output", Args.Output, "The volume to write (-: standard output)")
      ->type_name("FILE")
      ->required();

  fwpack::InfoArguments InfoArgs;
  // Held as text so that ParseAddress decides what counts as an address. If it stays empty,
  // InfoArgs.Base stays unset and the default described in the help applies.
  std::string InfoBase;
  CLI::App* Info = App.add_subcommand(
      "info", "Show the layout of a PE32+ or TE image, firmware file, volume or flash image and check it");
  Info->add_option("file", InfoArgs.Path, "The file to read (-: standard input)")->required()->type_name("FILE");
  Info->add_option("--base", InfoBase,
                   "Address of the file's first byte (default: a flash image ends at 4 GiB, other files have none)")
      ->type_name("ADDRESS");
  Info->add_flag("--json", InfoArgs.Json, "One JSON document (docs/schemas/fwpack-info.schema.json)");
  Info->add_option("--html", InfoArgs.Html,
                   "Also draw the layout, to scale, as one self-contained HTML page in this file")
      ->type_name("FILE");
  Info->footer(
      "Exit status: 0 when every check passes, 1 when one fails or FILE holds no firmware, 2 for a bad command "
      "line.");

  // Stated once, in the tool's own help: set after the commands, which would
  // otherwise each repeat it.
  App.footer(kFilesAndStatus);
  for (CLI::App* Command : {File, Volume, Add})
    Command->footer("Exit status: 0 written, 1 refused, 2 a bad command line (fwpack --help: the files it takes).");
  try {
    // Looks at the words before CLI11 parses them, so a refusal from here takes the place of the
    // parser's own message.
    if (const std::string Refusal = peim::cli::CommandWordsRefusal(App, argc, argv); !Refusal.empty())
      return Fail(kUsageStatus, Refusal + " (see fwpack --help)");
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    // CLI11 also throws for --help and --version, with exit code 0. App.exit prints their text,
    // and Finish turns a failed print into status 1.
    if (Error.get_exit_code() == 0) return Finish(App.exit(Error));
    return Fail(kUsageStatus, std::string(Error.what()) + " (see fwpack --help)");
  }
  try {
    if (File->parsed()) MakeFile(Args);
    if (Volume->parsed()) MakeVolume(Args);
    if (Add->parsed()) Insert(Args);
    if (Info->parsed()) {
      // An empty name still counts as --html being given and would otherwise go on to the path
      // checks in RunInfo.
      if (InfoArgs.Html && InfoArgs.Html->empty()) {
        std::fprintf(stderr, "fwpack: --html \"\": expected a file name\n");
        return kUsageStatus;
      }
      if (!InfoBase.empty()) {
        InfoArgs.Base = peim::cli::ParseAddress(InfoBase);
        if (!InfoArgs.Base) throw UsageError("--base " + InfoBase + ": not an address (decimal or 0x hexadecimal)");
      }
      // Returns directly because info has a status of its own: 1 can mean a failed check whose
      // report was printed in full.
      return Finish(fwpack::RunInfo(InfoArgs));
    }
  } catch (const UsageError& Error) {
    // UsageError is itself a std::exception, so this handler has to stand before the general one,
    // which would turn its status 2 into 1.
    return Fail(kUsageStatus, std::string(Error.what()) + " (see fwpack --help)");
  } catch (const std::exception& Error) {
    return Fail(kRefusedStatus, Error.what());
  }
  // Reached after the three writing commands. Their files are already in place, yet a closing
  // message or an output sent to standard output that cannot be flushed still gives status 1.
  return Finish(0);
}
