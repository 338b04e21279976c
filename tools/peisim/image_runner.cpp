/*
 * Boots one firmware image on the emulated CPU and gathers what it did over several boots. The
 * constructors refuse an unusable image at once; each boot is then a Begin, which builds a fresh
 * module, and an End, which writes its figures to the record and drops it. Executed addresses add
 * up in executed_ across boots, and Coverage sets them against the functions read by ReadMap.
 */
#include "image_runner.h"

#include <algorithm>
#include <filesystem>

#include "file_bytes.h"
#include "input_error.h"

namespace peim::peisim {

// path_ must be declared before bytes_, whose initialiser reads it.
ImageRunner::ImageRunner(std::string Path) : path_(std::move(Path)), bytes_(ReadFileBytes(path_, kMaxImageFileSize)) {
  Check();
}

ImageRunner::ImageRunner(std::string Name, std::vector<uint8_t> Bytes)
    : path_(std::move(Name)), bytes_(std::move(Bytes)) {
  Check();
}

void ImageRunner::Check() const {
  std::string Error;
  std::optional<emu::PeImage> Image = emu::PeImage::Parse(bytes_, Error);
  if (Image) {
    // A trial layout at another base, so that a bad relocation is refused now.
    std::vector<uint8_t> Memory(Image->SizeOfImage());
    if (Image->Load(Image->PreferredBase() + emu::kPageSize, Memory, Error)) return;
  }
  throw InputError("--image " + path_ + ": " + Error);
}

sim::PeimEntryPoint ImageRunner::Begin(sim::SimPlatform& Platform, const sim::Csme& Engine) {
  // Drops a module left from a boot that never reached End.
  module_.reset();
  emu::EmulatedModuleConfig Config;
  Config.ImageName = std::filesystem::path(path_).filename().string();
  Config.SeedMaterial.assign(Engine.SeedMaterial().begin(), Engine.SeedMaterial().end());
  std::string Error;
  module_ = emu::EmulatedModule::Create(Platform, bytes_, std::move(Config), Error);
  if (!module_) throw InputError("--image " + path_ + ": " + Error);
  return emu::EmulatedModule::Entry();
}

// Call it only after a Begin that returned: module_ must exist.
void ImageRunner::End(BootRecord& Record) {
  ImageRecord Image;
  Image.File = path_;
  Image.StackBudget = emu::kStackBudget;
  const emu::ImageMeasurements& Figures = module_->Measurements();
  for (const auto& Call : Figures.Calls) {
    Image.Calls.push_back({Call.What, Call.Status, Call.Faulted, Call.Instructions, Call.PeakStack, Call.Stack.Painted,
                           Call.Stack.StackPointer, Call.Stack.Disagreement(), Call.ResidueOffsets.size(),
                           Call.DeepestRva});
  }
  Image.PeakStack = Figures.PeakStack();
  Image.Instructions = Figures.Instructions();
  Image.ResidueHits = Figures.ResidueHits();
  Record.Image = std::move(Image);
  const std::vector<bool>& Ran = module_->Cpu().Executed();
  // Grows to the larger size and never shrinks; an address stays marked once a boot ran it.
  executed_.resize(std::max(executed_.size(), Ran.size()));
  for (size_t Rva = 0; Rva < Ran.size(); ++Rva) executed_[Rva] = executed_[Rva] || Ran[Rva];
  module_.reset();  // before the platform it serves goes away
}

void ImageRunner::ReadMap(const std::string& MapPath) {
  const std::vector<uint8_t> Bytes = ReadFileBytes(MapPath, kMaxMapFileSize);
  std::string Error;
  std::optional<std::vector<emu::MapFunction>> Functions =
      emu::ParseLinkerMap(std::string(Bytes.begin(), Bytes.end()), Error);
  if (!Functions) throw InputError("--coverage: " + MapPath + ": " + Error);
  // Reached only after a successful parse, so a bad map leaves the earlier functions in place.
  functions_ = std::move(*Functions);
}

// Needs no live module: it works from the image's bytes, functions_ and executed_, so it can
// follow the last End.
emu::ImageCoverage ImageRunner::Coverage() const {
  std::string Error;
  std::optional<emu::PeImage> Image = emu::PeImage::Parse(bytes_, Error);
  std::vector<uint8_t> Memory(Image ? Image->SizeOfImage() : 0);
  if (!Image || !Image->Load(Image->PreferredBase(), Memory, Error))
    throw InputError("--image " + path_ + ": " + Error);
  return emu::MeasureCoverage(Memory, functions_, executed_);
}

}  // namespace peim::peisim
