// The built-in scenarios: TOML texts embedded in the binary, one per level and
// per failure path of the policy and the seed request.
#ifndef PEIM_TOOLS_PEISIM_SCENARIO_LIBRARY_H_
#define PEIM_TOOLS_PEISIM_SCENARIO_LIBRARY_H_

#include <string_view>
#include <vector>

namespace peim::peisim {

constexpr std::string_view kDefaultScenario = "default";

struct BuiltinScenario {
  std::string_view Name;
  std::string_view Text;
};

// In name order.
const std::vector<BuiltinScenario>& BuiltinScenarios();

// nullptr when there is no built-in scenario of that name.
const BuiltinScenario* FindBuiltinScenario(std::string_view Name);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_SCENARIO_LIBRARY_H_
