/*
 * Renders a captured machine as TOML scenario text that can be replayed. CapturedScenarioText
 * joins a comment header, the top-level keys and one section per captured part; a part that was
 * not captured leaves a comment saying what the replay uses instead. Host names and source paths
 * pass through PrintableText, so a line break in them cannot end a comment or a string early.
 */
#include "tools/peisim/capture/captured_scenario.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "tools/peisim/common/value_text.h"

namespace peim::peisim {
namespace {

constexpr size_t kHexBytesPerLine = 16;
constexpr int kMsrDigits = 16;
constexpr int kAttributeDigits = 8;
constexpr char kFirstPrintable = 0x20;
constexpr char kLastPrintable = 0x7E;

// Indexed in step with Machine.Msrs, so both need the same order.
constexpr std::array<const char*, 2> kMsrNames = {"Core Capabilities", "Brand Identity"};

// A TOML basic string of printable ASCII.
std::string Quoted(std::string_view Text) {
  std::string Out = "\"";
  // PrintableText has already replaced control characters, so only the quote and the backslash
  // need escaping: a"b becomes "a\"b".
  for (char C : PrintableText(Text)) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

// Hex data: one line for up to 16 bytes, else a multi-line string of 16 a line.
std::string HexValue(std::span<const uint8_t> Bytes) {
  if (Bytes.size() <= kHexBytesPerLine) return "\"" + HexBytesText(Bytes) + "\"";
  // TOML drops a line break directly after the opening quotes, so the data starts with the first
  // row. 17 bytes give a row of 16 and a row of 1.
  std::string Out = "\"\"\"\n";
  for (size_t At = 0; At < Bytes.size(); At += kHexBytesPerLine) {
    Out += HexBytesText(Bytes.subspan(At, std::min(kHexBytesPerLine, Bytes.size() - At))) + "\n";
  }
  return Out + "\"\"\"";
}

// "#   what                   where".
std::string SourceLine(const std::string& What, const std::string& Where) {
  constexpr size_t kWhereColumn = 38;
  // The clamp keeps the subtraction from wrapping and leaves at least one space: "clock" gets 33
  // spaces, a label of 40 characters gets 1.
  return "#   " + What + std::string(kWhereColumn - std::min(What.size(), kWhereColumn - 1), ' ') +
         PrintableText(Where) + "\n";
}

std::string Header(const CapturedMachine& Machine, const CaptureStamp& Stamp) {
  const CaptureSources& From = Stamp.Sources;
  std::string Text;
  Text += "# Captured by \"peisim capture\" at " + UtcText(Stamp.When) + " on host " + PrintableText(Stamp.HostName) +
          " (Linux " + PrintableText(Stamp.KernelRelease) + ", " + PrintableText(Stamp.Machine) + ").\n";
  Text += SourceLine("MSRs 0xCF, 0xAE of CPU 0", From.MsrDevice.string());
  Text += SourceLine("NvmeRecoverHii, NvmeRecoveryInfoVar", From.Efivars.string());
  Text += SourceLine(
      "extended CMOS 0x80-0xFF",
      From.PortDevice.string() +
          (Machine.Captured(CapturePart::Cmos) ? std::string(", also in ") + kCaptureBankFile : std::string()));
  Text += SourceLine("clock", From.Rtc.string());
  if (!Machine.AnyMissing()) {
    Text += "# Missing sources: none.\n";
  } else {
    Text += "# Missing sources (captured with --partial; these take the defaults):\n";
    for (size_t I = 0; I < kCapturePartCount; ++I) {
      // A non-empty reason is what marks a part as missing; the part names share the index.
      if (!Machine.Missing[I].empty()) {
        Text += "#   " + std::string(kCapturePartNames[I]) + ": " + PrintableText(Machine.Missing[I]) + "\n";
      }
    }
  }
  Text +=
      "# The clock is the date and time Linux read from the RTC. The RTC's raw\n"
      "# encoding (BCD or binary, 12- or 24-hour) is not captured: the replay's\n"
      "# clock holds BCD, 24-hour.\n"
      "# Not captured, so left at the defaults: when the PPIs are installed, the\n"
      "# PCD's initial value, the CSME's answer, HOB memory, and the modules\n"
      "# around ours. No module prints an entry, so the replay reports the trace\n"
      "# as captured; add [[module]] tables to see how later entries change it.\n";
  return Text;
}

std::string MsrSection(const CapturedMachine& Machine) {
  if (!Machine.Captured(CapturePart::Msrs)) return "# [msr] not captured: the replay finds both MSRs absent.\n";
  std::string Text = "[msr]\n";
  for (size_t I = 0; I < Machine.Msrs.size(); ++I) {
    const CapturedMsr& Msr = Machine.Msrs[I];
    if (Msr.Value) {
      // The value is quoted because a TOML integer is signed 64-bit, and an MSR with its top bit
      // set, such as 0x8000000000000000, would not fit.
      Text += Hex(Msr.Index) + " = \"" + Hex(*Msr.Value, kMsrDigits) + "\"  # " + kMsrNames[I] + "\n";
    } else {
      Text += "# " + Hex(Msr.Index) + " absent (" + kMsrNames[I] + "): the read faulted, as it does in the replay\n";
    }
  }
  return Text;
}

std::string VariableSections(const CapturedMachine& Machine) {
  if (!Machine.Captured(CapturePart::Variables)) return "# Variables not captured: the replay finds both absent.\n";
  std::string Text;
  for (const auto& Variable : Machine.Variables) {
    // An absent variable leaves only a comment, so no table is opened for it and the replay does
    // not find it either.
    if (!Variable.Found) {
      Text += "# " + std::string(Variable.Name) + " absent from efivarfs\n";
      continue;
    }
    Text += "\n[[variable]]\n";
    Text += "name = " + Quoted(Variable.Name) + "\n";
    Text += "guid = \"" + GuidText(Variable.Guid) + "\"\n";
    Text += "attributes = " + Hex(Variable.Found->Attributes, kAttributeDigits) + "\n";
    Text += "# " + std::to_string(Variable.Found->Data.size()) + " bytes\n";
    Text += "data = " + HexValue(Variable.Found->Data) + "\n";
  }
  return Text;
}

std::string ClockSection(const CapturedMachine& Machine) {
  if (!Machine.Captured(CapturePart::Clock)) return "# [rtc] not captured: the replay's clock is the default.\n";
  const RtcSpec& Clock = Machine.Clock;
  char Text[64];
  // Date and time go unquoted as TOML's own types, which require the zero padding. A four-digit
  // year makes 40 characters, well within the buffer.
  std::snprintf(Text, sizeof(Text), "[rtc]\ndate = %04d-%02d-%02d\ntime = %02d:%02d:%02d\n", Clock.Year, Clock.Month,
                Clock.Day, Clock.Hour, Clock.Minute, Clock.Second);
  return Text;
}

std::string CmosSection(const CapturedMachine& Machine) {
  if (!Machine.Captured(CapturePart::Cmos)) return "# [cmos] not captured: the replay's bank is zero.\n";
  std::string Text = "[cmos.bytes]  # the upper half of the extended bank, as read\n";
  std::span<const uint8_t> Bank(Machine.Cmos);
  for (size_t At = 0; At < Bank.size(); At += kHexBytesPerLine) {
    // Each key is the bank offset of its row's first byte, so keys rise by 16 from
    // kUpperBankOffset. The row length is not clamped here, unlike in HexValue: the bank's size
    // has to be a multiple of 16.
    Text += Hex(kUpperBankOffset + At) + " = \"" + HexBytesText(Bank.subspan(At, kHexBytesPerLine)) + "\"\n";
  }
  return Text;
}

}  // namespace

std::string UtcText(std::time_t When) {
  std::tm Parts{};
  // Converts without the host's time zone, so the UTC suffix holds: 0 gives "1970-01-01 00:00:00
  // UTC".
  gmtime_r(&When, &Parts);
  char Text[32];
  std::strftime(Text, sizeof(Text), "%Y-%m-%d %H:%M:%S UTC", &Parts);
  return Text;
}

std::string PrintableText(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out) C = (C >= kFirstPrintable && C <= kLastPrintable) ? C : '?';
  return Out;
}

std::string CapturedScenarioText(const CapturedMachine& Machine, const CaptureStamp& Stamp) {
  std::string Text = Header(Machine, Stamp);
  // These keys have to come before the first table header, since TOML would otherwise make them
  // members of that table.
  Text += "name = " + Quoted("capture-" + Stamp.HostName) + "\n";
  Text += "description = " + Quoted("Captured on " + Stamp.HostName + " at " + UtcText(Stamp.When)) + "\n\n";
  Text += MsrSection(Machine) + "\n";
  Text +=
      "[ppis]  # not captured: the usual order, the Master Boot Mode PPI from a later module\n"
      "read_only_variable = \"before\"\n"
      "dynamic_pcd = \"before\"\n"
      "heci_control = \"before\"\n"
      "master_boot_mode = \"after\"\n";
  Text += VariableSections(Machine) + "\n";
  Text += ClockSection(Machine) + "\n";
  Text += CmosSection(Machine);
  return Text;
}

}  // namespace peim::peisim
