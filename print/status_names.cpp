// Status-code names.
#include "status_names.h"

// Spells out the status texts as two arrays of fixed-width rows, in which a name's position stands
// for its code, so moving or dropping an entry would rename the codes behind it.
const CHAR8 WarningStatusNames[kWarningStatusNameCount][kWarningStatusNameSlot] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Warning File System",
    "Warning Reset Required",
};

// Row 0 belongs to error index 1, so index 5 is row 4, "Buffer Too Small". The two "Reserved" rows
// keep "End of File" at index 31.
const CHAR8 ErrorStatusNames[kErrorStatusNameCount][kErrorStatusNameSlot] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
    "IP Address Conflict",  "HTTP Error",
};
