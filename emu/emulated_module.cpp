/*
 * Runs a PE32+ image on the emulated processor as a module of the simulated platform. Create loads
 * the image, maps its memory at identical host and guest addresses and builds guest tables whose
 * entries are trap addresses. The platform enters the image through EntryThunk and NotifyThunk,
 * which both end in RunGuest; the image calls out by reaching a trap, which ServeTrap hands to a
 * Serve method that checks pointers, calls the host function and translates the result. The HOB
 * list exists twice and is copied at each crossing. RunGuest also measures stack and instructions
 * and checks that seed buffers were zeroed.
 */
#include "emulated_module.h"

#include <algorithm>
#include <cstring>

#include "sim/csme.h"
#include "sim/seed_watch.h"
#include "sim/sim_text.h"
#include "sim/variable_store.h"

namespace peim::emu {
namespace {

using sim::FormatGuid;
using sim::StringPrintf;

// The services table after its header, in table order (offset 0x18 + 8 * slot).
constexpr const char* kServiceNames[] = {
    "InstallPpi",
    "ReInstallPpi",
    "LocatePpi",
    "NotifyPpi",
    "GetBootMode",
    "SetBootMode",
    "GetHobList",
    "CreateHob",
    "FfsFindNextVolume",
    "FfsFindNextFile",
    "FfsFindSectionData",
    "InstallPeiMemory",
    "AllocatePages",
    "AllocatePool",
    "CopyMem",
    "SetMem",
    "ReportStatusCode",
    "ResetSystem",
    "CpuIo",
    "PciCfg",
    "FfsFindFileByName",
    "FfsGetFileInfo",
    "FfsGetVolumeInfo",
    "RegisterForShadow",
    "FindSectionData3",
    "FfsGetFileInfo2",
    "ResetSystem2",
    "FreePages",
};
// The assertion below ties the name count to the table's layout, because BuildServices walks names
// and host slots with the same index. It catches a missing name but not two swapped ones.
constexpr size_t kServiceSlots = sizeof(kServiceNames) / sizeof(kServiceNames[0]);
static_assert(sizeof(EFI_PEI_SERVICES) == sizeof(EFI_TABLE_HEADER) + kServiceSlots * sizeof(void*),
              "one name per services-table member");

// Indices into kServiceNames of the services that need more than a raw forward. They must follow
// the order of that list, since BuildServices switches on the slot number.
constexpr size_t kInstallPpiSlot = 0;
constexpr size_t kLocatePpiSlot = 2;
constexpr size_t kNotifyPpiSlot = 3;
constexpr size_t kCreateHobSlot = 7;
constexpr size_t kCpuIoSlot = 18;
constexpr size_t kPciCfgSlot = 19;
// CpuIo and PciCfg are PPI pointers: each leads to a table this wide.
constexpr size_t kServicePpiMembers = sizeof(void*) * 8;

// Members of the mirrors of the PPIs that the platform installs.
constexpr size_t kVariablePpiMembers = 2;
// Position of GetVariable in the PPI's table of pointers; the other member is forwarded raw.
constexpr size_t kGetVariableMember = 0;
constexpr size_t kHeciMirrorMembers = 8;  // SendWithAck, then traps
constexpr size_t kSendWithAckMember = 0;
constexpr size_t kUnknownPpiMembers = 16;

// Fixed room for the guest services table, mirrored PPI tables, descriptors and GUIDs. Mirrors are
// cached by host address, so repeated lookups of one object use no more of it.
constexpr size_t kTableArenaSize = 64 * 1024;
constexpr size_t kIdtBytes = sim::kIdtGateCount * sim::kIdtGateSize;
// The services pointer occupies the 8 bytes directly below the IDT base, where x64 PEI code looks
// for it.
constexpr size_t kServicesPointerSize = sizeof(uint64_t);

// Argument positions (0-based) of the calls the image makes.
enum : size_t { kArg1, kArg2, kArg3, kArg4, kArg5, kArg6, kArg7, kArg8, kArg9, kArg10, kArg11, kArg12, kArg13 };

using RawMember = UINT64(EFIAPI*)(UINT64, UINT64, UINT64, UINT64);

// Turns a guest address into a host pointer without translation, which works only because guest
// memory is mapped at its host address. An address supplied by the image must pass Readable or
// Writable before it is dereferenced.
template <typename T>
T* HostPointer(uint64_t GuestAddress) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(GuestAddress));
}

// The reverse of HostPointer: the guest address of an object in mapped memory, or simply the
// numeric value of a host pointer.
uint64_t AddressOf(const void* Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

// Only AL carries a BOOLEAN result; the upper bits of RAX are unspecified and must be masked off
// before the test.
constexpr uint64_t kBooleanMask = 0xFF;
// Where the machine's memory is placed: canonical, clear of the usual places
// of executables, heaps, libraries and AddressSanitizer's shadow and heap.
constexpr uint64_t kGuestPlacementBase = 0x5E0000000000ULL;

// Rounds Size up to a multiple of Unit, which must not be zero: 13 with a unit of 8 gives 20 / 8 *
// 8 = 16, while 16 stays 16.
constexpr size_t RoundUp(size_t Size, size_t Unit) { return (Size + Unit - 1) / Unit * Unit; }

}  // namespace

// ---- measurements ----

size_t ImageMeasurements::PeakStack() const {
  // The maximum over the calls, not their sum, because RunGuest repaints the same stack for each
  // call. Without calls it is 0.
  size_t Peak = 0;
  for (const auto& Call : Calls) Peak = std::max(Peak, Call.PeakStack);
  return Peak;
}

// Each record holds only its own call's count, so the counts can be added up.
uint64_t ImageMeasurements::Instructions() const {
  uint64_t Total = 0;
  for (const auto& Call : Calls) Total += Call.Instructions;
  return Total;
}

// Compares what two corresponding calls left in memory, one run with a seed and one with its
// complement. Both need KeepMemory set, otherwise MemoryAfter is never filled, and the same guest
// addresses, so that a differing byte does not merely reflect placement.
std::vector<sim::ResidueByte> CallResidue(const GuestCallStats& WithSeed, const GuestCallStats& WithComplement) {
  return sim::FindSeedResidue(WithSeed.MemoryAfter, WithComplement.MemoryAfter);
}

// ---- the machine around the CPU: the platform's devices ----

class EmulatedModule::Devices : public CpuDevices {
 public:
  // Passes the processor's requests on to the owning module and its platform. It holds a plain
  // reference, so it must not outlive the module.
  explicit Devices(EmulatedModule& Module) : module_(Module) {}
  uint8_t In8(uint16_t Port) override { return module_.platform_.Machine().In8(Port); }
  void Out8(uint16_t Port, uint8_t Value) override { module_.platform_.Machine().Out8(Port, Value); }
  // Presence is asked separately because Read yields a plain number, which cannot tell a missing
  // MSR from one that holds that value.
  std::optional<uint64_t> ReadMsr(uint32_t Index) override {
    sim::MsrBank& Msrs = module_.platform_.Machine().Msrs();
    const bool Present = Msrs.Has(Index);
    const uint64_t Value = Msrs.Read(Index);  // logged either way; a missing MSR records its #GP
    if (!Present) return std::nullopt;
    return Value;
  }
  void Trap(uint64_t Address) override { module_.ServeTrap(Address); }
  std::string Describe(uint64_t Address) const override { return module_.Describe(Address); }

 private:
  EmulatedModule& module_;
};

// ---- construction ----

std::unique_ptr<EmulatedModule> EmulatedModule::Create(sim::SimPlatform& Platform, std::span<const uint8_t> Image,
                                                       EmulatedModuleConfig Config, std::string& Error) {
  // Parsing comes first so that a malformed image fails before any memory is placed.
  std::optional<PeImage> Parsed = PeImage::Parse(Image, Error);
  if (!Parsed) return nullptr;
  // The thunks are plain function pointers without a context argument and find their module
  // through ActiveInstance, so only one can be active at a time.
  if (sim::ActiveInstance<EmulatedModule>::Find() != nullptr) {
    Error = "another emulated module is active";
    return nullptr;
  }
  // The same guest addresses for every module built: two runs of a scenario
  // can then be compared byte by byte, stack included.
  const HostPagesPlacement Placement(kGuestPlacementBase);
  std::unique_ptr<EmulatedModule> Module(new EmulatedModule(Platform, std::move(*Parsed), std::move(Config)));
  // The build steps depend on each other. Loading fixes the image base that the mappings and
  // watches use, and BuildServices sets the services pointer that BuildIdt stores below the IDT.
  // The module becomes active last, so a failed load leaves none registered.
  if (!Module->LoadImage(Error)) return nullptr;
  Module->MapMemory();
  Module->BuildServices();
  Module->BuildIdt();
  Module->WatchMessages();
  Module->WatchSeedBuffers();
  Module->active_.emplace(*Module);
  return Module;
}

// devices_ refers to this module and cpu_ is built on *devices_. Members are initialized in
// declaration order, so devices_ has to stay declared ahead of cpu_.
EmulatedModule::EmulatedModule(sim::SimPlatform& Platform, PeImage Image, EmulatedModuleConfig Config)
    : platform_(Platform),
      image_(std::move(Image)),
      config_(std::move(Config)),
      tables_(kTableArenaSize),
      devices_(std::make_unique<Devices>(*this)),
      cpu_(std::make_unique<EmuCpu>(*devices_)) {}

// Defaulted here, after Devices has been defined, because destroying devices_ needs the complete
// type.
EmulatedModule::~EmulatedModule() = default;

// Either places the image at an address of the host's choosing and relocates it there, or leaves
// it unrelocated inside its volume through MapVolume. Success is the presence of a fixup count, so
// an image with zero fixups also loads.
bool EmulatedModule::LoadImage(std::string& Error) {
  if (config_.InPlace) return MapVolume(Error);
  image_pages_ = std::make_unique<HostPages>(image_.SizeOfImage());
  image_base_ = image_pages_->Address();
  const std::optional<size_t> Fixups =
      image_.Load(image_pages_->Address(), image_pages_->Bytes().first(image_.SizeOfImage()), Error);
  return Fixups.has_value();
}

// Maps the whole firmware volume at the fixed address it executes from, with its bytes unchanged.
// This fails if the image does not fit the volume's layout or the host cannot provide that address
// range.
bool EmulatedModule::MapVolume(std::string& Error) {
  const InPlaceVolume& Volume = *config_.InPlace;
  const std::optional<uint64_t> Base = InPlaceImageBase(image_, Volume, Error);
  if (!Base) return false;
  // The loader's checks of the relocations, on a layout where none applies.
  std::vector<uint8_t> Trial(image_.SizeOfImage());
  // Loads into a scratch buffer that is then discarded; only the verdict and the error text
  // matter, as the image runs from the volume's own bytes.
  if (!image_.Load(*Base, Trial, Error)) return false;
  image_pages_ = HostPages::MapAt(Volume.Base, Volume.Bytes.size(), Error);
  if (!image_pages_) return false;
  std::copy(Volume.Bytes.begin(), Volume.Bytes.end(), image_pages_->Data());
  image_base_ = *Base;
  return true;
}

// Sets up the guest's address space after the image is loaded: image, stack, HOB copy, tables and
// traps. The IDT and the message area get their mappings in their own build steps.
void EmulatedModule::MapMemory() {
  // The image, or the volume it executes in place from: never writable; pages
  // that hold code are executable.
  const std::vector<PeImagePages> Runs =
      config_.InPlace ? InPlacePages(image_, ImageBase(), *config_.InPlace) : image_.Pages(kPageSize);
  // Pages.Rva is an offset from the start of image_pages_, which is the volume's base when
  // executing in place and the image's base otherwise.
  for (const auto& Pages : Runs) {
    cpu_->MapIdentity(config_.ImageName, image_pages_->Data() + Pages.Rva, Pages.Size,
                      kGuestRead | (Pages.Execute ? kGuestExecute : 0));
  }
  const uint64_t Base = ImageBase();
  cpu_->SetCodeRange(Base, image_.SizeOfImage(), [this, Base](uint64_t Address) {
    // For an address below Base the unsigned subtraction wraps to a huge value, so this one
    // comparison rejects both sides. It must come before the cast to 32 bits, which would
    // otherwise fold distant addresses back into the image.
    return Address - Base < image_.SizeOfImage() && image_.IsCodeRva(static_cast<uint32_t>(Address - Base));
  });
  if (config_.OnBlock) {
    cpu_->WatchBlocks([this](uint64_t Rva) { config_.OnBlock(static_cast<uint32_t>(Rva)); });
  }

  // The stack, with an unmapped guard page below it.
  const size_t StackSize = RoundUpToPage(config_.StackSize);
  // One page more than the stack is allocated, and only the pages above it are mapped below. A
  // push past stack_base_ therefore hits unmapped memory and faults instead of damaging a
  // neighbouring area.
  stack_pages_ = std::make_unique<HostPages>(StackSize + kPageSize);
  stack_base_ = stack_pages_->Address() + kPageSize;
  stack_top_ = stack_base_ + StackSize;
  cpu_->MapIdentity("stack", stack_pages_->Data() + kPageSize, StackSize, kGuestRead | kGuestWrite);

  // The HOB memory: a guest copy of the Foundation's list, kept in step with
  // it at every crossing between image and platform.
  const sim::HobList& Hobs = platform_.Foundation().Hobs();
  host_hobs_ = const_cast<uint8_t*>(Hobs.Start());  // the list's own (mutable) storage
  // The canary behind the list is copied along with it, so an image write just past the list's end
  // reaches the host's canary at the next HobsToHost.
  hob_bytes_ = Hobs.MemorySize() + sim::kHobCanarySize;
  hob_pages_ = std::make_unique<HostPages>(hob_bytes_);
  cpu_->MapIdentity("HOB memory", hob_pages_->Data(), hob_pages_->Size(), kGuestRead | kGuestWrite);
  // Mapping works in whole pages, so the tail of the last page would be silently writable. With
  // 4096-byte pages and 5000 bytes of HOB memory, the guard covers the last 3192 bytes.
  cpu_->GuardWrites(hob_pages_->Address() + hob_bytes_, hob_pages_->Size() - hob_bytes_, "beyond the HOB memory");

  // Read-only for the image: a write to the services table or to a PPI mirror stops the run, while
  // host code still fills the tables through its own pointers.
  cpu_->MapIdentity("platform tables", tables_.Pages().Data(), tables_.Pages().Size(), kGuestRead);
  cpu_->MapIdentity("traps", traps_.Pages().Data(), traps_.Pages().Size(), kGuestRead | kGuestExecute);
  cpu_->SetTrapRange(traps_.Base(), traps_.Size());
  // Every guest call gets this trap as its return address, so the image's final return lands here
  // and ends the run normally.
  return_trap_ = AddTrap("return to the platform", [this] { cpu_->Stop(); });
}

void EmulatedModule::BuildIdt() {
  // One page for the services pointer (its last 8 bytes), then the IDT.
  idt_pages_ = std::make_unique<HostPages>(kPageSize + kIdtBytes);
  // The table starts on a page boundary, with the services pointer in the last bytes of the page
  // before it. BuildServices must have run, or a zero pointer would be stored there.
  idt_base_ = idt_pages_->Address() + kPageSize;
  *HostPointer<uint64_t>(idt_base_ - kServicesPointerSize) = guest_services_pointer_;
  cpu_->MapIdentity("IDT", idt_pages_->Data(), idt_pages_->Size(), kGuestRead);
  cpu_->SetIdtr(idt_base_, sim::kIdtLimit);
}

// Builds the guest's copy of the services table: the header is copied, and each function pointer
// is replaced by a trap address whose handler calls the host's function.
void EmulatedModule::BuildServices() {
  const EFI_PEI_SERVICES& Host = platform_.Foundation().Table();
  // Treats the members after the header as an array of pointers, which lets the loop pair each
  // host function with its name and guest slot.
  void* const* HostSlots = reinterpret_cast<void* const*>(&Host.InstallPpi);
  guest_table_ = tables_.Allocate(sizeof(EFI_PEI_SERVICES));
  // PEI code receives a pointer to a pointer to the table, so a separate cell holds the table's
  // address. The address of this cell is what the image gets as PeiServices.
  guest_services_pointer_ = tables_.Allocate(sizeof(uint64_t));
  tables_.Put64(guest_services_pointer_, guest_table_);
  *tables_.At<EFI_TABLE_HEADER>(guest_table_) = Host.Hdr;
  // The header takes 0x18 bytes, so slot 7, CreateHob, lies at 0x18 + 7 * 8 = 0x50.
  const uint64_t Slots = guest_table_ + sizeof(EFI_TABLE_HEADER);
  for (size_t Slot = 0; Slot < kServiceSlots; ++Slot) {
    const std::string Name = kServiceNames[Slot];
    void* Member = HostSlots[Slot];
    uint64_t Guest = 0;
    switch (Slot) {
      case kInstallPpiSlot:
        Guest = AddTrap(Name, [this] { ServeInstallPpi(); });
        break;
      case kLocatePpiSlot:
        Guest = AddTrap(Name, [this] { ServeLocatePpi(); });
        break;
      case kNotifyPpiSlot:
        Guest = AddTrap(Name, [this] { ServeNotifyPpi(); });
        break;
      case kCreateHobSlot:
        Guest = AddTrap(Name, [this] { ServeCreateHob(); });
        break;
      case kCpuIoSlot:
      case kPciCfgSlot: {
        // These two slots hold the address of a table of functions, not a function, so the image
        // needs a table of traps here. The handler reads Table[Index] when it is called, so it
        // uses the entry the host table holds at that moment.
        void* const* Table = static_cast<void* const*>(Member);
        Guest = MirrorTable(Name + " PPI", kServicePpiMembers, [this, Table](size_t Index) -> TrapArea::Handler {
          return [this, Table, Index] { ForwardRaw(Table[Index]); };
        });
        break;
      }
      default:
        Guest = AddTrap(Name, [this, Member] { ForwardRaw(Member); });
        break;
    }
    tables_.Put64(Slots + Slot * sizeof(uint64_t), Guest);
  }
  // A cell that only lends its address: EntryThunk passes it as the file handle when the
  // configuration gives none.
  guest_file_handle_ = tables_.Allocate(sizeof(uint64_t));
}

uint64_t EmulatedModule::AddTrap(std::string Name, TrapArea::Handler Serve) {
  return traps_.Add(std::move(Name), std::move(Serve));
}

// Builds a guest table with one trap per member. Make runs at once, during this call, and may use
// the caller's locals by reference; the handler it returns is kept and runs much later, so it must
// capture by value.
uint64_t EmulatedModule::MirrorTable(const std::string& What, size_t Members,
                                     const std::function<TrapArea::Handler(size_t)>& Make) {
  const uint64_t Table = tables_.Allocate(Members * sizeof(uint64_t));
  for (size_t Index = 0; Index < Members; ++Index) {
    tables_.Put64(Table + Index * sizeof(uint64_t),
                  AddTrap(StringPrintf("%s member %zu", What.c_str(), Index), Make(Index)));
  }
  return Table;
}

// Names an address by the first match, from specific to general. Traps are tried before regions
// because the trap area is itself a mapped region and would otherwise hide the trap's name.
std::string EmulatedModule::Describe(uint64_t Address) const {
  std::string Text = StringPrintf("0x%llX", static_cast<unsigned long long>(Address));
  const uint64_t Base = ImageBase();
  if (Address >= Base && Address - Base < image_.SizeOfImage()) {
    const auto Rva = static_cast<uint32_t>(Address - Base);
    const PeSection* Section = image_.SectionAt(Rva);
    return Text + StringPrintf(" (%s+0x%X%s%s)", config_.ImageName.c_str(), Rva, Section ? " in " : " in the headers",
                               Section ? Section->Name.c_str() : "");
  }
  if (const std::string* Trap = traps_.NameAt(Address)) return Text + " (trap: " + *Trap + ")";
  if (const GuestRegion* Region = cpu_->FindRegion(Address, 1)) return Text + " (" + Region->Name + ")";
  // The guard page belongs to no region, so it is recognized by its distance from the stack: 1 up
  // to kPageSize bytes below stack_base_.
  if (Address < stack_base_ && stack_base_ - Address <= kPageSize) return Text + " (stack guard page, below the stack)";
  return Text + " (unmapped)";
}

// ---- the image's messages ----

MessageArgument MessageArgument::Text(std::string_view Text) {
  MessageArgument Argument;
  Argument.Bytes.assign(Text.begin(), Text.end());
  // The image reads the text as a C string, and a string_view carries no terminator of its own.
  Argument.Bytes.push_back(0);
  return Argument;
}

MessageArgument MessageArgument::Guid(const EFI_GUID& Guid) {
  MessageArgument Argument;
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Guid);
  Argument.Bytes.assign(Bytes, Bytes + sizeof(Guid));
  return Argument;
}

void EmulatedModule::WatchMessages() {
  if (!config_.MessageSites) return;
  message_pages_ = std::make_unique<HostPages>(kMessageAreaSize);
  // The image may only read its arguments; Print fills them from the host side.
  cpu_->MapIdentity("message arguments", message_pages_->Data(), message_pages_->Size(), kGuestRead);
  // The level is known only at DebugPrint's entry, while the rendered text is available only at
  // the marker check. It is kept in message_level_ until CaptureMessage reports both together.
  cpu_->Watch(ImageBase() + config_.MessageSites->DebugPrintRva,
              [this] { message_level_ = cpu_->Read(Register::Rcx); });
  cpu_->Watch(ImageBase() + config_.MessageSites->MarkerCheckRva, [this] { CaptureMessage(); });
}

// ---- the seed buffers, checked where they lie ----

using sim::kSeedMessageBytes;
using sim::kSeedRecordBytes;
using sim::kSeedRequestBlockBytes;
using sim::kSeedWordOffset;
// Opcode of a near call. Four bytes follow it, a signed displacement counted from the next
// instruction, which makes the instruction 5 bytes long.
constexpr uint8_t kCallRel32 = 0xE8;
constexpr size_t kCallRel32Size = 5;

// Watches the entry of the seed request function and the instruction after each direct call to it.
// The entry notes which buffers are in use, and the return checks them.
void EmulatedModule::WatchSeedBuffers() {
  if (!config_.MessageSites || !config_.MessageSites->SeedRequestRva) return;
  const uint64_t Target = ImageBase() + *config_.MessageSites->SeedRequestRva;
  cpu_->Watch(Target, [this] { SeedRequestEntered(); });
  // Its return sites: every "call rel32" of the code that reaches it.
  for (const PeSection& Section : image_.Sections()) {
    // A section shorter than one call instruction cannot contain one.
    if (!Section.Executable() || Section.VirtualSize < kCallRel32Size) continue;
    const uint64_t Start = ImageBase() + Section.Rva;
    const auto* Code = HostPointer<const uint8_t>(Start);
    // Tries each byte offset instead of decoding instructions. A chance match inside another
    // instruction only adds a watch, and SeedRequestReturned ignores it unless a request is active
    // and the stack pointer fits.
    for (size_t At = 0; At + kCallRel32Size <= Section.VirtualSize; ++At) {
      if (Code[At] != kCallRel32) continue;
      int32_t Displacement = 0;
      // The displacement may be unaligned, hence the copy instead of a direct read.
      std::memcpy(&Displacement, Code + At + 1, sizeof(Displacement));
      const uint64_t Next = Start + At + kCallRel32Size;
      // A call at 0x1020 with displacement 0x100 has Next = 0x1025 and reaches 0x1125. The
      // displacement is widened with its sign so that backward calls match too.
      if (Next + static_cast<int64_t>(Displacement) == Target) cpu_->Watch(Next, [this] { SeedRequestReturned(); });
    }
  }
}

// At the function's first instruction RSP points at the return address and the arguments are still
// in their registers, so this is the place to note them. Starting from a fresh record drops
// anything left by an earlier request.
void EmulatedModule::SeedRequestEntered() {
  seed_ = SeedRequestWatch{};
  seed_.Active = true;
  seed_.EntryStack = cpu_->Read(Register::Rsp);
  seed_.Request = cpu_->Read(Register::Rcx);
  const uint64_t SeedWord = cpu_->Read(Register::Rdx);
  // RDX points at the seed word inside the record, so the record starts kSeedWordOffset bytes
  // earlier. A pointer too small for that gives 0, which later means there is no record to check.
  seed_.Record = SeedWord >= kSeedWordOffset ? SeedWord - kSeedWordOffset : 0;
}

void EmulatedModule::SeedRequestReturned() {
  // The return of the call that entered it, not a later call at the same site.
  if (!seed_.Active || cpu_->Read(Register::Rsp) != seed_.EntryStack + sizeof(uint64_t)) return;
  seed_.Active = false;
  const EFI_STATUS Status = cpu_->Read(Register::Rax);
  // The message buffer is due for checking as soon as the function returns, whatever its status,
  // but only if a SendWithAck succeeded and so gave its address.
  if (seed_.Exchanged) CheckZero(seed_.Message, kSeedMessageBytes, "the message buffer", "PeiHeciGetBiosSeed returned");
  // The request block and seed record still belong to the caller, which may be using them, so
  // their check is only marked here and made in RunGuest after the whole call has returned.
  seed_.LocalsDue = !EFI_ERROR(Status) && seed_.Request != 0 && seed_.Record != 0;
}

// Records a platform fault if any byte of the buffer is not zero. A buffer that cannot be read is
// recorded as well, so a bad address does not pass for a zeroed one.
void EmulatedModule::CheckZero(uint64_t Address, size_t Size, const std::string& What, const std::string& When) {
  std::vector<uint8_t> Bytes(Size);
  if (!cpu_->ReadMemory(Address, Bytes.data(), Size)) {
    platform_.Faults().Record("seed-buffer", What + " at " +
                                                 StringPrintf("0x%llX", static_cast<unsigned long long>(Address)) +
                                                 " cannot be read when " + When);
    return;
  }
  sim::RecordNonZeroSeedBuffer(platform_.Faults(), Bytes, Address, What, When);
}

// At the marker check's entry: RCX is the rendered text, RDX its length.
void EmulatedModule::CaptureMessage() {
  const uint64_t Text = cpu_->Read(Register::Rcx);
  const uint64_t Length = cpu_->Read(Register::Rdx);
  // The length is bounded first, which also keeps Length + 1 from wrapping to 0. A longer text is
  // skipped without a fault, whereas an unreadable one stops the run through Readable.
  if (Length > kMaxRenderedText || !Readable(Text, Length + 1, "the text DebugPrint renders")) return;
  if (config_.OnMessage) {
    // The view points straight into guest memory and is valid only during the callback; a receiver
    // that wants to keep the text must copy it.
    config_.OnMessage(message_level_, std::string_view(HostPointer<const char>(Text), static_cast<size_t>(Length)));
  }
}

// Calls the image's own DebugPrint with the format and the arguments' bytes placed in the message
// area. The rendered text comes back through CaptureMessage while the call runs.
EFI_STATUS EmulatedModule::Print(std::string What, uint64_t Level, std::string_view Format,
                                 std::span<const MessageArgument> Arguments) {
  // Level and format take two of the four argument registers, so at most two further arguments
  // fit. The first test also ensures that message_pages_ exists.
  if (!config_.MessageSites || Arguments.size() + 2 > kRegisterArguments) return EFI_UNSUPPORTED;
  std::vector<std::span<const uint8_t>> Placed;
  const MessageArgument FormatText = MessageArgument::Text(Format);
  Placed.emplace_back(FormatText.Bytes);
  for (const MessageArgument& Argument : Arguments) {
    if (!Argument.Bytes.empty()) Placed.emplace_back(Argument.Bytes);
  }
  // Adds up the padded sizes before anything is written, so an oversized message leaves the area
  // untouched. A 5-character format takes 6 bytes, padded to 8; with a 16-byte GUID the total is
  // 24.
  size_t Total = 0;
  for (const auto& Bytes : Placed) Total += RoundUp(Bytes.size(), sizeof(uint64_t));
  if (Total > message_pages_->Size()) return EFI_BUFFER_TOO_SMALL;

  // Clears the bytes of the previous message, so that padding and unused space do not depend on
  // what was printed before.
  std::memset(message_pages_->Data(), 0, message_pages_->Size());
  size_t Used = 0;
  auto Place = [&](std::span<const uint8_t> Bytes) {
    const uint64_t Guest = message_pages_->Address() + Used;
    std::memcpy(message_pages_->Data() + Used, Bytes.data(), Bytes.size());
    Used += RoundUp(Bytes.size(), sizeof(uint64_t));
    return Guest;
  };
  std::vector<uint64_t> Args = {Level, Place(FormatText.Bytes)};
  for (const MessageArgument& Argument : Arguments) {
    // An argument without bytes is passed by value; one with bytes is placed in the message area
    // and passed by its guest address.
    Args.push_back(Argument.Bytes.empty() ? Argument.Value : Place(Argument.Bytes));
  }
  const EFI_STATUS Status = RunGuest(std::move(What), ImageBase() + config_.MessageSites->DebugPrintRva, Args);
  // DebugPrint answers a BOOLEAN in AL, not a status: the call's record keeps
  // it in its name and counts as a success unless the run stopped at a fault.
  GuestCallStats& Stats = measurements_.Calls.back();
  if (!Stats.Faulted) {
    Stats.What += (Status & kBooleanMask) != 0 ? ", returned TRUE" : ", returned FALSE";
    Stats.Status = EFI_SUCCESS;
  }
  return Stats.Status;
}

// ---- calls into the image ----

sim::PeimEntryPoint EmulatedModule::Entry() { return &EntryThunk; }

// The host's arguments are ignored because the image must see guest objects: the mirrored services
// pointer, and a handle from the configuration or the placeholder cell.
EFI_STATUS EFIAPI EmulatedModule::EntryThunk(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  EmulatedModule& Module = sim::ActiveInstance<EmulatedModule>::Get("the emulated module's entry");
  const uint64_t Handle = Module.config_.FileHandle != 0 ? Module.config_.FileHandle : Module.guest_file_handle_;
  const uint64_t Args[] = {Handle, Module.guest_services_pointer_};
  return Module.RunGuest("entry", Module.ImageBase() + Module.image_.EntryRva(), Args);
}

EFI_STATUS EFIAPI EmulatedModule::NotifyThunk(EFI_PEI_SERVICES** PeiServices,
                                              EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi) {
  (void)PeiServices;
  EmulatedModule& Module = sim::ActiveInstance<EmulatedModule>::Get("the emulated module's notify");
  // ServeNotifyPpi gave the Foundation a copied list, so the descriptor that comes back is the
  // address of a copied entry, and that address is the key here.
  auto Found = Module.notify_proxies_.find(NotifyDescriptor);
  if (Found == Module.notify_proxies_.end()) {
    Module.platform_.Faults().Record("emu-notify", "a notify reached the image through an unknown descriptor");
    return kEmulationFaultStatus;
  }
  // Taken by value, because the image may register more notifies during the run and so change the
  // map.
  const NotifyProxy Proxy = Found->second;
  // The image gets the address of its own descriptor, not of the host copy, and the interface
  // translated to a guest address.
  const uint64_t Args[] = {Module.guest_services_pointer_, Proxy.GuestEntry, Module.GuestInterface(Ppi, Proxy.Guid)};
  return Module.RunGuest("notify " + FormatGuid(Proxy.Guid), Proxy.GuestNotify, Args);
}

// The single path for running image code: paint the stack, copy the HOBs in, call, copy them back,
// then record the outcome. A fault becomes a platform fault record and kEmulationFaultStatus, so
// the platform still receives a status.
EFI_STATUS EmulatedModule::RunGuest(std::string What, uint64_t Function, std::span<const uint64_t> Args) {
  GuestCallStats Stats;
  Stats.What = std::move(What);
  uint8_t* Stack = HostPointer<uint8_t>(stack_base_);
  // Resets the whole stack to a known byte, so Measure can find how deep this call wrote and
  // nothing from an earlier call remains in it.
  std::memset(Stack, config_.StackPaint, stack_top_ - stack_base_);
  // The processor's counter runs on across calls, so this call's share is the difference.
  const uint64_t Before = cpu_->Instructions();
  HobsToGuest();
  const std::optional<uint64_t> Rax = cpu_->Call(Function, Args, stack_top_, return_trap_);
  // Copied back even after a fault, so the platform sees whatever the image wrote to the HOB
  // memory up to that point.
  HobsToHost();
  Stats.Instructions = cpu_->Instructions() - Before;
  // Counts from just below the shadow area, as Measure does. At entry RSP is stack_top_ - 40, so a
  // function that pushes nothing uses 40 - 32 = 8 bytes, its return address.
  Stats.Stack.StackPointer = static_cast<size_t>(stack_top_ - kShadowAreaSize - cpu_->LowestStackPointer());
  Stats.DeepestRva = cpu_->DeepestInstruction() - ImageBase();
  if (Rax) {
    Stats.Status = *Rax;
  } else {
    // Call returns no value only when the run ended in a fault, so LastFault holds one here.
    const CpuFault& Fault = *cpu_->LastFault();
    Stats.Faulted = true;
    Stats.Status = kEmulationFaultStatus;
    platform_.Faults().Record("emu-" + Fault.Kind, Stats.What + ": " + Fault.Detail);
  }
  // The caller of a successful seed request zeroes its request block and
  // seed record before it returns to the platform.
  if (seed_.LocalsDue && Rax) {
    // These buffers may lie in stack frames that are already released. They can still be read,
    // because nothing repaints the stack until the next RunGuest.
    CheckZero(seed_.Request, kSeedRequestBlockBytes, "the request block", Stats.What + " returned");
    CheckZero(seed_.Record, kSeedRecordBytes, "the seed record", Stats.What + " returned");
  }
  // A request cut short by a fault would otherwise stay active and be matched against the next
  // call.
  seed_ = SeedRequestWatch{};
  Measure(Stats);
  if (config_.KeepMemory) KeepMemory(Stats);
  measurements_.Calls.push_back(std::move(Stats));
  return measurements_.Calls.back().Status;
}

// Finds the stack depth from the bytes that changed, which complements the stack pointer seen at
// instructions: it also shows writes below RSP.
void EmulatedModule::Measure(GuestCallStats& Stats) const {
  const std::span<const uint8_t> Stack(HostPointer<const uint8_t>(stack_base_), stack_top_ - stack_base_);
  // Counted from the caller's side of the return address: the return address
  // and everything below it, not the caller's 32-byte shadow area above it.
  const auto Frame = Stack.end() - kShadowAreaSize;
  // Searches upward from the low end for the first byte that differs from the paint. A deepest
  // byte that happens to equal the paint value goes unnoticed, so this figure alone can be too
  // low.
  const auto Deepest = std::find_if(Stack.begin(), Frame, [&](uint8_t Byte) { return Byte != config_.StackPaint; });
  // If the lowest changed byte lies 232 bytes below the stack's top, the result is 232 - 32 = 200.
  Stats.Stack.Painted = static_cast<size_t>(Frame - Deepest);
  Stats.PeakStack = Stats.Stack.Peak();
}

// Saves the stack, the HOB memory without its canary and the CMOS bank for CallResidue. It must
// run before the next call repaints the stack.
void EmulatedModule::KeepMemory(GuestCallStats& Stats) const {
  const auto* Stack = HostPointer<const uint8_t>(stack_base_);
  // The guest copy of the HOB list holds the host list's own addresses.
  sim::ComparedMemory Hobs =
      sim::ComparableHobMemory({hob_pages_->Data(), hob_bytes_ - sim::kHobCanarySize}, AddressOf(host_hobs_));
  const auto& Bank = platform_.Machine().Ports().Bank();
  Stats.MemoryAfter = {{"stack", {Stack, Stack + (stack_top_ - stack_base_)}, {}},
                       std::move(Hobs),
                       {"CMOS bank", {Bank.begin(), Bank.end()}, {}}};
}

// ---- traps ----

void EmulatedModule::ServeTrap(uint64_t Address) {
  // The image may have edited its HOB copy since the last crossing, and the service must see that.
  // The copy back afterwards brings HOBs that the service added or changed into the guest.
  HobsToHost();
  if (!traps_.Serve(Address)) {
    // The trap range covers whole pages, so execution can land on an address in it that no handler
    // was registered for.
    cpu_->Fault("trap", "execution reached " + Describe(Address) + ", which is no trap address");
  }
  HobsToGuest();
}

// Swaps the guest's services pointer for the host's. Any other value, null included, passes
// unchanged, so the host service is given the image's wrong argument as it was.
uint64_t EmulatedModule::HostServicesArgument(uint64_t GuestValue) const {
  return GuestValue == guest_services_pointer_ ? AddressOf(platform_.Services()) : GuestValue;
}

// Forwards exactly four 64-bit arguments, whatever the member's real signature; stack arguments
// are not passed on. Pointers need no translation because guest and host addresses agree, but they
// are not checked here either.
void EmulatedModule::ForwardRaw(void* HostMember) {
  const auto Member = reinterpret_cast<RawMember>(HostMember);
  const uint64_t Result = Member(HostServicesArgument(cpu_->Argument(kArg1)), cpu_->Argument(kArg2),
                                 cpu_->Argument(kArg3), cpu_->Argument(kArg4));
  cpu_->Return(Result);
}

// Stops the run with the name of the call instead of guessing a signature for it.
void EmulatedModule::Unbridged(std::string What) {
  cpu_->Fault("unbridged",
              "call through " + What + ", which the emulator does not bridge to the platform, " + cpu_->Where());
}

// Checks a pointer before host code follows it. On failure the run is already stopped with a
// fault, so the caller must leave at once without calling Return.
bool EmulatedModule::Readable(uint64_t Address, size_t Length, const char* What) {
  // The range has to lie within a single region; one that spans two adjoining regions is refused.
  const GuestRegion* Region = cpu_->FindRegion(Address, Length);
  if (Region != nullptr && (Region->Access & kGuestRead) != 0) return true;
  cpu_->Fault("bad-pointer", StringPrintf("%s: %zu bytes at %s are not readable guest memory, %s", What, Length,
                                          Describe(Address).c_str(), cpu_->Where().c_str()));
  return false;
}

// Like Readable, it stops the run on failure, but it accepts only the image's stack. Length is
// compared with the stack's size before the subtraction, so no sum can wrap: in a 0x10000-byte
// stack, 8 bytes fit up to offset 0xFFF8.
bool EmulatedModule::Writable(uint64_t Address, size_t Length, const char* What) {
  // The platform writes results only into the image's stack.
  if (Address >= stack_base_ && Length <= stack_top_ - stack_base_ &&
      Address - stack_base_ <= stack_top_ - stack_base_ - Length) {
    return true;
  }
  cpu_->Fault("bad-pointer", StringPrintf("%s: %zu bytes at %s do not lie in the image's stack, %s", What, Length,
                                          Describe(Address).c_str(), cpu_->Where().c_str()));
  return false;
}

// Checks a UTF-16 name one unit at a time, so a short name that ends right at a region's edge is
// accepted. Null, or a name without terminator within the limit, is left for the host function to
// judge.
bool EmulatedModule::ReadableName(uint64_t Address, const char* What) {
  if (Address == 0) return true;
  for (size_t Unit = 0; Unit < sim::kMaxVariableNameUnits; ++Unit) {
    const uint64_t At = Address + Unit * sizeof(CHAR16);
    if (!Readable(At, sizeof(CHAR16), What)) return false;
    if (*HostPointer<const CHAR16>(At) == u'\0') return true;
  }
  return true;
}

// Walks a descriptor list as the Foundation will, checking each entry before reading it and then
// the GUID it points to. Null is accepted and left to the Foundation; without a terminator the
// walk ends after kMaxDescriptorListLength entries.
template <typename Entry>
bool EmulatedModule::ReadableList(uint64_t Address, const char* What) {
  if (Address == 0) return true;
  for (size_t Index = 0; Index < sim::kMaxDescriptorListLength; ++Index) {
    const uint64_t At = Address + Index * sizeof(Entry);
    if (!Readable(At, sizeof(Entry), What)) return false;
    const Entry& Item = *HostPointer<const Entry>(At);
    if (Item.Guid != nullptr && !Readable(AddressOf(Item.Guid), sizeof(EFI_GUID), What)) return false;
    if ((Item.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return true;
  }
  return true;
}

// The image's list goes to the Foundation as it stands. Interfaces installed this way keep their
// guest addresses, which GuestInterface recognizes when they are located again.
void EmulatedModule::ServeInstallPpi() {
  const uint64_t List = cpu_->Argument(kArg2);
  if (!ReadableList<EFI_PEI_PPI_DESCRIPTOR>(List, "InstallPpi PpiList")) return;
  const EFI_PEI_SERVICES& Host = platform_.Foundation().Table();
  const EFI_STATUS Status =
      Host.InstallPpi(HostPointer<const EFI_PEI_SERVICES*>(HostServicesArgument(cpu_->Argument(kArg1))),
                      HostPointer<const EFI_PEI_PPI_DESCRIPTOR>(List));
  cpu_->Return(Status);
}

void EmulatedModule::ServeLocatePpi() {
  const uint64_t Guid = cpu_->Argument(kArg2);
  const uint64_t Instance = cpu_->Argument(kArg3);
  const uint64_t Descriptor = cpu_->Argument(kArg4);
  // The fifth argument comes from the stack, which ForwardRaw would not deliver; the results also
  // need translation, hence a handler of its own.
  const uint64_t Ppi = cpu_->Argument(kArg5);
  if (Guid != 0 && !Readable(Guid, sizeof(EFI_GUID), "LocatePpi Guid")) return;
  if (Descriptor != 0 && !Writable(Descriptor, sizeof(uint64_t), "LocatePpi PpiDescriptor")) return;
  if (Ppi != 0 && !Writable(Ppi, sizeof(uint64_t), "LocatePpi Ppi")) return;
  const EFI_PEI_SERVICES& Host = platform_.Foundation().Table();
  const EFI_STATUS Status =
      Host.LocatePpi(HostPointer<const EFI_PEI_SERVICES*>(HostServicesArgument(cpu_->Argument(kArg1))),
                     HostPointer<const EFI_GUID>(Guid), Instance, HostPointer<EFI_PEI_PPI_DESCRIPTOR*>(Descriptor),
                     HostPointer<void*>(Ppi));
  if (!EFI_ERROR(Status)) {
    // The Foundation answered with host objects: the image gets their mirrors.
    const EFI_GUID& Wanted = *HostPointer<const EFI_GUID>(Guid);
    // The Foundation has just written a host pointer into the image's variable; the same cell is
    // read and overwritten with the mirror's address before the image resumes.
    if (Ppi != 0) *HostPointer<uint64_t>(Ppi) = GuestInterface(*HostPointer<void*>(Ppi), Wanted);
    if (Descriptor != 0) {
      *HostPointer<uint64_t>(Descriptor) = GuestDescriptor(*HostPointer<const EFI_PEI_PPI_DESCRIPTOR*>(Descriptor));
    }
  }
  cpu_->Return(Status);
}

void EmulatedModule::ServeNotifyPpi() {
  const uint64_t List = cpu_->Argument(kArg2);
  if (!ReadableList<EFI_PEI_NOTIFY_DESCRIPTOR>(List, "NotifyPpi NotifyList")) return;
  // The Foundation calls notify functions as host code: it gets a copy of the
  // list whose functions lead back into the image through NotifyThunk.
  const EFI_PEI_NOTIFY_DESCRIPTOR* HostList = nullptr;
  if (List != 0) {
    // The copy is kept in the module because the Foundation holds on to the descriptors long after
    // this call returns.
    auto& Copy = notify_lists_.emplace_back();
    const auto* Entries = HostPointer<const EFI_PEI_NOTIFY_DESCRIPTOR>(List);
    for (size_t Index = 0; Index < sim::kMaxDescriptorListLength; ++Index) {
      // Copies up to and including the terminating entry. Appending can move the vector's storage,
      // so no entry's address is taken until this loop is done.
      Copy.push_back(Entries[Index]);
      if ((Entries[Index].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
    }
    for (size_t Index = 0; Index < Copy.size(); ++Index) {
      if (Copy[Index].Notify == nullptr) continue;
      const EFI_GUID Guid = Copy[Index].Guid != nullptr ? *Copy[Index].Guid : EFI_GUID{};
      // Remembers, under the copied entry's address, where the image's own entry and function are.
      // Entries are 24 bytes, so index 2 belongs to List + 48.
      notify_proxies_[&Copy[Index]] = {List + Index * sizeof(EFI_PEI_NOTIFY_DESCRIPTOR),
                                       AddressOf(reinterpret_cast<const void*>(Copy[Index].Notify)), Guid};
      // Replaced only after the image's function address has been saved above, as this overwrites
      // it.
      Copy[Index].Notify = &NotifyThunk;
    }
    HostList = Copy.data();
  }
  const EFI_PEI_SERVICES& Host = platform_.Foundation().Table();
  const EFI_STATUS Status =
      Host.NotifyPpi(HostPointer<const EFI_PEI_SERVICES*>(HostServicesArgument(cpu_->Argument(kArg1))), HostList);
  cpu_->Return(Status);
}

void EmulatedModule::ServeCreateHob() {
  // The upper register bits of a 16-bit argument are unspecified in this calling convention, so
  // both values are cut to their real width.
  const auto Type = static_cast<UINT16>(cpu_->Argument(kArg2));
  const auto Length = static_cast<UINT16>(cpu_->Argument(kArg3));
  const uint64_t Hob = cpu_->Argument(kArg4);
  if (Hob != 0 && !Writable(Hob, sizeof(uint64_t), "CreateHob Hob")) return;
  const EFI_PEI_SERVICES& Host = platform_.Foundation().Table();
  const EFI_STATUS Status =
      Host.CreateHob(HostPointer<const EFI_PEI_SERVICES*>(HostServicesArgument(cpu_->Argument(kArg1))), Type, Length,
                     HostPointer<void*>(Hob));
  // The Foundation returns an address in its own list; the image must get the same HOB in its
  // copy, or its writes would touch unmapped memory.
  if (Hob != 0 && !EFI_ERROR(Status)) *HostPointer<uint64_t>(Hob) = GuestHob(*HostPointer<uint64_t>(Hob));
  cpu_->Return(Status);
}

// Handled separately because it takes six arguments and the This pointer must be turned back into
// the host's. Data and attributes are written directly into the image's stack once the checks
// pass.
void EmulatedModule::ServeGetVariable(void* HostInterface) {
  const uint64_t This = cpu_->Argument(kArg1);
  const uint64_t Name = cpu_->Argument(kArg2);
  const uint64_t Guid = cpu_->Argument(kArg3);
  const uint64_t Attributes = cpu_->Argument(kArg4);
  const uint64_t DataSize = cpu_->Argument(kArg5);
  const uint64_t Data = cpu_->Argument(kArg6);
  if (!ReadableName(Name, "GetVariable VariableName")) return;
  if (Guid != 0 && !Readable(Guid, sizeof(EFI_GUID), "GetVariable VariableGuid")) return;
  if (Attributes != 0 && !Writable(Attributes, sizeof(UINT32), "GetVariable Attributes")) return;
  if (DataSize != 0 && !Writable(DataSize, sizeof(UINTN), "GetVariable DataSize")) return;
  // DataSize may be read here only because the line above has checked it. A capacity of 0 asks
  // only for the size, so Data is not examined then.
  if (DataSize != 0 && Data != 0 && *HostPointer<UINTN>(DataSize) != 0 &&
      !Writable(Data, *HostPointer<UINTN>(DataSize), "GetVariable Data")) {
    return;
  }
  auto* Ppi = static_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(HostInterface);
  const EFI_STATUS Status =
      Ppi->GetVariable(static_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(this->HostInterface(This)),
                       HostPointer<const CHAR16>(Name), HostPointer<const EFI_GUID>(Guid),
                       HostPointer<UINT32>(Attributes), HostPointer<UINTN>(DataSize), HostPointer<void>(Data));
  cpu_->Return(Status);
}

// Given its own handler for the narrow result: the UINT8 is widened to 64 bits, so the image finds
// the rest of RAX zero.
void EmulatedModule::ServePcdGet8(void* HostMember) {
  const UINT8 Value = reinterpret_cast<PCD_PPI_GET8>(HostMember)(cpu_->Argument(kArg1));
  cpu_->Return(Value);
}

// Cuts the second argument to 8 bits and calls through the member's true type, so stray upper
// register bits do not reach the host.
void EmulatedModule::ServePcdSet8(void* HostMember) {
  const EFI_STATUS Status =
      reinterpret_cast<PCD_PPI_SET8>(HostMember)(cpu_->Argument(kArg1), static_cast<UINT8>(cpu_->Argument(kArg2)));
  cpu_->Return(Status);
}

void EmulatedModule::ServeSendWithAck(void* HostInterface) {
  uint64_t Args[kArg13 + 1];
  // Reads all 13 arguments up front: the first four from registers, the other nine from the stack
  // above the shadow area.
  for (size_t Index = 0; Index <= kArg13; ++Index) Args[Index] = cpu_->Argument(Index);
  const uint64_t Request = Args[kArg8];
  const auto RequestLength = static_cast<UINT32>(Args[kArg9]);
  const uint64_t Response = Args[kArg10];
  const uint64_t ResponseLength = Args[kArg11];
  if (Request != 0 && RequestLength != 0 && !Readable(Request, RequestLength, "SendWithAck RequestMessage")) return;
  // ResponseLength is both input and output: it must be writable for the result, and its current
  // value is the capacity against which the response buffer is checked next.
  if (ResponseLength != 0 && !Writable(ResponseLength, sizeof(UINT32), "SendWithAck ResponseLength")) return;
  if (ResponseLength != 0 && Response != 0 &&
      !Writable(Response, *HostPointer<UINT32>(ResponseLength), "SendWithAck ResponseBuffer")) {
    return;
  }
  auto* Ppi = static_cast<HECI_CONTROL_PPI*>(HostInterface);
  const EFI_STATUS Status =
      Ppi->SendWithAck(static_cast<HECI_CONTROL_PPI*>(this->HostInterface(Args[kArg1])), Args[kArg2], Args[kArg3],
                       Args[kArg4], static_cast<UINT8>(Args[kArg5]), static_cast<UINT8>(Args[kArg6]),
                       static_cast<UINT8>(Args[kArg7]), HostPointer<void>(Request), RequestLength,
                       HostPointer<void>(Response), HostPointer<UINT32>(ResponseLength), Args[kArg12], Args[kArg13]);
  // Notes the request buffer of a successful exchange during a seed request, so
  // SeedRequestReturned knows what must be zero. With several exchanges the last one counts.
  if (seed_.Active && !EFI_ERROR(Status)) {
    seed_.Exchanged = true;
    seed_.Message = Request;
  }
  // What the simulated CSME leaves in RCX, RDX, R8-R11 on return, the image finds there.
  if (sim::Csme::IsCsmePpi(Ppi)) {
    constexpr Register kVolatile[sim::kVolatileRegisters] = {Register::Rcx, Register::Rdx, Register::R8,
                                                             Register::R9,  Register::R10, Register::R11};
    const sim::VolatileRegisters& Left = sim::Csme::RegistersOnReturn();
    // Written after the host call and before Return, which sets RAX and leaves these registers as
    // they are.
    for (size_t I = 0; I < sim::kVolatileRegisters; ++I) cpu_->Write(kVolatile[I], Left[I]);
  }
  cpu_->Return(Status);
}

// ---- translation ----

void* EmulatedModule::HostInterface(uint64_t GuestValue) const {
  // Reverses GuestInterface for This pointers. A value that is no known mirror is passed on
  // unchanged, as for an interface in guest memory.
  auto Found = mirrored_.find(GuestValue);
  return Found != mirrored_.end() ? Found->second : HostPointer<void>(GuestValue);
}

// Gives the image a table of traps in place of a host interface. The GUID decides how many members
// are mirrored and which of them need argument checks or narrowing; a null interface stays null.
uint64_t EmulatedModule::GuestInterface(void* HostInterface, const EFI_GUID& Guid) {
  if (HostInterface == nullptr) return 0;
  // An interface in guest memory (installed by the image itself) stays as it is.
  if (cpu_->FindRegion(AddressOf(HostInterface), 1) != nullptr) return AddressOf(HostInterface);
  // One host interface gets one mirror, so the image sees the same pointer at each lookup. The key
  // is the address alone, so the GUID of the first lookup settles the table's shape.
  if (auto Found = mirrors_.find(HostInterface); Found != mirrors_.end()) return Found->second.Guest;

  const std::string What = "PPI " + FormatGuid(Guid);
  void* const* Members = static_cast<void* const*>(HostInterface);
  uint64_t Guest = 0;
  if (GuidEquals(Guid, sim::kReadOnlyVariable2PpiGuid)) {
    Guest = MirrorTable(What, kVariablePpiMembers, [&](size_t Index) -> TrapArea::Handler {
      if (Index == kGetVariableMember) return [this, HostInterface] { ServeGetVariable(HostInterface); };
      // Read now, while the table is built, because Members is a local that the stored handler
      // must not refer to.
      void* Member = Members[Index];
      return [this, Member] { ForwardRaw(Member); };
    });
  } else if (GuidEquals(Guid, sim::kDynamicPcdPpiGuid)) {
    // The platform's own PCD table has a different member count from the standard one. Choosing
    // the right count keeps the loop from reading past the end of the host table.
    const bool Platform = HostInterface == platform_.Pcds().Ppi();
    Guest = MirrorTable(What, Platform ? sim::kSimPcdPpiMemberCount : kPcdPpiMemberCount,
                        [&](size_t Index) -> TrapArea::Handler {
                          void* Member = Members[Index];
                          if (Index == kPcdPpiGet8Index) return [this, Member] { ServePcdGet8(Member); };
                          if (Index == kPcdPpiSet8Index) return [this, Member] { ServePcdSet8(Member); };
                          return [this, Member] { ForwardRaw(Member); };
                        });
  } else if (GuidEquals(Guid, sim::kHeciControlPpiGuid)) {
    Guest = MirrorTable(What, kHeciMirrorMembers, [&](size_t Index) -> TrapArea::Handler {
      if (Index == kSendWithAckMember) return [this, HostInterface] { ServeSendWithAck(HostInterface); };
      return [this, What, Index] { Unbridged(StringPrintf("%s member %zu", What.c_str(), Index)); };
    });
  } else {
    // The layout behind an unknown GUID is not known, so the host table is never read here.
    // Calling any of the mirrored members stops the run with the PPI's GUID and the member's
    // index.
    Guest = MirrorTable(What, kUnknownPpiMembers, [&](size_t Index) -> TrapArea::Handler {
      return [this, What, Index] { Unbridged(StringPrintf("%s member %zu", What.c_str(), Index)); };
    });
  }
  // Both directions are recorded together: host to guest for later lookups, guest to host for the
  // This pointers that the image passes back.
  mirrors_[HostInterface] = {Guest, Guid};
  mirrored_[Guest] = HostInterface;
  return Guest;
}

// Copies the GUID into the platform tables, since the image cannot read host memory. Each call
// takes new room.
uint64_t EmulatedModule::GuestGuid(const EFI_GUID& Guid) {
  const uint64_t Guest = tables_.Allocate(sizeof(EFI_GUID));
  *tables_.At<EFI_GUID>(Guest) = Guid;
  return Guest;
}

// Mirrors a host PPI descriptor for the image, with GUID and interface translated. A descriptor
// the image installed itself is returned as it is, and others are built once, so later changes to
// the host's descriptor are not followed.
uint64_t EmulatedModule::GuestDescriptor(const EFI_PEI_PPI_DESCRIPTOR* HostDescriptor) {
  if (HostDescriptor == nullptr) return 0;
  if (cpu_->FindRegion(AddressOf(HostDescriptor), sizeof(*HostDescriptor)) != nullptr) return AddressOf(HostDescriptor);
  if (auto Found = descriptors_.find(HostDescriptor); Found != descriptors_.end()) return Found->second;
  // A descriptor without a GUID gets an all-zero one, which makes GuestInterface treat the PPI as
  // unknown.
  const EFI_GUID Guid = HostDescriptor->Guid != nullptr ? *HostDescriptor->Guid : EFI_GUID{};
  const uint64_t Guest = tables_.Allocate(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  auto& Copy = *tables_.At<EFI_PEI_PPI_DESCRIPTOR>(Guest);
  Copy.Flags = HostDescriptor->Flags;
  Copy.Guid = HostPointer<const EFI_GUID>(GuestGuid(Guid));
  Copy.Ppi = HostPointer<void>(GuestInterface(HostDescriptor->Ppi, Guid));
  descriptors_[HostDescriptor] = Guest;
  return Guest;
}

// ---- HOB memory ----

void EmulatedModule::HobsToGuest() { std::memcpy(hob_pages_->Data(), host_hobs_, hob_bytes_); }
// Both copies are byte for byte, so addresses stored inside the list stay those of the host's list
// in either copy.
void EmulatedModule::HobsToHost() { std::memcpy(host_hobs_, hob_pages_->Data(), hob_bytes_); }

// Moves an address from the host's list to the same offset in the guest's copy: 0x38 bytes into
// one is 0x38 bytes into the other. An address outside the list is returned unchanged.
uint64_t EmulatedModule::GuestHob(uint64_t HostAddress) const {
  const uint64_t Start = AddressOf(host_hobs_);
  if (HostAddress < Start || HostAddress - Start >= hob_bytes_) return HostAddress;
  return hob_pages_->Address() + (HostAddress - Start);
}

}  // namespace peim::emu
