// Fuzzes the emulator's PE32+ and TE loader with any file. Input: the image
// file as it stands (the committed seeds include the module's own image in
// both forms). A TE file stands for the PE32+ file it was made from: its first
// byte lies at PE offset StrippedSize - 40, and the stripped bytes before it
// read as zeros; offsets and sizes below are in that PE view.
// Checked on every input: the file is read only inside its bytes (it sits in
// an allocation of exactly its size); a refusal is one non-empty line; an
// accepted image keeps its headers and sections inside the file and inside
// SizeOfImage, sections clear of the headers, raw bytes within the virtual
// size, the entry point in a code section; loaded at its preferred base (for
// images up to 64 KiB, eight times the module's) it is exactly the headers and
// the sections' raw bytes at their RVAs on zeros; loaded elsewhere it differs
// from that only in the 8-byte fixups applied; its pages cover SizeOfImage in
// order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "emu/pe_loader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/one_line_error.h"

namespace {

using peim::emu::PeImage;

constexpr uint32_t kLargestLoaded = 64u << 10;
constexpr uint32_t kPageSize = 0x1000;
constexpr uint64_t kOtherBaseDistance = 0x10000000;
constexpr size_t kFixupBytes = 8;
constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr size_t kTeHeaderBytes = 40;
constexpr size_t kTeStrippedSizeOffset = 6;

// Where the file's first byte lies in the PE view: 0 for PE32+, StrippedSize
// less the TE header for TE (read here from the header's bytes).
size_t FileStart(const std::vector<uint8_t>& File) {
  if (File.size() < kTeHeaderBytes || (File[0] | File[1] << 8) != kTeSignature) return 0;
  const size_t Stripped = File[kTeStrippedSizeOffset] | File[kTeStrippedSizeOffset + 1] << 8;
  return Stripped - kTeHeaderBytes;
}

// The file in the PE view: the stripped headers as zeros, then the file.
std::vector<uint8_t> PeView(const std::vector<uint8_t>& File) {
  std::vector<uint8_t> View(FileStart(File), 0);
  View.insert(View.end(), File.begin(), File.end());
  return View;
}

void CheckRefusal(const std::string& Error) {
  if (peim::fuzz::IsOneLine(Error)) return;
  std::fprintf(stderr, "refusal: \"%s\"\n", Error.c_str());
  FUZZ_REQUIRE(!"a refusal of one non-empty line");
}

void CheckLayout(const PeImage& Image, size_t FileSize) {
  FUZZ_REQUIRE(Image.SizeOfHeaders() <= FileSize && Image.SizeOfHeaders() <= Image.SizeOfImage());
  for (const auto& S : Image.Sections()) {
    FUZZ_REQUIRE(S.RawSize <= S.VirtualSize);
    FUZZ_REQUIRE(S.RawSize == 0 || uint64_t{S.FileOffset} + S.RawSize <= FileSize);
    FUZZ_REQUIRE(S.Rva >= Image.SizeOfHeaders() && uint64_t{S.Rva} + S.VirtualSize <= Image.SizeOfImage());
  }
  FUZZ_REQUIRE(Image.IsCodeRva(Image.EntryRva()));
  const auto Pages = Image.Pages(kPageSize);
  uint64_t Next = 0;
  for (const auto& P : Pages) {
    FUZZ_REQUIRE(P.Rva == Next && P.Size != 0 && P.Size % kPageSize == 0);
    Next += P.Size;
  }
  FUZZ_REQUIRE(Next == (uint64_t{Image.SizeOfImage()} + kPageSize - 1) / kPageSize * kPageSize);
}

// The image as it lies in memory at its preferred base, laid out here.
std::vector<uint8_t> Expected(const PeImage& Image, const std::vector<uint8_t>& File) {
  std::vector<uint8_t> Memory(Image.SizeOfImage(), 0);
  std::copy_n(File.begin(), Image.SizeOfHeaders(), Memory.begin());
  for (const auto& S : Image.Sections()) std::copy_n(File.begin() + S.FileOffset, S.RawSize, Memory.begin() + S.Rva);
  return Memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> File(Data, Data + Size);
  std::string Error;
  const std::optional<PeImage> Image = PeImage::Parse(File, Error);
  if (!Image) {
    CheckRefusal(Error);
    return 0;
  }
  FUZZ_REQUIRE(Image->FileStartRva() == FileStart(File));
  const std::vector<uint8_t> View = PeView(File);
  CheckLayout(*Image, View.size());
  if (Image->SizeOfImage() > kLargestLoaded) return 0;

  std::vector<uint8_t> AtPreferred(Image->SizeOfImage());
  Error.clear();
  const std::optional<size_t> Fixups = Image->Load(Image->PreferredBase(), AtPreferred, Error);
  if (!Fixups) {
    CheckRefusal(Error);
    return 0;
  }
  FUZZ_REQUIRE(AtPreferred == Expected(*Image, View));

  std::vector<uint8_t> Elsewhere(Image->SizeOfImage());
  Error.clear();
  const std::optional<size_t> Moved = Image->Load(Image->PreferredBase() + kOtherBaseDistance, Elsewhere, Error);
  if (!Moved) {
    CheckRefusal(Error);
    return 0;
  }
  FUZZ_REQUIRE(*Moved == *Fixups);
  size_t Differing = 0;
  for (size_t I = 0; I < Elsewhere.size(); ++I) Differing += Elsewhere[I] != AtPreferred[I] ? 1 : 0;
  FUZZ_REQUIRE(Differing <= *Moved * kFixupBytes);
  return 0;
}
