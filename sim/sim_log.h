// The ordered record of what the module asked of the platform: service calls,
// variable reads, PCD accesses, notifications and module runs. Every record
// carries a sequence number shared by all kinds so that a viewer can merge them.
#ifndef PEIM_SIM_SIM_LOG_H_
#define PEIM_SIM_SIM_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "include/efi_types.h"

namespace peim::sim {

// A call of a PEI service, by the module (Caller = module name, or its notify)
// or by the platform installing PPIs of other modules (Caller = "platform").
struct ServiceCall {
  uint64_t Sequence = 0;
  std::string Caller;
  std::string Service;    // "LocatePpi", ...
  std::string Arguments;  // the arguments of interest, readable
  EFI_STATUS Status = EFI_SUCCESS;
  bool HasStatus = true;  // false for the members without a status
};

struct VariableRead {
  uint64_t Sequence = 0;
  bool NameValid = false;  // false for a null or unterminated name
  std::u16string Name;
  bool GuidValid = false;
  EFI_GUID Guid{};
  bool AttributesWanted = false;
  bool DataSizeValid = false;
  uint64_t DataSizeIn = 0;
  uint64_t DataSizeOut = 0;
  // Every byte of the buffer the caller offered (DataSize on entry) was zero:
  // bytes a short variable does not supply then read as zero.
  bool BufferZeroOnEntry = false;
  EFI_STATUS Status = EFI_SUCCESS;
};

enum class PcdOperation : uint8_t { Get8, Set8 };

struct PcdAccess {
  uint64_t Sequence = 0;
  PcdOperation Operation = PcdOperation::Get8;
  uint64_t Token = 0;
  uint8_t Value = 0;  // read, or asked to be written
  EFI_STATUS Status = EFI_SUCCESS;
};

enum class NotifyEventKind : uint8_t {
  Registered,  // one entry of a NotifyPpi list; Status is NotifyPpi's
  Callback,    // a callback notification ran inside InstallPpi or NotifyPpi
  Dispatched,  // a dispatch notification ran from the dispatcher
};

struct NotifyEvent {
  uint64_t Sequence = 0;
  NotifyEventKind Kind = NotifyEventKind::Registered;
  std::string Registrant;  // the caller that registered the notification
  EFI_GUID Guid{};
  uint64_t Flags = 0;
  uintptr_t Notify = 0;  // address of the notify function
  EFI_STATUS Status = EFI_SUCCESS;
};

struct ModuleRun {
  uint64_t Sequence = 0;  // logged when the module returns
  std::string Name;
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t Started = 0;  // the sequence number that was next when it was entered
};

class SimLog {
 public:
  void Add(ServiceCall Record) { services_.push_back(Stamp(std::move(Record))); }
  void Add(VariableRead Record) { variables_.push_back(Stamp(std::move(Record))); }
  void Add(PcdAccess Record) { pcds_.push_back(Stamp(std::move(Record))); }
  void Add(NotifyEvent Record) { notifications_.push_back(Stamp(std::move(Record))); }
  void Add(ModuleRun Record) { modules_.push_back(Stamp(std::move(Record))); }

  const std::vector<ServiceCall>& Services() const { return services_; }
  const std::vector<VariableRead>& Variables() const { return variables_; }
  const std::vector<PcdAccess>& Pcds() const { return pcds_; }
  const std::vector<NotifyEvent>& Notifications() const { return notifications_; }
  const std::vector<ModuleRun>& Modules() const { return modules_; }

  // The sequence number of the next record: what happens now (a message, say)
  // comes after every record below it.
  uint64_t NextSequence() const { return next_; }

  // The service calls of one service, in order.
  std::vector<ServiceCall> CallsOf(const std::string& Service) const {
    std::vector<ServiceCall> Calls;
    for (const auto& Call : services_) {
      if (Call.Service == Service) Calls.push_back(Call);
    }
    return Calls;
  }

  void Clear() { *this = SimLog(); }

 private:
  template <typename R>
  R Stamp(R Record) {
    Record.Sequence = next_++;
    return Record;
  }

  uint64_t next_ = 0;
  std::vector<ServiceCall> services_;
  std::vector<VariableRead> variables_;
  std::vector<PcdAccess> pcds_;
  std::vector<NotifyEvent> notifications_;
  std::vector<ModuleRun> modules_;
};

}  // namespace peim::sim

#endif  // PEIM_SIM_SIM_LOG_H_
