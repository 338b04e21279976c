// The info command.
#include "tools/fwpack/info_command.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "tools/fwpack/firmware_layout.h"
#include "tools/fwpack/firmware_layout_html.h"
#include "tools/fwpack/firmware_layout_json.h"
#include "tools/fwpack/firmware_layout_text.h"
#include "tools/fwpack/packer_files.h"

namespace fwpack {

// Reads one firmware file, has DescribeFirmware analyse the bytes and prints the result as text or
// JSON, with an HTML page on request. The page's path is checked against the input before anything
// is read, and the page is written before the report is printed, so a page that cannot be written
// leaves no report behind. Failed checks do not throw: they arrive in Problems and turn the result
// into 1.
int RunInfo(const InfoArguments& Args) {
  std::filesystem::path Page;
  if (Args.Html) {
    if (*Args.Html == kStandardStream)
      throw std::runtime_error("--html -: standard output carries the report; give the page a file");
    const std::filesystem::path Named[] = {*Args.Html};
    const std::filesystem::path Read[] = {Args.Path};
    Page = CheckOutputs(Named, Read).front();
  }
  const Bytes Input = ReadWholeFile(Args.Path);
  FirmwareLayout Layout;
  try {
    Layout = DescribeFirmware(Input, Args.Base);
  } catch (const std::runtime_error& Error) {
    // DescribeFirmware gets only bytes and a base, so the input's name is added here.
    throw std::runtime_error((Args.Path == "-" ? "standard input" : Args.Path) + ": " + Error.what());
  }
  if (Args.Html) {
    const std::string Html = RenderLayoutHtml(Layout, Args.Path == "-" ? "standard input" : Args.Path);
    WriteFileAtomically(Page, std::span(reinterpret_cast<const UINT8*>(Html.data()), Html.size()));
  }
  const std::string Text = Args.Json ? RenderLayoutJson(Layout).dump(2) + "\n" : RenderLayoutText(Layout);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  if (std::fflush(stdout) != 0) throw std::runtime_error("standard output: cannot write");
  return Layout.Problems.empty() ? 0 : 1;
}

}  // namespace fwpack
