/*
 * Reads the upper bank one byte at a time through a PortDevice and can place it in a whole bank.
 */
#include "tools/peisim/capture/upper_bank_reader.h"

#include <algorithm>

#include "trace/trace_cmos.h"

namespace peim::peisim {

UpperBank ReadUpperBank(PortDevice& Ports) {
  UpperBank Upper{};
  for (size_t I = 0; I < Upper.size(); ++I) {
    // The data port answers for the index last written, so each pair must stay together and in
    // this order.
    Ports.Write8(kCmosExtIndexPort, static_cast<uint8_t>(kUpperBankOffset + I));
    Upper[I] = Ports.Read8(kCmosExtDataPort);
  }
  return Upper;
}

TraceBank PlaceUpperBank(const UpperBank& Upper) {
  TraceBank Bank{};
  std::copy(Upper.begin(), Upper.end(), Bank.begin() + kUpperBankOffset);
  return Bank;
}

}  // namespace peim::peisim
