// Variables as Linux shows them in efivarfs: one file per variable named
// "Name-guid", holding the 32-bit attributes followed by the data.
#ifndef PEIM_TOOLS_PEISIM_EFIVARFS_H_
#define PEIM_TOOLS_PEISIM_EFIVARFS_H_

#include <filesystem>
#include <vector>

#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

constexpr size_t kEfivarAttributesSize = 4;

// Reads one efivarfs file; name and GUID come from the file name. Throws
// InputError naming the file when it cannot be read or used.
VariableSpec ReadEfivarFile(const std::filesystem::path& Path);

// Reads every file of an efivarfs directory, in name order.
std::vector<VariableSpec> ReadEfivarDirectory(const std::filesystem::path& Path);

// Splits "Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; false when it has no such form.
bool SplitEfivarName(const std::string& FileName, std::string& Name, EFI_GUID& Guid);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_EFIVARFS_H_
