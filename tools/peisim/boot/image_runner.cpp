#include "tools/peisim/boot/image_runner.h"

#include "tools/fwpack/firmware_layout.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "emu/link_map.h"
#include "include/debug_print.h"
#include "platform/debug_observer.h"
#include "sim/sim_text.h"
#include "tools/peisim/common/file_bytes.h"
#include "tools/peisim/common/input_error.h"

namespace peim::peisim {

namespace {

// The base lld-link gives an x64 image when none is asked for, as the
// firmware build links peim.efi and peim.debug.efi.
constexpr uint64_t kLinkedImageBase = 0x140000000;

// The link maps to try for an image or a volume: --map when given, else the
// map beside the file, and for a volume also peim.map in its folder (the name
// the firmware build gives the module's map). An image on standard input lies
// in no folder: only --map names its map.
std::vector<std::string> MapCandidates(const std::string& Path, const std::string& Explicit, bool Volume) {
  if (!Explicit.empty()) return {Explicit};
  if (Path == "-") return {};
  std::vector<std::string> Out = {emu::LinkMap::PathBeside(Path)};
  if (Volume) {
    const std::string Folder = (std::filesystem::path(Path).parent_path() / "peim.map").string();
    if (Folder != Out[0]) Out.push_back(Folder);
  }
  return Out;
}

// The image's DebugPrint and its marker check, from the first map found;
// nullopt when there is none (Note then says where the maps were looked for).
std::optional<emu::ImageMessageSites> SitesFromMap(const std::string& ImagePath, const char* Option,
                                                   const std::string& Explicit, bool Volume, std::string& Used,
                                                   std::string& Note) {
  const std::vector<std::string> Candidates = MapCandidates(ImagePath, Explicit, Volume);
  std::string MapPath;
  for (const auto& Candidate : Candidates) {
    if (std::filesystem::exists(Candidate)) {
      MapPath = Candidate;
      break;
    }
  }
  if (MapPath.empty()) {
    if (!Explicit.empty()) throw InputError("--map " + Explicit + ": no such file");
    Note = Candidates.empty() ? "no link map: the image came on standard input" : "no link map: none at";
    for (size_t I = 0; I < Candidates.size(); ++I) Note += (I == 0 ? " " : " or ") + Candidates[I];
    Note += " (give one with --map FILE)";
    return std::nullopt;
  }
  const std::vector<uint8_t> Bytes = ReadInputBytes(MapPath, kMaxMapFileSize, "a linker map");
  std::string Error;
  const std::optional<emu::LinkMap> Map = emu::LinkMap::Parse(std::string(Bytes.begin(), Bytes.end()), Error);
  if (!Map) throw InputError(Option + (" " + ImagePath) + ": " + MapPath + ": " + Error);
  const auto Print = Map->Rva("DebugPrint");
  const auto Check = Map->Rva("HasEntryMarker");
  if (!Print || !Check)
    throw InputError(Option + (" " + ImagePath) + ": " + MapPath + " names no DebugPrint and HasEntryMarker");
  Used = MapPath;
  return emu::ImageMessageSites{*Print, *Check, Map->Rva("PeiHeciGetBiosSeed")};
}

}  // namespace

ImageRunner::ImageRunner(std::string Path, const std::string& MapPath)
    : path_(std::move(Path)), bytes_(ReadInputBytes(path_, kMaxImageFileSize, "a firmware image")) {
  sites_ = SitesFromMap(path_, "--image", MapPath, false, map_path_, map_note_);
  Check();
}

ImageRunner::ImageRunner(std::string Name, std::vector<uint8_t> Bytes, std::optional<emu::ImageMessageSites> Sites)
    : path_(std::move(Name)), bytes_(std::move(Bytes)), sites_(Sites) {
  Check();
}

ImageRunner::ImageRunner(std::string Name, std::vector<uint8_t> Bytes, emu::InPlaceVolume Volume,
                         const std::string& MapPath)
    : path_(std::move(Name)), bytes_(std::move(Bytes)), volume_(std::move(Volume)) {
  sites_ = SitesFromMap(path_, "--fv", MapPath, true, map_path_, map_note_);
  std::string Error;
  std::optional<emu::PeImage> Image = emu::PeImage::Parse(bytes_, Error);
  if (!Image || !emu::InPlaceImageBase(*Image, *volume_, Error)) throw InputError("--fv " + path_ + ": " + Error);
  // The same rules as for a loaded image: the one in the volume ships.
  Check("--fv");
}

namespace {

// What to use instead when an --image file is a firmware file or volume.
std::string FirmwareFileHint(std::span<const uint8_t> Bytes) {
  try {
    switch (fwpack::DescribeFirmware(Bytes, std::nullopt).Kind) {
      case fwpack::InputKind::Volume:
        return " (it is a firmware volume: run it in place with --fv FILE --fv-base ADDRESS)";
      case fwpack::InputKind::FlashImage:
        return " (it is a flash image holding firmware volumes: run the volume with --fv FILE --fv-base ADDRESS)";
      case fwpack::InputKind::FirmwareFile:
        return " (it is a firmware file: put it into a volume with fwpack insert or fwpack volume, then run that "
               "with --fv FILE --fv-base ADDRESS)";
      default:
        return "";
    }
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

void ImageRunner::Check(const char* Option) const {
  std::string Error;
  std::optional<emu::PeImage> Image = emu::PeImage::Parse(bytes_, Error);
  if (Image) {
    // A trial layout at another base, so that a bad relocation is refused now.
    std::vector<uint8_t> Memory(Image->SizeOfImage());
    if (Image->Load(Image->PreferredBase() + emu::kPageSize, Memory, Error)) return;
  }
  throw InputError(std::string(Option) + " " + path_ + ": " + Error + (Image ? "" : FirmwareFileHint(bytes_)));
}

sim::PeimEntryPoint ImageRunner::Begin(sim::SimPlatform& Platform, const sim::Csme&) {
  module_.reset();
  emu::EmulatedModuleConfig Config;
  Config.ImageName = std::filesystem::path(path_).filename().string();
  Config.KeepMemory = keep_memory_;
  Config.MessageSites = sites_;
  // The image's texts reach the boot's message list the way the host build's do.
  Config.OnMessage = [](uint64_t Level, std::string_view Text) {
    HostObserveDebugText(Level, Text.data(), Text.size());
  };
  Config.InPlace = volume_;
  Config.OnBlock = on_block_;
  std::string Error;
  module_ = emu::EmulatedModule::Create(Platform, bytes_, std::move(Config), Error);
  if (!module_) throw InputError((volume_ ? "--fv " : "--image ") + path_ + ": " + Error);
  if (server_ && !server_attached_) {
    // The first run of a boot is the one debugged (and reported); the run
    // with the complemented seed, made for the residue, runs undebugged.
    server_attached_ = true;
    const uint64_t Base = module_->ImageBase();
    const uint64_t Size = module_->Image().SizeOfImage();
    server_->Attach(module_->Cpu(), {{Base, Size}, {module_->StackBase(), module_->StackTop() - module_->StackBase()}});
    // The DWARF of the debug image names the addresses of the image at the
    // base it was linked for: gdb takes them moved by the difference. An image
    // in a volume was rebased by the packer: its link base is lld-link's.
    const uint64_t LinkBase = volume_ ? kLinkedImageBase : module_->Image().PreferredBase();
    // Written modulo 2^64: gdb reads "-0x..." of a value below 2^32 as a
    // 32-bit number, and adds an address offset modulo 2^64 anyway.
    const uint64_t Offset = Base - LinkBase;
    std::fprintf(stderr, "peisim: gdb: %s is at 0x%llX; in gdb: symbol-file peim.debug.efi -o 0x%llX\n",
                 std::filesystem::path(path_).filename().c_str(), static_cast<unsigned long long>(Base),
                 static_cast<unsigned long long>(Offset));
  }
  return emu::EmulatedModule::Entry();
}

void ImageRunner::End(BootRecord& Record) {
  ImageRecord Image;
  Image.File = volume_
                   ? path_ + sim::StringPrintf(", in place at 0x%llX", static_cast<unsigned long long>(volume_->Base))
                   : path_;
  Image.StackBudget = emu::kStackBudget;
  const emu::ImageMeasurements& Figures = module_->Measurements();
  for (const auto& Call : Figures.Calls) {
    ImageCallRecord Made;
    Made.What = Call.What;
    Made.Status = Call.Status;
    Made.Faulted = Call.Faulted;
    Made.Instructions = Call.Instructions;
    Made.PeakStack = Call.PeakStack;
    Made.PaintedStack = Call.Stack.Painted;
    Made.StackPointerDepth = Call.Stack.StackPointer;
    Made.StackDisagreement = Call.Stack.Disagreement();
    Made.DeepestRva = Call.DeepestRva;
    Made.MemoryAfter = Call.MemoryAfter;
    Image.Calls.push_back(std::move(Made));
  }
  Image.PeakStack = Figures.PeakStack();
  Image.Instructions = Figures.Instructions();
  Image.MessagesCaptured = module_->RendersMessages();
  Image.MapFile = map_path_;
  Image.MapNote = map_note_;
  Record.Image = std::move(Image);
  const std::vector<bool>& Ran = module_->Cpu().Executed();
  executed_.resize(std::max(executed_.size(), Ran.size()));
  for (size_t Rva = 0; Rva < Ran.size(); ++Rva) executed_[Rva] = executed_[Rva] || Ran[Rva];
  if (server_) server_->Release();
  module_.reset();  // before the platform it serves goes away
}

void ImageRunner::EndDebugging(int Status) {
  if (server_) server_->Exited(Status);
  server_.reset();
}

void ImageRunner::ReadMap(const std::string& MapPath) {
  const std::vector<uint8_t> Bytes = ReadInputBytes(MapPath, kMaxMapFileSize, "a linker map");
  std::string Error;
  std::optional<emu::LinkMap> Map = emu::LinkMap::Parse(std::string(Bytes.begin(), Bytes.end()), Error);
  if (Map && Map->Functions().empty()) Error = "no symbol in a CODE section of the map";
  if (!Map || Map->Functions().empty()) throw InputError("--coverage: " + MapPath + ": " + Error);
  functions_ = Map->Functions();
}

emu::ImageCoverage ImageRunner::Coverage() const {
  std::string Error;
  std::optional<emu::PeImage> Image = emu::PeImage::Parse(bytes_, Error);
  std::vector<uint8_t> Memory(Image ? Image->SizeOfImage() : 0);
  if (!Image || !Image->Load(Image->PreferredBase(), Memory, Error))
    throw InputError("--image " + path_ + ": " + Error);
  return emu::MeasureCoverage(Memory, functions_, executed_);
}

std::string ImageRunner::Lcov(const std::string& DebugImage, const std::string& TestName,
                              emu::LineHits& Figures) const {
  std::string Error;
  const std::optional<emu::DwarfLines> Lines = emu::DwarfLines::Read(DebugImage, Error);
  if (!Lines) throw InputError("--debug-image " + Error);
  Figures = Lines->Count(executed_);
  return Lines->Lcov(executed_, TestName);
}

bool ImageRunner::PrintModuleMessage(const ModuleSpec& Module) {
  if (!module_ || !module_->RendersMessages()) return false;
  const std::string What = "DebugPrint for " + Module.Name;
  if (Module.Message) {
    const emu::MessageArgument Arguments[] = {emu::MessageArgument::Text(*Module.Message)};
    module_->Print(What, DEBUG_INFO, kModuleTextFormat, Arguments);
  } else {
    const emu::MessageArgument Arguments[] = {emu::MessageArgument::Text(Module.Name),
                                              emu::MessageArgument::Guid(Module.Guid)};
    module_->Print(What, DEBUG_INFO, kModuleEntryFormat, Arguments);
  }
  return true;
}

}  // namespace peim::peisim
