// The texts shown for a null string, GUID or time pointer.
#ifndef PEIM_PRINT_NULL_MARKERS_H_
#define PEIM_PRINT_NULL_MARKERS_H_

#include "../include/efi_types.h"

inline constexpr CHAR8 kNullStringMarker[] = "<null string>";
inline constexpr CHAR8 kNullGuidMarker[] = "<null guid>";
inline constexpr CHAR8 kNullTimeMarker[] = "<null time>";

#endif  // PEIM_PRINT_NULL_MARKERS_H_
