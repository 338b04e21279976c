// The info command.
#include "tools/fwpack/info_command.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "tools/fwpack/atomic_file.h"
#include "tools/fwpack/firmware_layout.h"
#include "tools/fwpack/firmware_layout_html.h"
#include "tools/fwpack/firmware_layout_json.h"
#include "tools/fwpack/firmware_layout_text.h"

namespace fwpack {

namespace {

Bytes ReadStandardInput() {
  Bytes Data;
  constexpr size_t kChunk = 1 << 16;
  UINT8 Buffer[kChunk];
  size_t Got = 0;
  while ((Got = std::fread(Buffer, 1, sizeof(Buffer), stdin)) > 0) {
    if (Data.size() + Got > kMaxInputSize)
      throw std::runtime_error("standard input: larger than " + std::to_string(kMaxInputSize) + " bytes");
    Data.insert(Data.end(), Buffer, Buffer + Got);
  }
  if (std::ferror(stdin)) throw std::runtime_error("standard input: cannot read");
  return Data;
}

}  // namespace

int RunInfo(const InfoArguments& Args) {
  const Bytes Input = Args.Path == "-" ? ReadStandardInput() : ReadWholeFile(Args.Path);
  FirmwareLayout Layout;
  try {
    Layout = DescribeFirmware(Input, Args.Base);
  } catch (const std::runtime_error& Error) {
    throw std::runtime_error((Args.Path == "-" ? "standard input" : Args.Path) + ": " + Error.what());
  }
  if (Args.Html) {
    const std::string Page = RenderLayoutHtml(Layout, Args.Path == "-" ? "standard input" : Args.Path);
    WriteFileAtomically(*Args.Html, std::span(reinterpret_cast<const UINT8*>(Page.data()), Page.size()));
  }
  const std::string Text = Args.Json ? RenderLayoutJson(Layout).dump(2) + "\n" : RenderLayoutText(Layout);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  if (std::fflush(stdout) != 0) throw std::runtime_error("standard output: cannot write");
  return Layout.Problems.empty() ? 0 : 1;
}

}  // namespace fwpack
