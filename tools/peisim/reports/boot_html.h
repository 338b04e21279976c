// "peisim boot --html FILE": the boot report as one self-contained page. The
// outcome and level lead, faults first; then one section per boot with its
// timeline, the CMOS bank drawn, the history and the bank's change over the
// boot; for the firmware image, the stack of each call against the budget and
// the image's coverage.
#ifndef PEIM_TOOLS_PEISIM_BOOT_HTML_H_
#define PEIM_TOOLS_PEISIM_BOOT_HTML_H_

#include <optional>
#include <string>
#include <vector>

#include "emu/image_coverage.h"
#include "tools/peisim/reports/boot_report.h"

namespace peim::peisim {

class BootHtmlPage {
 public:
  explicit BootHtmlPage(const BootReport& Report) : report_(Report) {}
  // One boot, drawn at once; the record may go away after.
  void Boot(const BootRecord& Record);
  // The whole page. Coverage, when measured, follows the boots.
  std::string Finish(const std::optional<emu::ImageCoverage>& Coverage, const std::string& CoverageNote) const;

 private:
  struct BootOutcome {
    int Number = 0;
    std::optional<uint8_t> Level;
    std::vector<std::string> Faults;  // platform faults and image findings
  };
  const BootReport& report_;
  std::vector<BootOutcome> outcomes_;
  std::string sections_;
};

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_BOOT_HTML_H_
