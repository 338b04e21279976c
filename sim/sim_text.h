// GUIDs, statuses and names as text, for logs, test messages and the CLI.
#ifndef PEIM_SIM_SIM_TEXT_H_
#define PEIM_SIM_SIM_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "include/efi_types.h"

namespace peim::sim {

// Registry form, upper case: 7408D748-FC8C-4EE6-9288-C4BEC092A410.
std::string FormatGuid(const EFI_GUID& Guid);

// Parses the registry form (either case); nullopt when malformed.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

// "EFI_NOT_FOUND" for the known statuses, otherwise "0x8000000000000020".
std::string FormatStatus(EFI_STATUS Status);

// UCS-2 name as ASCII; units outside 0x20..0x7E show as \uXXXX.
std::string FormatName(std::u16string_view Name);

// printf into a std::string.
std::string StringPrintf(const char* Format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace peim::sim

#endif  // PEIM_SIM_SIM_TEXT_H_
