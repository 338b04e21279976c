/*
 * Finds an embedded scenario by exact name, returning a pointer into the BuiltinScenarios list.
 */
#include "tools/peisim/scenarios/scenario_library.h"

namespace peim::peisim {

const BuiltinScenario* FindBuiltinScenario(std::string_view Name) {
  for (const auto& Scenario : BuiltinScenarios()) {
    if (Scenario.Name == Name) return &Scenario;
  }
  return nullptr;
}

}  // namespace peim::peisim
