// "peisim boot --image FILE": the module's PE32+ firmware image runs on the
// emulated CPU (emu/) in place of the host build, against the same simulated
// platform, and each boot record gets the image's figures: instructions, peak
// stack and seed material left on the stack. With the link map beside the
// image (peim.map beside peim.efi), the image's own DebugPrint also renders the
// other modules' entry messages, and every text it renders is the boot's
// message list.
#ifndef PEIM_TOOLS_PEISIM_IMAGE_RUNNER_H_
#define PEIM_TOOLS_PEISIM_IMAGE_RUNNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/dwarf_lines.h"
#include "emu/emulated_module.h"
#include "emu/gdb_server.h"
#include "emu/image_coverage.h"
#include "tools/peisim/boot/boot_runner.h"

namespace peim::peisim {

// Largest image file read, and largest linker map.
constexpr size_t kMaxImageFileSize = 16 * 1024 * 1024;
constexpr size_t kMaxMapFileSize = 16 * 1024 * 1024;

class ImageRunner : public ModuleRunner {
 public:
  // Reads and checks the image (x64 PE32+, no imports, relocatable); throws
  // InputError when it cannot be read or is refused.
  // The link map beside Path is read when it exists; a map that does not name
  // DebugPrint and HasEntryMarker is refused.
  // MapPath, when not empty, is the map to read instead (it must exist).
  explicit ImageRunner(std::string Path, const std::string& MapPath = "");
  ImageRunner(std::string Name, std::vector<uint8_t> Bytes, std::optional<emu::ImageMessageSites> Sites = {});
  // The image executes in place from Volume (volume_image.h); the link map
  // beside the volume's file is read as beside an image, else peim.map in its
  // folder, unless MapPath names one.
  ImageRunner(std::string Name, std::vector<uint8_t> Bytes, emu::InPlaceVolume Volume, const std::string& MapPath = "");

  sim::PeimEntryPoint Begin(sim::SimPlatform& Platform, const sim::Csme& Engine) override;
  void End(BootRecord& Record) override;
  bool PrintModuleMessage(const ModuleSpec& Module) override;

  const std::optional<emu::ImageMessageSites>& MessageSites() const { return sites_; }
  // The map read (empty: none), and why none was read.
  const std::string& MapFile() const { return map_path_; }
  // Keep the memory after every call, for the seed-residue differential.
  void SetKeepMemory(bool Keep) { keep_memory_ = Keep; }
  // Called with the RVA of every block of the image's code that execution
  // enters, in every boot from now on.
  void SetBlockObserver(std::function<void(uint32_t Rva)> OnBlock) { on_block_ = std::move(OnBlock); }
  // One flag per image RVA: the instructions executed in every boot so far.
  const std::vector<bool>& Executed() const { return executed_; }
  // Reads the image's linker map (peisim boot --coverage); throws InputError
  // when it cannot be read or is no lld-link map.
  void ReadMap(const std::string& MapPath);
  // The coverage of the boots so far, by the map read before.
  emu::ImageCoverage Coverage() const;
  // The source lines of the boots so far, from the DWARF of DebugImage (the
  // debug form of this image), as an lcov tracefile; Figures gets the totals.
  // Throws InputError when DebugImage cannot be read.
  std::string Lcov(const std::string& DebugImage, const std::string& TestName, emu::LineHits& Figures) const;
  // Every boot from now on runs under this GDB server.
  void Debug(std::unique_ptr<emu::GdbServer> Server) { server_ = std::move(Server); }
  // The boots ended with this exit status: a debugger connected is told.
  void EndDebugging(int Status);

 private:
  // The loader's rules, and a trial layout at another base (a bad relocation).
  void Check(const char* Option = "--image") const;

  std::string path_;
  std::vector<uint8_t> bytes_;
  std::optional<emu::ImageMessageSites> sites_;
  std::string map_path_;
  std::string map_note_;
  bool keep_memory_ = false;
  std::function<void(uint32_t)> on_block_;
  std::optional<emu::InPlaceVolume> volume_;
  std::unique_ptr<emu::EmulatedModule> module_;
  std::vector<bool> executed_;
  std::vector<emu::MapFunction> functions_;
  std::unique_ptr<emu::GdbServer> server_;
  bool server_attached_ = false;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_IMAGE_RUNNER_H_
