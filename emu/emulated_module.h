// The module's PE32+ image running on the emulated CPU against a simulated
// platform. The image, its stack, the IDT with the services pointer below its
// base, and guest copies of the Foundation's services table, PPIs and
// descriptors are mapped in emulated memory; every function pointer there
// leads to a trap that calls the platform's own host implementation with the
// arguments of the Microsoft x64 convention. The same SimPlatform state
// (variables, PCDs, CSME, HOB list, RTC/CMOS, MSRs, logs) serves the image
// that serves the host build.
#ifndef PEIM_EMU_EMULATED_MODULE_H_
#define PEIM_EMU_EMULATED_MODULE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emu_cpu.h"
#include "host_pages.h"
#include "in_place_image.h"
#include "pe_loader.h"
#include "sim/active_instance.h"
#include "sim/seed_residue.h"
#include "sim/sim_platform.h"
#include "stack_figure.h"
#include "trap_area.h"

namespace peim::emu {

// What a call into the image returns to the platform when the run stopped at
// a fault (EFI_ABORTED): the fault itself is in the platform's fault log.
constexpr EFI_STATUS kEmulationFaultStatus = kEfiErrorBit | 21;
// Stack measurements fail above this depth.
constexpr size_t kStackBudget = 1024;

// Where the image's DebugPrint begins and where it hands the rendered text to
// its marker check (the entry of HasEntryMarker): RVAs from the link map.
struct ImageMessageSites {
  uint32_t DebugPrintRva = 0;
  uint32_t MarkerCheckRva = 0;
  // PeiHeciGetBiosSeed, when the map names it: the platform then checks the
  // seed buffers where they lie. When it returns after an exchange, the
  // 78-byte message buffer passed to SendWithAck must be zero; when the call
  // into the image that made it (the notify) returns after a successful
  // request, the request block (its first argument) and the seed record
  // (its second argument, the record's offset 4) must be zero. Either is a
  // "seed-buffer" platform fault.
  std::optional<uint32_t> SeedRequestRva;
};

// One argument of a message that the image's DebugPrint renders: a value, or
// bytes (a string with its NUL, a GUID) placed in guest memory and passed by
// their address.
struct MessageArgument {
  uint64_t Value = 0;
  std::vector<uint8_t> Bytes;
  static MessageArgument Number(uint64_t Value) { return {Value, {}}; }
  static MessageArgument Text(std::string_view Text);
  static MessageArgument Guid(const EFI_GUID& Guid);
};

// Guest memory that holds the format and the arguments of one such message.
constexpr size_t kMessageAreaSize = 64 * 1024;
// The longest text DebugPrint renders (its buffer less the terminator).
constexpr size_t kMaxRenderedText = 254;

struct EmulatedModuleConfig {
  std::string ImageName = "image";
  size_t StackSize = 64 * 1024;
  uint8_t StackPaint = 0xCC;
  // Keep a copy of the memory the image can write or reach through the
  // platform (its stack, the HOB memory, the CMOS bank) after every call, for
  // a seed-residue differential between two runs.
  bool KeepMemory = false;
  // The file handle the entry point receives (tests select fixture paths by it);
  // zero: a guest cell standing for the platform's handle.
  uint64_t FileHandle = 0;
  // Set: every text the image renders is read where DebugPrint hands it to the
  // marker check and passed to OnMessage with its level, and Print runs the
  // image's DebugPrint for other modules' messages.
  std::optional<ImageMessageSites> MessageSites;
  std::function<void(uint64_t Level, std::string_view Text)> OnMessage;
  // Set: the image executes in place from this volume (no copy, no relocation).
  std::optional<InPlaceVolume> InPlace;
};

// One call from the platform into the image (the entry, or a notify).
struct GuestCallStats {
  std::string What;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Faulted = false;
  uint64_t Instructions = 0;
  size_t PeakStack = 0;     // the larger of the two figures of Stack
  StackFigure Stack;        // painted and stack-pointer depths
  uint64_t DeepestRva = 0;  // image RVA of the instruction that ran at that RSP
  // With KeepMemory: the stack, the HOB memory (seed HOBs excluded, the
  // handoff HOB's addresses as offsets) and the CMOS bank after the call.
  std::vector<sim::ComparedMemory> MemoryAfter;
};

// Seed residue of one call: every byte that differs between the call made with
// seed material s and the same call, from the same state, made with ~s.
std::vector<sim::ResidueByte> CallResidue(const GuestCallStats& WithSeed, const GuestCallStats& WithComplement);

struct ImageMeasurements {
  std::vector<GuestCallStats> Calls;
  size_t PeakStack() const;
  uint64_t Instructions() const;
};

class EmulatedModule {
 public:
  // Loads Image and builds the emulated machine over Platform. nullopt-like
  // null with Error set when the image is refused.
  static std::unique_ptr<EmulatedModule> Create(sim::SimPlatform& Platform, std::span<const uint8_t> Image,
                                                EmulatedModuleConfig Config, std::string& Error);
  ~EmulatedModule();
  EmulatedModule(const EmulatedModule&) = delete;
  EmulatedModule& operator=(const EmulatedModule&) = delete;

  // The entry point to hand to SimPlatform::RunModule (or a BootStep): it runs
  // the image's _ModuleEntryPoint on the emulated CPU. Valid while this
  // object lives; one EmulatedModule is active at a time.
  static sim::PeimEntryPoint Entry();

  // Renders Format with Arguments by the image's own DebugPrint (a call into
  // the image, measured like the others); EFI_UNSUPPORTED without MessageSites.
  EFI_STATUS Print(std::string What, uint64_t Level, std::string_view Format,
                   std::span<const MessageArgument> Arguments);
  bool RendersMessages() const { return config_.MessageSites.has_value(); }

  const ImageMeasurements& Measurements() const { return measurements_; }
  const PeImage& Image() const { return image_; }
  uint64_t ImageBase() const { return image_base_; }
  uint64_t StackTop() const { return stack_top_; }
  uint64_t StackBase() const { return stack_base_; }
  uint64_t GuestServices() const { return guest_services_pointer_; }
  const EmuCpu& Cpu() const { return *cpu_; }
  EmuCpu& Cpu() { return *cpu_; }
  std::string Describe(uint64_t Address) const;

 private:
  class Devices;
  struct NotifyProxy {
    uint64_t GuestEntry = 0;  // the image's descriptor entry
    uint64_t GuestNotify = 0;
    EFI_GUID Guid{};
  };
  struct Mirror {
    uint64_t Guest = 0;
    EFI_GUID Guid{};
  };

  EmulatedModule(sim::SimPlatform& Platform, PeImage Image, EmulatedModuleConfig Config);
  bool LoadImage(std::string& Error);
  bool MapVolume(std::string& Error);
  void MapMemory();
  void BuildServices();
  void BuildIdt();
  void WatchMessages();
  void CaptureMessage();

  // ---- calls into the image ----
  static EFI_STATUS EFIAPI EntryThunk(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
  static EFI_STATUS EFIAPI NotifyThunk(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                       void* Ppi);
  EFI_STATUS RunGuest(std::string What, uint64_t Function, std::span<const uint64_t> Args);
  void Measure(GuestCallStats& Stats) const;
  void KeepMemory(GuestCallStats& Stats) const;

  // ---- traps: services, PPI members ----
  uint64_t AddTrap(std::string Name, TrapArea::Handler Serve);
  void ServeTrap(uint64_t Address);
  void ForwardRaw(void* HostMember);
  void ServeInstallPpi();
  void ServeLocatePpi();
  void ServeNotifyPpi();
  void ServeCreateHob();
  void ServeGetVariable(void* HostInterface);
  void ServePcdGet8(void* HostMember);
  void ServePcdSet8(void* HostMember);
  void ServeSendWithAck(void* HostInterface);
  void Unbridged(std::string What);

  // ---- translation between host and guest views ----
  uint64_t HostServicesArgument(uint64_t GuestValue) const;
  uint64_t GuestInterface(void* HostInterface, const EFI_GUID& Guid);
  void* HostInterface(uint64_t GuestValue) const;
  uint64_t GuestDescriptor(const EFI_PEI_PPI_DESCRIPTOR* HostDescriptor);
  uint64_t GuestGuid(const EFI_GUID& Guid);
  uint64_t MirrorTable(const std::string& What, size_t Members, const std::function<TrapArea::Handler(size_t)>& Make);
  bool Readable(uint64_t Address, size_t Length, const char* What);
  bool Writable(uint64_t Address, size_t Length, const char* What);
  bool ReadableName(uint64_t Address, const char* What);
  template <typename Entry>
  bool ReadableList(uint64_t Address, const char* What);

  // ---- the HOB list: host bytes mirrored in guest memory ----
  void HobsToGuest();
  void HobsToHost();
  uint64_t GuestHob(uint64_t HostAddress) const;

  sim::SimPlatform& platform_;
  PeImage image_;
  EmulatedModuleConfig config_;
  std::unique_ptr<HostPages> image_pages_;  // the image, or the whole volume it executes in place from
  uint64_t image_base_ = 0;
  std::unique_ptr<HostPages> stack_pages_;
  std::unique_ptr<HostPages> hob_pages_;
  std::unique_ptr<HostPages> idt_pages_;
  std::unique_ptr<HostPages> message_pages_;
  TrapArea traps_;
  TableArena tables_;
  // Declared after the memory it maps, so that the engine closes first.
  std::unique_ptr<Devices> devices_;
  std::unique_ptr<EmuCpu> cpu_;
  uint64_t stack_base_ = 0;
  uint64_t stack_top_ = 0;
  uint64_t idt_base_ = 0;
  uint64_t guest_table_ = 0;
  uint64_t guest_services_pointer_ = 0;  // the cell holding the table's address
  uint64_t guest_file_handle_ = 0;
  uint64_t return_trap_ = 0;
  uint64_t message_level_ = 0;  // DebugPrint's level argument, for the text it hands on
  // The seed request in progress (ImageMessageSites::SeedRequestRva).
  struct SeedRequestWatch {
    bool Active = false;      // inside PeiHeciGetBiosSeed
    uint64_t EntryStack = 0;  // RSP at its entry
    uint64_t Request = 0;     // its request block
    uint64_t Record = 0;      // the seed record (SeedWord - 4), 0 for a null SeedWord
    bool Exchanged = false;   // SendWithAck was called, with a non-error status
    uint64_t Message = 0;     // SendWithAck's RequestMessage
    bool LocalsDue = false;   // returned with success: the caller must zero its locals
  } seed_;
  void WatchSeedBuffers();
  void SeedRequestEntered();
  void SeedRequestReturned();
  void CheckZero(uint64_t Address, size_t Size, const std::string& What, const std::string& When);
  uint8_t* host_hobs_ = nullptr;
  size_t hob_bytes_ = 0;
  std::map<const void*, Mirror> mirrors_;  // host interface -> guest mirror
  std::map<uint64_t, void*> mirrored_;     // guest mirror -> host interface
  std::map<const void*, uint64_t> descriptors_;
  std::deque<std::vector<EFI_PEI_NOTIFY_DESCRIPTOR>> notify_lists_;  // host copies handed to NotifyPpi
  std::map<const void*, NotifyProxy> notify_proxies_;
  ImageMeasurements measurements_;
  std::optional<sim::ActiveInstance<EmulatedModule>::Scope> active_;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_EMULATED_MODULE_H_
