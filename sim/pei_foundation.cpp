/*
 * Models the PEI services over two growing lists, installed PPIs and registered notifies, which
 * refer to each other by index. Installing a PPI looks for matching notifies, and registering a
 * notify looks for matching PPIs; a callback match runs at once, while a dispatch match waits in
 * due_ until DispatchDueNotifications. RunModule drives this: it runs the entry on the guest
 * stack, verifies the platform state, then drains due_. caller_ names whoever is running, so that
 * log records and faults are charged to the right module.
 */
#include "pei_foundation.h"

#include "platform/host/host_stack.h"
#include "seed_watch.h"
#include "sim_text.h"

namespace peim::sim {
namespace {

// How the walk of a descriptor list ended; only Terminated lets a service accept the list.
enum class ListShape : uint8_t { Terminated, Null, Unterminated };

// Collects the entries of a descriptor list up to and including the one that
// carries TERMINATE_LIST, reading at most kMaxDescriptorListLength entries.
template <typename Descriptor>
ListShape CollectList(const Descriptor* List, std::vector<const Descriptor*>& Entries) {
  if (List == nullptr) return ListShape::Null;
  for (size_t Index = 0; Index < kMaxDescriptorListLength; ++Index) {
    // Stored before the flag is tested, because the terminating descriptor is itself a real entry.
    // A list of one therefore yields one entry, and 64 entries without the flag yield all 64 and
    // Unterminated.
    Entries.push_back(&List[Index]);
    if ((List[Index].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return ListShape::Terminated;
  }
  return ListShape::Unterminated;
}

std::string GuidText(const EFI_GUID* Guid) { return Guid == nullptr ? "(null guid)" : FormatGuid(*Guid); }

std::string Address(const void* Pointer) { return StringPrintf("%p", Pointer); }

// Target picks the pointer to print, since PPI and notify descriptors keep it in different fields.
template <typename Descriptor>
std::string DescribeEntries(const std::vector<const Descriptor*>& Entries, const void* (*Target)(const Descriptor&)) {
  std::string Text;
  for (const Descriptor* Entry : Entries) {
    if (!Text.empty()) Text += "; ";
    Text += StringPrintf("%s flags=0x%llX %s", GuidText(Entry->Guid).c_str(),
                         static_cast<unsigned long long>(Entry->Flags), Address(Target(*Entry)).c_str());
  }
  return Text;
}

const void* PpiOf(const EFI_PEI_PPI_DESCRIPTOR& Entry) { return Entry.Ppi; }
const void* NotifyOf(const EFI_PEI_NOTIFY_DESCRIPTOR& Entry) { return reinterpret_cast<const void*>(Entry.Notify); }

bool IsCallback(UINTN Flags) { return (Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0; }

}  // namespace

PeiFoundation::PeiFoundation(SimLog& Log, FaultLog& Faults, size_t HobMemorySize)
    : log_(Log), faults_(Faults), hobs_(HobMemorySize) {
  BuildTable();
  BuildIdt();
}

void PeiFoundation::BuildIdt() {
  // 256 gates of 16 bytes make 512 words; the blocks below have 513, one extra for the word under
  // the base.
  constexpr size_t kIdtWords = kIdtGateCount * kIdtGateSize / sizeof(uint64_t);
  // Below the base: the services pointer. Every word of the IDT itself, and
  // of the decoy, leads to the trap table, so that a services pointer looked
  // for anywhere else is caught rather than dereferenced as zero.
  const auto Decoy = reinterpret_cast<uintptr_t>(&decoy_pointer_);
  idt_block_.assign(1 + kIdtWords, Decoy);
  idt_block_[0] = reinterpret_cast<uintptr_t>(Services());
  decoy_block_.assign(1 + kIdtWords, Decoy);
}

// The base is the second word of the block, so the 8 bytes below it are idt_block_[0]. The address
// holds as long as the vector is not resized after BuildIdt.
uint64_t PeiFoundation::IdtBase() const { return reinterpret_cast<uintptr_t>(&idt_block_[1]); }
uint64_t PeiFoundation::DecoyIdtBase() const { return reinterpret_cast<uintptr_t>(&decoy_block_[1]); }

void PeiFoundation::LogCall(const char* Service, std::string Arguments, EFI_STATUS Status) {
  log_.Add(ServiceCall{0, caller_, Service, std::move(Arguments), Status, true});
}

// EFI_SUCCESS is only a filler when HasStatus is false; Describe then prints no status.
void PeiFoundation::LogUnsupported(const char* Service, bool HasStatus) {
  log_.Add(ServiceCall{0, caller_, Service, "not served", HasStatus ? EFI_UNSUPPORTED : EFI_SUCCESS, HasStatus});
}

void PeiFoundation::CheckServicesArgument(const char* Service, const EFI_PEI_SERVICES** PeiServices) {
  // Compares the pointer itself, not the table it leads to, so a module's own copy of the table
  // pointer is also reported. The call is only recorded here, not refused.
  if (PeiServices == Services()) return;
  faults_.Record("services-pointer",
                 StringPrintf("%s called by %s with PeiServices %p instead of %p", Service, caller_.c_str(),
                              static_cast<const void*>(PeiServices), static_cast<const void*>(Services())));
}

EFI_STATUS PeiFoundation::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Entries;
  const ListShape Shape = CollectList(PpiList, Entries);
  std::string Arguments = DescribeEntries(Entries, &PpiOf);
  if (Shape == ListShape::Unterminated) {
    faults_.Record("unterminated-list", StringPrintf("InstallPpi by %s: no TERMINATE_LIST within %zu descriptors",
                                                     caller_.c_str(), kMaxDescriptorListLength));
  }
  EFI_STATUS Status = Shape == ListShape::Terminated ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  // The whole list is checked before anything is installed, so one bad entry rejects all of them.
  // For a null list there are no entries and the status above stands.
  for (const auto* Entry : Entries) {
    if ((Entry->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Entry->Guid == nullptr) Status = EFI_INVALID_PARAMETER;
  }
  // Logged before installing, so that the call comes ahead of the callbacks it sets off.
  LogCall("InstallPpi", std::move(Arguments), Status);
  if (EFI_ERROR(Status)) return Status;
  for (const auto* Entry : Entries) {
    // The GUID and interface are copied but the descriptor is kept by address, so the caller's
    // list must outlive the call. Entries go in one at a time: a callback for the first cannot yet
    // locate the second.
    ppis_.push_back({*Entry->Guid, Entry, Entry->Ppi, caller_});
    OnInstalled(ppis_.size() - 1);
  }
  return EFI_SUCCESS;
}

void PeiFoundation::OnInstalled(size_t PpiIndex) {
  // Notifications registered from inside these callbacks see this PPI as
  // already installed and are served by NotifyPpi; hence the fixed count.
  const size_t Count = notifies_.size();
  for (size_t Notify = 0; Notify < Count; ++Notify) {
    // Indexed afresh each time, since a callback may grow both vectors and invalidate references
    // into them.
    if (!GuidEquals(notifies_[Notify].Guid, ppis_[PpiIndex].Guid)) continue;
    if (IsCallback(notifies_[Notify].Flags)) {
      RunNotify(Notify, PpiIndex, NotifyEventKind::Callback);
    } else {
      due_.push_back({Notify, PpiIndex});
    }
  }
}

EFI_STATUS PeiFoundation::LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                    void** Ppi) {
  std::string Arguments = StringPrintf("%s instance=%llu descriptor=%s", GuidText(Guid).c_str(),
                                       static_cast<unsigned long long>(Instance), PpiDescriptor ? "wanted" : "null");
  // On this and the not-found path the output pointers are left untouched.
  if (Guid == nullptr || Ppi == nullptr) {
    LogCall("LocatePpi", std::move(Arguments), EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINTN Seen = 0;
  for (const auto& Installed : ppis_) {
    // Seen advances only on a GUID match, because the left test short-circuits. With matches at
    // indexes 0 and 3 and Instance 1, index 0 raises Seen from 0 to 1 and index 3 is the one
    // returned.
    if (!GuidEquals(Installed.Guid, *Guid) || Seen++ != Instance) continue;
    *Ppi = Installed.Interface;
    if (PpiDescriptor != nullptr) *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(Installed.Descriptor);
    LogCall("LocatePpi", Arguments + " -> " + Address(Installed.Interface), EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  LogCall("LocatePpi", std::move(Arguments), EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiFoundation::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> Entries;
  const ListShape Shape = CollectList(NotifyList, Entries);
  std::string Arguments = DescribeEntries(Entries, &NotifyOf);
  if (Shape == ListShape::Unterminated) {
    faults_.Record("unterminated-list", StringPrintf("NotifyPpi by %s: no TERMINATE_LIST within %zu descriptors",
                                                     caller_.c_str(), kMaxDescriptorListLength));
  }
  EFI_STATUS Status = Shape == ListShape::Terminated ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  for (const auto* Entry : Entries) {
    if ((Entry->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || Entry->Guid == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else if (Entry->Notify == nullptr) {
      faults_.Record("null-member", StringPrintf("NotifyPpi by %s: null notify function for %s", caller_.c_str(),
                                                 FormatGuid(*Entry->Guid).c_str()));
      Status = EFI_INVALID_PARAMETER;
    }
  }
  // An injected status replaces success only; a malformed list keeps EFI_INVALID_PARAMETER.
  if (!EFI_ERROR(Status) && injection_.NotifyPpiStatus) Status = *injection_.NotifyPpiStatus;
  LogCall("NotifyPpi", std::move(Arguments), Status);
  // Every entry gets a record, also when the call fails, with the status of the whole call; a null
  // GUID is logged as zeros. This precedes registration, which may already run callbacks.
  for (const auto* Entry : Entries) {
    log_.Add(NotifyEvent{0, NotifyEventKind::Registered, caller_, Entry->Guid ? *Entry->Guid : EFI_GUID{}, Entry->Flags,
                         reinterpret_cast<uintptr_t>(Entry->Notify), Status});
  }
  if (EFI_ERROR(Status)) return Status;
  for (const auto* Entry : Entries) RegisterNotify(*Entry);
  return Status;
}

void PeiFoundation::RegisterNotify(const EFI_PEI_NOTIFY_DESCRIPTOR& Entry) {
  // Added before the scan below, so that a PPI installed from one of its callbacks finds this
  // notify in OnInstalled. The fixed count then keeps the scan from serving that PPI twice: with 2
  // PPIs present and a third installed meanwhile, the loop still stops at 2.
  notifies_.push_back({*Entry.Guid, Entry.Flags, Entry.Notify, &Entry, caller_});
  const size_t Notify = notifies_.size() - 1;
  const size_t Count = ppis_.size();
  for (size_t Ppi = 0; Ppi < Count; ++Ppi) {
    if (!GuidEquals(ppis_[Ppi].Guid, *Entry.Guid)) continue;
    // The callback flag decides; an entry that also carries the dispatch flag is still run at
    // once.
    if (IsCallback(Entry.Flags)) {
      RunNotify(Notify, Ppi, NotifyEventKind::Callback);
    } else {
      due_.push_back({Notify, Ppi});
    }
  }
}

void PeiFoundation::RunNotify(size_t NotifyIndex, size_t PpiIndex, NotifyEventKind Kind) {
  const RegisteredNotify Notify = notifies_[NotifyIndex];  // a copy: the notify may register more
  // Services called by the notify are charged to the module that registered it. Notifies can nest,
  // so the previous name is kept in this frame and put back afterwards.
  std::string Saved = std::move(caller_);
  caller_ = Notify.Registrant;
  const std::string What = "notify " + FormatGuid(Notify.Guid);
  // A notify can be reached from inside a service, so module code is explicitly put back on the
  // guest stack.
  const EFI_STATUS Status = host::OnGuestStack([&] {
    return CallWatchedNotify(What, Notify.Notify, const_cast<EFI_PEI_SERVICES**>(Services()),
                             const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(Notify.Descriptor), ppis_[PpiIndex].Interface);
  });
  caller_ = std::move(Saved);
  log_.Add(NotifyEvent{0, Kind, Notify.Registrant, Notify.Guid, Notify.Flags,
                       reinterpret_cast<uintptr_t>(Notify.Notify), Status});
  VerifyPlatformState(Notify.Registrant + " notify " + FormatGuid(Notify.Guid));
}

EFI_STATUS PeiFoundation::CreateHob(UINT16 Type, UINT16 Length, void** Hob) {
  std::string Arguments = StringPrintf("type=0x%04X length=%u", Type, Length);
  EFI_STATUS Status = EFI_SUCCESS;
  // The injected status wins over CreateHobGivesNoHob when both are set, and leaves *Hob alone.
  if (injection_.CreateHobStatus) {
    Status = *injection_.CreateHobStatus;
  } else if (injection_.CreateHobGivesNoHob) {
    if (Hob != nullptr) *Hob = nullptr;
    Arguments += " -> no HOB";
  } else {
    Status = hobs_.Create(Type, Length, Hob);
    // *Hob is read only after success.
    if (!EFI_ERROR(Status)) Arguments += " -> " + Address(*Hob);
  }
  LogCall("CreateHob", std::move(Arguments), Status);
  return Status;
}

EFI_STATUS PeiFoundation::RunModule(std::string_view Name, PeimEntryPoint Entry) {
  if (Entry == nullptr) {
    faults_.Record("null-member",
                   StringPrintf("module %.*s has no entry point", static_cast<int>(Name.size()), Name.data()));
    return EFI_INVALID_PARAMETER;
  }
  std::string Saved = std::move(caller_);
  caller_ = std::string(Name);
  EFI_PEI_FILE_HANDLE FileHandle = &file_handle_;
  // Taken before the entry runs, whereas the ModuleRun record is added after it returns and so
  // follows the module's own calls.
  const uint64_t Started = log_.NextSequence();
  const EFI_STATUS Status = host::OnGuestStack([&] { return Entry(FileHandle, Services()); });
  caller_ = std::move(Saved);
  log_.Add(ModuleRun{0, std::string(Name), Status, Started});
  // Checked before the due notifications run, so that damage done by the entry is reported under
  // its own name.
  VerifyPlatformState(Name);
  DispatchDueNotifications();
  return Status;
}

void PeiFoundation::DispatchDueNotifications() {
  size_t Dispatched = 0;
  while (!due_.empty()) {
    // The 1024th notification still runs; the next one raises the fault and empties the queue,
    // which ends a notify that keeps making new ones due.
    if (++Dispatched > kMaxDispatchPerRound) {
      faults_.Record("notify-loop", StringPrintf("more than %zu dispatch notifications in one round; %zu dropped",
                                                 kMaxDispatchPerRound, due_.size()));
      due_.clear();
      return;
    }
    // Copied and removed before it runs, since the notify may append to due_; what it appends is
    // served in this same round.
    const DueNotify Next = due_.front();
    due_.pop_front();
    RunNotify(Next.Notify, Next.Ppi, NotifyEventKind::Dispatched);
  }
}

bool PeiFoundation::VerifyPlatformState(std::string_view After) {
  bool Intact = true;
  std::string HobError = hobs_.Verify();
  if (!HobError.empty()) {
    Intact = false;
    // A damaged list stays damaged: report each new damage once.
    if (HobError != reported_hob_error_) {
      faults_.Record("hob-list",
                     StringPrintf("after %.*s: %s", static_cast<int>(After.size()), After.data(), HobError.c_str()));
      reported_hob_error_ = std::move(HobError);
    }
  }
  const auto Expected = reinterpret_cast<uintptr_t>(Services());
  // Unlike HOB damage this is reported every time, because the word is repaired below and a
  // mismatch is therefore a new overwrite.
  if (idt_block_[0] != Expected) {
    Intact = false;
    faults_.Record(
        "idt-services-pointer",
        StringPrintf("after %.*s: the services pointer below the IDT base was overwritten (0x%llX)",
                     static_cast<int>(After.size()), After.data(), static_cast<unsigned long long>(idt_block_[0])));
    idt_block_[0] = Expected;  // restored so that later calls still reach the Foundation
  }
  return Intact;
}

}  // namespace peim::sim
