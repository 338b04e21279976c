// The file a CMOS bank is kept in between runs: the user's data. Opening it
// follows symlinks once to the file they name, refuses anything but a regular
// file before reading it, refuses to replace a read-only bank, and for a kept
// bank holds an advisory lock from load to save so that concurrent runs on one
// bank take turns instead of losing each other's boots.
#ifndef PEIM_SIM_BANK_FILE_H_
#define PEIM_SIM_BANK_FILE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace peim::sim {

enum class BankAccess : uint8_t {
  Kept,      // loaded if it exists, locked, saved back (created when missing)
  ReadOnly,  // loaded, never written, never locked; must exist
  Replaced,  // checked as Kept, but neither read nor locked: written whole without being loaded
};

class BankFile {
 public:
  BankFile() = default;
  ~BankFile();
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;

  // Resolves and checks Named, locks it (Kept), and reads at most Limit + 1
  // bytes of it (but Replaced). False with Error "PATH: WHY" when it cannot be
  // used. OnWait, when set, hears of a lock that another run holds, before
  // this one waits for it.
  bool Open(const std::filesystem::path& Named, BankAccess Access, size_t Limit, std::string& Error,
            const std::function<void(const std::filesystem::path& Lock)>& OnWait = {});
  // Replaces the bank with Bytes (not ReadOnly); the lock stays held.
  bool Save(std::span<const uint8_t> Bytes, std::string& Error) const;

  const std::filesystem::path& Named() const { return named_; }
  // Named with every symlink followed; Named itself when it is no link.
  const std::filesystem::path& Target() const { return target_; }
  bool ThroughLink() const { return target_ != named_; }
  bool Existed() const { return existed_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  bool Check(BankAccess Access, std::string& Error);
  bool Lock(std::string& Error, const std::function<void(const std::filesystem::path&)>& OnWait);
  bool Read(size_t Limit, std::string& Error);

  BankAccess access_ = BankAccess::ReadOnly;
  std::filesystem::path named_;
  std::filesystem::path target_;
  bool existed_ = false;
  std::vector<uint8_t> bytes_;
  int lock_fd_ = -1;
};

// The lock beside a bank file: "TARGET.lock", left in place after the run.
std::filesystem::path BankLockPath(const std::filesystem::path& Target);

}  // namespace peim::sim

#endif  // PEIM_SIM_BANK_FILE_H_
