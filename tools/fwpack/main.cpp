// fwpack: the module's firmware file and volumes, ready for a flash image.
//   fwpack file IMAGE.efi -o OUT.ffs [--pe32] [--te-image OUT.te]
//   fwpack volume --fv-base ADDRESS -o OUT.fv [--ffs FILE.ffs]... [--blocks N]
//                 [--block-size BYTES] [--erase-polarity 0|1]
//   fwpack insert --fv IN.fv --ffs FILE.ffs --fv-base ADDRESS -o OUT.fv
//   fwpack info FILE [--base ADDRESS] [--json] [--html OUT]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fwpack/atomic_file.h"
#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/image_layout.h"
#include "tools/fwpack/info_command.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/pe_image.h"
#include "tools/fwpack/peim_file.h"
#include "tools/fwpack/volume_insert.h"
#include "tools/fwpack/volume_reader.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kRefusedStatus = 1;
// A volume header with its one-run block map and the map's zero entry.
constexpr size_t kMinHeaderLength = 72;

struct Arguments {
  std::string Image, Output, TeImage, InputVolume, Base;
  std::vector<std::string> Files;
  bool Pe32 = false;
  size_t Blocks = 0;
  UINT32 BlockSize = fwpack::kDefaultBlockSize;
  int ErasePolarity = 1;
};

UINT64 ParseBase(const std::string& Text) {
  const std::optional<UINT64> Value = fwpack::ParseAddress(Text);
  if (!Value) throw std::runtime_error("--fv-base " + Text + ": not an address (decimal or 0x hexadecimal)");
  return *Value;
}

void CheckOutputIsNotInput(const std::string& Output, const std::string& Input) {
  std::error_code Code;
  if (Output == Input || std::filesystem::equivalent(Output, Input, Code))
    throw std::runtime_error(Output + ": the output would overwrite the input volume");
}

void MakeFile(const Arguments& Args) {
  const fwpack::Bytes Pe = fwpack::ReadWholeFile(Args.Image);
  if (!fwpack::IsX64Pe32PlusImage(Pe)) throw std::runtime_error(Args.Image + " is not a PE32+ x64 image");
  const fwpack::Bytes Te = fwpack::ConvertToTe(Pe);
  const fwpack::Bytes& Image = Args.Pe32 ? Pe : Te;
  const UINT8 SectionType = Args.Pe32 ? fwpack::EFI_SECTION_PE32 : fwpack::EFI_SECTION_TE;
  const fwpack::Bytes File = fwpack::BuildPeimFile(fwpack::kPeimFileGuid, SectionType, Image, fwpack::kPeimUiName);
  fwpack::WriteFileAtomically(Args.Output, File);
  if (!Args.TeImage.empty()) fwpack::WriteFileAtomically(Args.TeImage, Te);
  std::printf("fwpack: PE32+ image %zu bytes, TE image %zu bytes, %s file %zu bytes\n", Pe.size(), Te.size(),
              Args.Pe32 ? "PE32" : "TE", File.size());
}

void Report(const std::string& What, const fwpack::Placement& Where) {
  std::printf("fwpack: %s at volume offset 0x%zX (pad file %zu bytes), image rebased to 0x%llX (%zu relocations)\n",
              What.c_str(), Where.FileOffset, Where.PadSize, static_cast<unsigned long long>(Where.ImageBase),
              Where.Relocations);
}

// The volume holding Files in Shape (a block count of 0: as few blocks as
// hold them, pad files included); Where receives each file's placement.
fwpack::Bytes BuildVolume(const std::vector<fwpack::Bytes>& Files, fwpack::VolumeShape Shape, UINT64 Base,
                          std::vector<fwpack::Placement>& Where) {
  const bool Fixed = Shape.Blocks != 0;
  if (!Fixed) {
    // From the fewest blocks the header and files can fit in, one more at a
    // time until the pad files fit too (they need at most a few blocks more).
    size_t Needed = kMinHeaderLength;
    for (const fwpack::Bytes& File : Files) Needed += fwpack::AlignUp(File.size(), fwpack::kFileAlignment);
    Shape.Blocks = std::max<size_t>(1, (Needed + Shape.BlockSize - 1) / Shape.BlockSize);
  }
  for (size_t Tries = 0;; ++Tries) {
    try {
      fwpack::Bytes Volume = fwpack::BuildFirmwareVolume({}, Shape);
      Where.assign(Files.size(), {});
      for (size_t Index = 0; Index < Files.size(); ++Index)
        Volume = fwpack::InsertFile(Volume, Files[Index], Base, &Where[Index]);
      return Volume;
    } catch (const fwpack::VolumeError& Error) {
      const bool Full = std::string_view(Error.what()).starts_with("the volume is full");
      if (Fixed || !Full || Tries > Files.size() + 1) throw;
      ++Shape.Blocks;
    }
  }
}

void MakeVolume(const Arguments& Args) {
  if (Args.ErasePolarity != 0 && Args.ErasePolarity != 1) throw std::runtime_error("--erase-polarity is 0 or 1");
  const UINT64 Base = ParseBase(Args.Base);
  std::vector<fwpack::Bytes> Files;
  for (const std::string& Path : Args.Files) Files.push_back(fwpack::ReadWholeFile(Path));
  fwpack::VolumeShape Shape;
  Shape.BlockSize = Args.BlockSize;
  Shape.ErasePolarity = Args.ErasePolarity == 1;
  Shape.Blocks = Args.Blocks;
  std::vector<fwpack::Placement> Where;
  const fwpack::Bytes Volume = BuildVolume(Files, Shape, Base, Where);
  for (size_t Index = 0; Index < Files.size(); ++Index) Report(Args.Files[Index], Where[Index]);
  fwpack::WriteFileAtomically(Args.Output, Volume);
  std::printf("fwpack: volume %zu bytes for 0x%llX\n", Volume.size(), static_cast<unsigned long long>(Base));
}

void Insert(const Arguments& Args) {
  CheckOutputIsNotInput(Args.Output, Args.InputVolume);
  const UINT64 Base = ParseBase(Args.Base);
  const fwpack::Bytes Volume = fwpack::ReadWholeFile(Args.InputVolume);
  const fwpack::Bytes File = fwpack::ReadWholeFile(Args.Files.front());
  fwpack::Placement Where;
  const fwpack::Bytes Out = fwpack::InsertFile(Volume, File, Base, &Where);
  fwpack::WriteFileAtomically(Args.Output, Out);
  Report(Args.Files.front(), Where);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{"Packs the module's image into a firmware file and places it in firmware volumes", "fwpack"};
  App.require_subcommand(1);
  Arguments Args;

  CLI::App* File = App.add_subcommand("file", "Wrap a PE32+ image into the module's firmware file (a TE section)");
  File->add_option("image", Args.Image, "The module's PE32+ image")->type_name("FILE")->required();
  File->add_option("-o,--output", Args.Output, "The firmware file to write")->type_name("FILE")->required();
  File->add_flag("--pe32", Args.Pe32, "Keep the PE32+ image in a PE32 section instead of converting it to TE");
  File->add_option("--te-image", Args.TeImage, "Also write the TE image to this file")->type_name("FILE");

  CLI::App* Volume = App.add_subcommand("volume", "Build a volume holding firmware files, each rebased for its place");
  Volume->add_option("--fv-base", Args.Base, "Address where the volume's first byte is mapped")
      ->type_name("ADDRESS")
      ->required();
  Volume->add_option("-o,--output", Args.Output, "The volume to write")->type_name("FILE")->required();
  Volume->add_option("--ffs", Args.Files, "A firmware file to place (repeatable)")->type_name("FILE");
  Volume
      ->add_option("--blocks", Args.Blocks,
                   "Number of blocks (default: the fewest that hold the files and the pad files before them)")
      ->type_name("N");
  Volume->add_option("--block-size", Args.BlockSize, "Block size in bytes")
      ->type_name("BYTES")
      ->check(CLI::PositiveNumber);
  Volume->add_option("--erase-polarity", Args.ErasePolarity, "1: erased flash reads 0xFF, 0: 0x00")->type_name("0|1");

  CLI::App* Add = App.add_subcommand("insert", "Place a firmware file into an existing volume's free space");
  Add->add_option("--fv", Args.InputVolume, "The volume to read (never changed)")->type_name("FILE")->required();
  Add->add_option("--ffs", Args.Files, "The firmware file to place")->type_name("FILE")->required()->expected(1);
  Add->add_option("--fv-base", Args.Base, "Address where the volume's first byte is mapped")
      ->type_name("ADDRESS")
      ->required();
  Add->add_option("-o,--output", Args.Output, "The volume to write")->type_name("FILE")->required();

  fwpack::InfoArguments InfoArgs;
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

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    return App.exit(Error) == 0 ? 0 : kUsageStatus;
  }
  try {
    if (File->parsed()) MakeFile(Args);
    if (Volume->parsed()) MakeVolume(Args);
    if (Add->parsed()) Insert(Args);
    if (Info->parsed()) {
      if (InfoArgs.Html && InfoArgs.Html->empty()) {
        std::fprintf(stderr, "fwpack: --html \"\": expected a file name\n");
        return kUsageStatus;
      }
      if (!InfoBase.empty()) {
        InfoArgs.Base = fwpack::ParseAddress(InfoBase);
        if (!InfoArgs.Base) {
          std::fprintf(stderr, "fwpack: --base %s: not an address (decimal or 0x hexadecimal)\n", InfoBase.c_str());
          return kUsageStatus;
        }
      }
      return fwpack::RunInfo(InfoArgs);
    }
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "fwpack: %s\n", Error.what());
    return kRefusedStatus;
  }
  return 0;
}
