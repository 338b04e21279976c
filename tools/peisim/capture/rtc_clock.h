// The real-time clock's date and time as Linux reads it: from the RTC class's
// sysfs folder (/sys/class/rtc/rtcN, files "date" and "time") or from the
// device (/dev/rtcN, the RTC_RD_TIME ioctl). Both give the calendar value the
// driver decoded; the clock's raw register encoding (BCD or binary, 12- or
// 24-hour) is not visible this way.
#ifndef PEIM_TOOLS_PEISIM_RTC_CLOCK_H_
#define PEIM_TOOLS_PEISIM_RTC_CLOCK_H_

#include <filesystem>
#include <string_view>

#include "tools/peisim/capture/device_file.h"
#include "tools/peisim/scenarios/scenario.h"

namespace peim::peisim {

// Why the RTC's sysfs folder or device would be missing.
constexpr const char* kRtcMissingHint = "no RTC driver (rtc_cmos) is loaded";

// The clock in the scenario's form (date and time; advance and raw registers
// left at their defaults). Throws DeviceError when it cannot be read, or reads
// a date the scenario's clock cannot hold.
RtcSpec ReadRtcClock(const std::filesystem::path& Source);

// "2024-03-15" and "09:30:00" (one line end allowed) into Clock; false when
// either is not of that form or out of range.
bool ParseRtcText(std::string_view Date, std::string_view Time, RtcSpec& Clock);

}  // namespace peim::peisim

#endif  // PEIM_TOOLS_PEISIM_RTC_CLOCK_H_
