// The version of the layout of peisim's JSON documents (boot, trace decode and
// read, scenarios, format, check, capture, coverage), each described by a JSON Schema in docs/schemas/.
// Raised when a field changes meaning or goes away; new fields keep it.
#ifndef PEIM_TOOLS_PEISIM_SCHEMA_VERSION_H_
#define PEIM_TOOLS_PEISIM_SCHEMA_VERSION_H_

namespace peim::peisim {

constexpr int kSchemaVersion = 1;

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_SCHEMA_VERSION_H_
