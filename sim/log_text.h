// One readable line per log record, and the whole log as one timeline in
// sequence order, for test messages and the CLI.
#ifndef PEIM_SIM_LOG_TEXT_H_
#define PEIM_SIM_LOG_TEXT_H_

#include <string>
#include <vector>

#include "sim_log.h"

namespace peim::sim {

std::string Describe(const ServiceCall& Record);
std::string Describe(const VariableRead& Record);
std::string Describe(const PcdAccess& Record);
std::string Describe(const NotifyEvent& Record);
std::string Describe(const ModuleRun& Record);

// Every record of every kind, merged by sequence number.
std::vector<std::string> RenderTimeline(const SimLog& Log);

}  // namespace peim::sim

#endif  // PEIM_SIM_LOG_TEXT_H_
