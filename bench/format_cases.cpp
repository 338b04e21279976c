// The cases of bench_format: the module's messages with the argument values of
// a typical boot, directives one by one, and the features that only some peers
// share (%r, UCS-2 text, grouping, truncation), each peer given its nearest
// equivalent: hexadecimal upper case, "\n" as "\r\n", a GUID field by field, a
// time as its "%02d/..." form, a status as the text of its name, UCS-2 text as
// its 8-bit copy.
#include <cstdint>
#include <string>

#include "format_case.h"

namespace peim::bench {

// Built on the first call, so a use during another file's static initialization also finds a
// constructed list. It stays empty until the Add functions have run, and a check made before that
// would pass on nothing.
std::vector<CaseCheck>& Checks() {
  static std::vector<CaseCheck> All;
  return All;
}

// Each Register call appends here, which can move the elements: hold no reference to one across an
// AddCase.
std::vector<CountedRender>& CountedRenders() {
  static std::vector<CountedRender> All;
  return All;
}

// AddMessageWeights keeps a pointer to an element while it matches a text, so nothing may be added
// during the matching.
std::vector<MessageCase>& MessageCases() {
  static std::vector<MessageCase> All;
  return All;
}

namespace {

// The engine receives this record as an untyped pointer in its argument slot, so the order and
// width of the fields are the whole contract with %t. The compiler cannot notice a mismatch; only
// the text check of the time case can.
struct TimeRecord {
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second, Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight, Pad2;
};

constexpr UINT8 kBootGuid[16] = {0x97, 0x58, 0xC7, 0x79, 0xA4, 0x9B, 0x28, 0x4D,
                                 0x9A, 0x05, 0x74, 0x8E, 0x53, 0x55, 0x57, 0x5D};
// Month, day, hour and minute are single digits, so the expected text also shows that each is
// padded to two.
constexpr TimeRecord kBootTime = {2023, 7, 4, 9, 5, 0, 0, 0, 0, 0, 0};
constexpr EFI_STATUS kDeviceError = kEfiErrorBit | 7;
// A code the engine has no name for, which sends %r down its numeric path.
constexpr EFI_STATUS kUnnamedError = kEfiErrorBit | 0xFF;
// The engine's %s and %S read 16-bit characters and %a reads 8-bit ones, so the same name is held
// in both widths. The peers get the 8-bit copy.
constexpr char16_t kFunctionName16[] = u"PeiHeciGetBiosSeed";
constexpr char kFunctionName[] = "PeiHeciGetBiosSeed";

// A message case: its engine format is kept for matching the scenarios' texts.
template <typename EngineArgs, typename CArgs, typename FmtCall>
void AddMessage(const std::string& Name, const std::string& Expected, const char* EngineFormat, EngineArgs Engine,
                const char* CFormat, CArgs C, FmtCall Fmt) {
  // Only the engine's format is stored, because the scenario texts are matched against it, with
  // "\n" there standing for "\r\n" in the text.
  MessageCases().push_back({Name, EngineFormat});
  AddCase("message", Name, Expected, EngineFormat, Engine, CFormat, C, Fmt);
}

// A text of 300 characters: longer than the 254 that fit.
const std::string& LongText() {
  // Static because the truncation cases register raw pointers into this string, and the benchmarks
  // read them long after AddFeatureCases has returned. The text also serves as a format itself, so
  // it must hold no percent sign and no newline.
  static const std::string Text = [] {
    std::string T;
    while (T.size() < 300) T += "NVMe recovery trace text, ";
    // Twelve rounds of 26 characters make 312, of which 300 are kept.
    return T.substr(0, 300);
  }();
  return Text;
}

}  // namespace

// The values are fixed examples. Matching accepts one or more characters for a directive, so a
// scenario text with another value still counts for the same case.
void AddMessageCases() {
  AddMessage("core_capabilities", "Core Capabilities MSR (0xCF) value = 0x4805\r\n",
             "Core Capabilities MSR (0xCF) value = 0x%x\n", Slots(0x4805u),
             "Core Capabilities MSR (0xCF) value = 0x%X\r\n", Args(0x4805u), [](char* B, size_t N) {
               return FmtTo(B, N, RuntimeFormat("Core Capabilities MSR (0xCF) value = 0x{:X}\r\n"), 0x4805u);
             });
  AddMessage("brand_identity", "Brand Identity MSR (0xAE) value = 0x8\r\n", "Brand Identity MSR (0xAE) value = 0x%x\n",
             Slots(0x8u), "Brand Identity MSR (0xAE) value = 0x%X\r\n", Args(0x8u), [](char* B, size_t N) {
               return FmtTo(B, N, RuntimeFormat("Brand Identity MSR (0xAE) value = 0x{:X}\r\n"), 0x8u);
             });
  AddMessage("brand_not_supported", "Brand Identity MSR is not supported.\r\n",
             "Brand Identity MSR is not supported.\n", Slots(), "Brand Identity MSR is not supported.\r\n", Args(),
             [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("Brand Identity MSR is not supported.\r\n")); });
  AddMessage("brand_refused", "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n",
             "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\n", Slots(),
             "NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n", Args(),
             [](char* B, size_t N) {
               return FmtTo(
                   B, N,
                   RuntimeFormat("NVMe Recovery Function is not supported. Reason Brand Identity bits not set.\r\n"));
             });
  AddMessage("variable_ppi_missing", "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n",
             "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\n", Slots(),
             "Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n", Args(), [](char* B, size_t N) {
               return FmtTo(B, N, RuntimeFormat("Failed to locate gEfiPeiReadOnlyVariable2PpiGuid\r\n"));
             });
  AddMessage("variable_failed", "Failed to get the variable\r\n", "Failed to get the variable\n", Slots(),
             "Failed to get the variable\r\n", Args(),
             [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("Failed to get the variable\r\n")); });
  // A scenario text ending in "= 0" is counted here too, since %d matches whatever value was
  // printed.
  AddMessage("set_dynamics", "Set Dynamics PcdNvmeRecoverySupported = 1\r\n",
             "Set Dynamics PcdNvmeRecoverySupported = %d\n", Slots(1), "Set Dynamics PcdNvmeRecoverySupported = %d\r\n",
             Args(1), [](char* B, size_t N) {
               return FmtTo(B, N, RuntimeFormat("Set Dynamics PcdNvmeRecoverySupported = {}\r\n"), 1);
             });
  AddMessage("seed_skipped", "NVMe Recovery Function is not supported, skip csme seed request.\r\n",
             "NVMe Recovery Function is not supported, skip csme seed request.\n", Slots(),
             "NVMe Recovery Function is not supported, skip csme seed request.\r\n", Args(), [](char* B, size_t N) {
               return FmtTo(B, N,
                            RuntimeFormat("NVMe Recovery Function is not supported, skip csme seed request.\r\n"));
             });
  AddMessage("function_start", "PeiHeciGetBiosSeed(): Start\r\n", "%a(): Start\n", Slots(kFunctionName),
             "%s(): Start\r\n", Args(kFunctionName),
             [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}(): Start\r\n"), kFunctionName); });
  AddMessage("heci_missing", "HeciWrapperSendWithAck () - HECI Control could not be found!\r\n",
             "%a () - HECI Control could not be found!\n", Slots("HeciWrapperSendWithAck"),
             "%s () - HECI Control could not be found!\r\n", Args("HeciWrapperSendWithAck"), [](char* B, size_t N) {
               return FmtTo(B, N, RuntimeFormat("{} () - HECI Control could not be found!\r\n"),
                            "HeciWrapperSendWithAck");
             });
  // The space before the line end belongs to the message. Matching compares literal characters one
  // by one, so dropping it would leave the scenario's text without a case.
  AddMessage("seed_failed", "Seed request is failed. \r\n", "Seed request is failed. \n", Slots(),
             "Seed request is failed. \r\n", Args(),
             [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("Seed request is failed. \r\n")); });
}

// Slots widens every integer to 64 bits for the engine, while Args keeps the type as written. The
// suffixes and casts in Args therefore have to fit the C format, which reads its variable
// arguments by that type.
void AddDirectiveCases() {
  const std::string G = "directive";
  AddCase(G, "d", "42", "%d", Slots(42), "%d", Args(42),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), 42); });
  AddCase(G, "d_width", "   42", "%5d", Slots(42), "%5d", Args(42),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:5}"), 42); });
  AddCase(G, "d_left", "42   |", "%-5d|", Slots(42), "%-5d|", Args(42),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:<5}|"), 42); });
  // The width of 5 counts the sign, and the zeros go between sign and digits: -42 gives "-0042".
  AddCase(G, "d_zero_negative", "-0042", "%05d", Slots(-42), "%05d", Args(-42),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:05}"), -42); });
  AddCase(G, "d_plus", "+5", "%+d", Slots(5), "%+d", Args(5),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:+}"), 5); });
  AddCase(G, "d_space", " 5", "% d", Slots(5), "% d", Args(5),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{: }"), 5); });
  // {fmt} accepts no precision for integers, so zero padding to width 3 stands in. The two agree
  // only for values without a sign: -7 would be "-007" with the precision but "-07" with the
  // width.
  AddCase(G, "d_precision", "007", "%.3d", Slots(7), "%.3d", Args(7),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:03}"), 7); });
  AddCase(G, "d_min32", "-2147483648", "%d", Slots(INT32_MIN), "%d", Args(INT32_MIN),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), INT32_MIN); });
  // The engine and the C formatters take the width before the value, whereas {fmt} takes the value
  // first, hence 5, 42 against 42, 5.
  AddCase(G, "d_star", "   42", "%*d", Slots(5, 42), "%*d", Args(5, 42),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:{}}"), 42, 5); });
  // The slot holds -5 sign-extended to 64 bits, and %u prints only its low 32 bits: 2^32 - 5 =
  // 4294967291. The lu case prints the same slot in full, as 2^64 - 5.
  AddCase(G, "u", "4294967291", "%u", Slots(-5), "%u", Args(4294967291u),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), 4294967291u); });
  // The smallest 64-bit value has no positive counterpart in its own type, so a plain negation
  // before the digits are produced would overflow.
  AddCase(G, "ld_min64", "-9223372036854775808", "%ld", Slots(INT64_MIN), "%lld",
          Args(static_cast<long long>(INT64_MIN)),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), INT64_MIN); });
  AddCase(G, "lu", "18446744073709551611", "%lu", Slots(-5), "%llu", Args(18446744073709551611ull),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), 18446744073709551611ull); });
  AddCase(G, "x", "FF", "%x", Slots(255), "%X", Args(255u),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:X}"), 255u); });
  AddCase(G, "x_width", "      FF", "%8x", Slots(255), "%8X", Args(255u),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:8X}"), 255u); });
  // In the engine the capital X selects zero padding, not the case of the digits: %8x gives "
  // FF" and %8X gives "000000FF". The peers need an explicit 0 flag for the same text.
  AddCase(G, "X_width", "000000FF", "%8X", Slots(255), "%08X", Args(255u),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:08X}"), 255u); });
  AddCase(G, "x_32", "DEADBEEF", "%x", Slots(0xDEADBEEFu), "%X", Args(0xDEADBEEFu),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:X}"), 0xDEADBEEFu); });
  AddCase(G, "lx", "FFFFFFFFFFFFFFFF", "%lx", Slots(-1), "%llX", Args(~0ull),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:X}"), ~0ull); });
  AddCase(G, "lx_zero", "123456789ABCDEF0", "%016lx", Slots(0x123456789ABCDEF0ull), "%016llX",
          Args(0x123456789ABCDEF0ull),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:016X}"), 0x123456789ABCDEF0ull); });
  // The engine pads a pointer with zeros and writes no "0x", unlike glibc's %p, so the peers print
  // it as a 64-bit hexadecimal number.
  AddCase(G, "p", "0000000000001234", "%16p", Slots(0x1234), "%016llX", Args(0x1234ull),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:016X}"), 0x1234ull); });
  AddCase(G, "a", "PeiHeciGetBiosSeed", "%a", Slots(kFunctionName), "%s", Args(kFunctionName),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), kFunctionName); });
  AddCase(G, "a_left", "ab      |", "%-8a|", Slots("ab"), "%-8s|", Args("ab"),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:<8}|"), "ab"); });
  // {fmt} aligns strings to the left unless told otherwise, so the right alignment that the C
  // formats give by default has to be asked for with ">".
  AddCase(G, "a_width", "      ab", "%8a", Slots("ab"), "%8s", Args("ab"),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:>8}"), "ab"); });
  AddCase(G, "a_precision", "ab", "%.2a", Slots("abc"), "%.2s", Args("abc"),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:.2}"), "abc"); });
  AddCase(G, "c", "A", "%c", Slots('A'), "%c", Args('A'),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), 'A'); });
  // A percent sign is an ordinary character to {fmt}, so it is not doubled there.
  AddCase(G, "percent", "100%", "100%%", Slots(), "100%%", Args(),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("100%")); });
  AddCase(G, "mixed", "Seed: 78 of 78, flags 0x000023F0\r\n", "%a: %d of %u, flags 0x%08x\n",
          Slots("Seed", 78, 78, 0x23F0), "%s: %d of %u, flags 0x%08X\r\n", Args("Seed", 78, 78u, 0x23F0u),
          [](char* B, size_t N) {
            return FmtTo(B, N, RuntimeFormat("{}: {} of {}, flags 0x{:08X}\r\n"), "Seed", 78, 78u, 0x23F0u);
          });
  // The engine reads the GUID from memory, where the first three fields are stored low byte first:
  // the bytes A4 9B print as 9BA4. The last eight bytes print in the order they are stored. The
  // peers get the fields already assembled.
  AddCase(G, "guid", "[79C75897-9BA4-4D28-9A05-748E5355575D]", "[%g]", Slots(kBootGuid),
          "[%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X]",
          Args(0x79C75897u, 0x9BA4u, 0x4D28u, 0x9Au, 0x05u, 0x74u, 0x8Eu, 0x53u, 0x55u, 0x57u, 0x5Du),
          [](char* B, size_t N) {
            return FmtTo(B, N,
                         RuntimeFormat("[{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}]"),
                         0x79C75897u, 0x9BA4u, 0x4D28u, 0x9Au, 0x05u, 0x74u, 0x8Eu, 0x53u, 0x55u, 0x57u, 0x5Du);
          });
  // The engine takes one pointer and finds the fields itself, while the peers get five ready
  // integers. Seconds are not part of the text.
  AddCase(
      G, "time", "07/04/2023  09:05", "%t", Slots(&kBootTime), "%02d/%02d/%04d  %02d:%02d", Args(7, 4, 2023, 9, 5),
      [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:02}/{:02}/{:04}  {:02}:{:02}"), 7, 4, 2023, 9, 5); });
}

void AddFeatureCases() {
  const std::string G = "feature";
  AddCase(G, "status_name", "Seed request: Device Error\r\n", "Seed request: %r\n", Slots(kDeviceError),
          "Seed request: %s\r\n", Args("Device Error"),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("Seed request: {}\r\n"), "Device Error"); });
  // Without a name the status prints as eight hexadecimal digits, and the error bit does not show
  // in them: 0xFF with that bit set gives "000000FF".
  AddCase(G, "status_unnamed", "Seed request: 000000FF\r\n", "Seed request: %r\n", Slots(kUnnamedError),
          "Seed request: %08X\r\n", Args(0xFFu),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("Seed request: {:08X}\r\n"), 0xFFu); });
  AddCase(G, "ucs2_s", "PeiHeciGetBiosSeed(): Start\r\n", "%s(): Start\n", Slots(kFunctionName16), "%s(): Start\r\n",
          Args(kFunctionName),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}(): Start\r\n"), kFunctionName); });
  // The width counts characters, not bytes: the name has 18, so four spaces fill it up to 22.
  AddCase(G, "ucs2_S_left", "PeiHeciGetBiosSeed    |", "%-22S|", Slots(kFunctionName16), "%-22s|", Args(kFunctionName),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{:<22}|"), kFunctionName); });
  // With StbOnly AddCase never calls the {fmt} function; the one returning 0 is there only because
  // the template needs an argument.
  AddCase(
      G, "grouping", "1,234,567", "%,d", Slots(1234567), "%'d", Args(1234567), [](char*, size_t) { return size_t{0}; },
      Peers::StbOnly);
  AddCase(
      G, "grouping_64", "-9,223,372,036,854,775,808", "%,ld", Slots(INT64_MIN), "%'lld",
      Args(static_cast<long long>(INT64_MIN)), [](char*, size_t) { return size_t{0}; }, Peers::StbOnly);
  const std::string& Long = LongText();
  // 254 characters, which leaves the last of the 255 bytes for the terminator.
  const std::string Cut = Long.substr(0, kDebugBufferSize - 1);
  // The long text is the format itself here, so the cut falls within literal characters. {fmt}
  // gets it as an argument instead.
  AddCase(G, "truncated_text", Cut, Long.c_str(), Slots(), Long.c_str(), Args(),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("{}"), LongText()); });
  // The prefix takes 7 characters, so 247 of the string still fit: 7 + 247 = 254. Here the cut
  // falls inside a directive's argument.
  AddCase(G, "truncated_string", "trace: " + Long.substr(0, kDebugBufferSize - 8), "trace: %a", Slots(Long.c_str()),
          "trace: %s", Args(Long.c_str()),
          [](char* B, size_t N) { return FmtTo(B, N, RuntimeFormat("trace: {}"), LongText()); });
}

}  // namespace peim::bench
