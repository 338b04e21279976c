// HTML rendering of the layout model.
#include "tools/fwpack/firmware_layout_html.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/sim_text.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/html/html_text.h"

namespace fwpack {

namespace {

using peim::html::Escape;
using peim::sim::FormatGuid;
using peim::sim::StringPrintf;

// Draws a layout as one HTML page of to-scale bars, each with a table under it. Render fills out_
// from top to bottom: outcome, legend, flash regions, volumes, then a file standing alone. Every
// bar takes the same path: the facts become a list of Piece, Tiled sorts and trims the list and
// fills its gaps, and Bar writes both the SVG and the table from the result. Bar subtracts the
// start from each offset, so it must be given a tiled list.
constexpr double kBarWidth = 1000;
constexpr int kBarHeight = 28;

// Each seg- rule sets its colour twice because SVG rectangles take fill while table rows and
// legend swatches take background-color. Change both together, or a bar and its legend no longer
// agree.
constexpr std::string_view kStyle = R"css(
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; margin: 16px; color: #1a1a1a; background: #fff; }
h1 { font-size: 20px; margin: 0 0 6px; } h2 { font-size: 18px; border-bottom: 1px solid #ccc; } h3 { font-size: 15px; }
.outcome { padding: 8px 12px; border-radius: 4px; margin-bottom: 12px; }
.outcome.clean { background: #e3f4e1; border: 1px solid #5a9e52; }
.outcome.fault { background: #fbe3e1; border: 1px solid #c0392b; }
.problems li { color: #a01c10; font-weight: bold; }
svg.layout-bar rect { stroke: #333; stroke-width: 0.5; }
.seg-header { fill: #f5b041; background-color: #f5b041; }
.seg-file { fill: #85c1e9; background-color: #85c1e9; }
.seg-module-file { fill: #2e86c1; background-color: #2e86c1; }
.seg-pad-file { fill: #d5d8dc; background-color: #d5d8dc; }
.seg-padding { fill: #f7dc6f; background-color: #f7dc6f; }
.seg-free { fill: #ffffff; background-color: #ffffff; }
.seg-file-header { fill: #bb8fce; background-color: #bb8fce; }
.seg-section { fill: #82e0aa; background-color: #82e0aa; }
.seg-region { fill: #a3e4d7; background-color: #a3e4d7; }
.legend { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: 12px; font-size: 12px; }
.legend .swatch { display: inline-block; width: 14px; height: 14px; border: 1px solid #888; vertical-align: middle; margin-right: 4px; }
table.pieces { border-collapse: collapse; font: 12px "DejaVu Sans Mono", monospace; }
table.pieces td, table.pieces th { border: 1px solid #ccc; padding: 2px 6px; text-align: left; }
tr.seg-module-file { color: #fff; }
.note { color: #555; font-size: 12px; }
)css";

// Legend lists these words and class names are built as seg- plus the word, so a new kind needs an
// entry here and a matching rule in kStyle. Bar writes Kind into attributes without Escape, which
// holds only while kinds are fixed words like these.
constexpr const char* kKinds[] = {"header", "file",        "module-file", "pad-file", "padding",
                                  "free",   "file-header", "section",     "region"};

struct Piece {
  std::string Kind;  // one of kKinds
  size_t Offset = 0;
  size_t Size = 0;
  std::string Label;
};

std::string Hex(uint64_t Value) { return StringPrintf("0x%llX", static_cast<unsigned long long>(Value)); }

// The pieces in offset order, every byte of [Start, End) in exactly one: the
// gaps between them are alignment padding.
std::vector<Piece> Tiled(std::vector<Piece> Pieces, size_t Start, size_t End) {
  std::sort(Pieces.begin(), Pieces.end(), [](const Piece& A, const Piece& B) { return A.Offset < B.Offset; });
  std::vector<Piece> Out;
  size_t At = Start;
  for (Piece& P : Pieces) {
    // Drops pieces that are empty, wholly covered by earlier ones or start at or past End. This
    // also keeps End - P.Offset below from wrapping.
    if (P.Size == 0 || P.Offset + P.Size <= At || P.Offset >= End) continue;
    // With Start 0, End 0x100 and pieces 0x0 to 0x48 and 0x50 to 0x90, this adds 8 bytes of
    // padding at 0x48, and the step after the loop adds 0x70 bytes at 0x90.
    if (P.Offset > At) Out.push_back({"padding", At, P.Offset - At, "alignment padding"});
    if (P.Offset < At) {  // overlapping what came before: drawn from where that ended
      // The size must shrink before the offset moves, since the cut is the distance from the old
      // offset to At. A piece of 0x20 bytes at 0x40, met with At at 0x50, becomes 0x10 bytes at
      // 0x50.
      P.Size -= At - P.Offset;
      P.Offset = At;
    }
    P.Size = std::min(P.Size, End - P.Offset);
    At = P.Offset + P.Size;
    Out.push_back(std::move(P));
  }
  // The tail shares the kind and colour of padding; only its label tells it from a gap before a
  // piece.
  if (At < End) Out.push_back({"padding", At, End - At, "not accounted for"});
  return Out;
}

// The result is plain text: Bar and Render escape it when they write it out.
std::string FileLabel(const FileFacts& File) {
  std::string Label = FileTypeName(File.Type) + " " + FormatGuid(File.Name);
  if (File.IsModule) Label += " (this module)";
  return Label;
}

std::string SectionLabel(const SectionFacts& Section) {
  std::string Label = SectionTypeName(Section.Type);
  if (!Section.Text.empty()) Label += " \"" + Section.Text + "\"";
  if (!Section.Depex.empty()) Label += " " + Section.Depex;
  return Label;
}

// Keeps references to the layout and the input name, so both must outlive the writer.
class HtmlWriter {
 public:
  HtmlWriter(const FirmwareLayout& L, const std::string& Input) : layout_(L), input_(Input) {}
  std::string Render();

 private:
  // Offsets count from the input's first byte, so the address is a plain sum: base 0xFFF00000 and
  // offset 0x1000 give 0xFFF01000. Without a base, callers leave the address out or write
  // "unknown".
  std::optional<uint64_t> Address(size_t Offset) const {
    if (!layout_.Base) return std::nullopt;
    return *layout_.Base + Offset;
  }
  void Bar(const std::string& Name, const std::vector<Piece>& Pieces, size_t Start, size_t End);
  void Legend();
  void Volume(const VolumeFacts& V, size_t Number);
  void ModuleFile(const FileFacts& File);

  const FirmwareLayout& layout_;
  const std::string& input_;
  std::string out_;
};

void HtmlWriter::Bar(const std::string& Name, const std::vector<Piece>& Pieces, size_t Start, size_t End) {
  // Zero for an empty range avoids a division by zero. For the range 0x2000 to 0x3000 the scale is
  // 1000 / 4096, so a piece of 0x400 bytes at 0x2800 starts at x 501 and is 250 wide.
  const double Scale = End > Start ? kBarWidth / static_cast<double>(End - Start) : 0;
  // The two extra pixels each way, with the shift by 1 in x and y, leave room for the outline of
  // rectangles at the edges. The data- attributes carry exact decimal byte counts, whereas drawn
  // positions are rounded.
  out_ += "<svg class=\"layout-bar\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
          std::to_string(static_cast<int>(kBarWidth) + 2) + "\" height=\"" + std::to_string(kBarHeight + 2) +
          "\" role=\"img\" aria-label=\"" + Escape(Name) + "\" data-bar=\"" + Escape(Name) + "\" data-start=\"" +
          std::to_string(Start) + "\" data-end=\"" + std::to_string(End) + "\">\n";
  for (const Piece& P : Pieces) {
    out_ += StringPrintf(
                "<rect class=\"seg-%s\" data-offset=\"%zu\" data-size=\"%zu\" x=\"%.3f\" y=\"1\" "
                "width=\"%.3f\" height=\"%d\"><title>",
                P.Kind.c_str(), P.Offset, P.Size, 1 + static_cast<double>(P.Offset - Start) * Scale,
                static_cast<double>(P.Size) * Scale, kBarHeight) +
            Escape(P.Label + ", " + Hex(P.Offset) + ", " + Hex(P.Size) + " bytes") + "</title></rect>\n";
  }
  out_ += "</svg>\n<table class=\"pieces\" data-bar=\"" + Escape(Name) +
          "\">\n<tr><th>piece</th><th>offset</th><th>size</th><th>flash address</th><th>what</th></tr>\n";
  for (const Piece& P : Pieces) {
    const auto Where = Address(P.Offset);
    out_ += "<tr class=\"piece seg-" + P.Kind + "\" data-kind=\"" + P.Kind + "\" data-offset=\"" +
            std::to_string(P.Offset) + "\" data-size=\"" + std::to_string(P.Size) + "\"" +
            (Where ? " data-address=\"" + Hex(*Where) + "\"" : std::string()) + "><td>" + P.Kind + "</td><td>" +
            Hex(P.Offset) + "</td><td>" + Hex(P.Size) + " (" + std::to_string(P.Size) + ")</td><td>" +
            (Where ? Hex(*Where) : std::string("unknown")) + "</td><td>" + Escape(P.Label) + "</td></tr>\n";
  }
  out_ += "</table>\n";
}

void HtmlWriter::Legend() {
  out_ += "<ul class=\"legend\">";
  for (const char* Kind : kKinds) {
    out_ +=
        "<li data-kind=\"" + std::string(Kind) + "\"><span class=\"swatch seg-" + Kind + "\"></span>" + Kind + "</li>";
  }
  out_ += "</ul>\n";
}

void HtmlWriter::Volume(const VolumeFacts& V, size_t Number) {
  const auto Where = Address(V.Offset);
  out_ += "<section class=\"volume\" data-offset=\"" + std::to_string(V.Offset) + "\">\n<h2>Volume " +
          std::to_string(Number) + " at " + Hex(V.Offset) + (Where ? " (" + Hex(*Where) + ")" : std::string()) + ", " +
          Hex(V.Size) + " bytes</h2>\n<p>File system " + FormatGuid(V.FileSystem) + ", " +
          std::to_string(V.Files.size()) + " files, free space " + Hex(V.FreeSize) + " bytes at " + Hex(V.FreeOffset) +
          ".</p>\n";
  std::vector<Piece> Pieces = {{"header", V.Offset, V.HeaderLength, "volume header and block map"}};
  for (const FileFacts& File : V.Files) {
    const std::string Kind = File.IsModule ? "module-file" : File.Type == EFI_FV_FILETYPE_FFS_PAD ? "pad-file" : "file";
    Pieces.push_back({Kind, File.Offset, File.Size, FileLabel(File)});
  }
  if (V.FreeSize != 0) Pieces.push_back({"free", V.FreeOffset, V.FreeSize, "free space"});
  // V.Size rather than FvLength ends the bar, so a volume that the input cuts short is drawn only
  // over the bytes that exist.
  Bar("volume " + std::to_string(Number), Tiled(Pieces, V.Offset, V.Offset + V.Size), V.Offset, V.Offset + V.Size);
  for (const FileFacts& File : V.Files) {
    if (File.IsModule) ModuleFile(File);
  }
  out_ += "</section>\n";
}

void HtmlWriter::ModuleFile(const FileFacts& File) {
  out_ += "<h3>This module's file at " + Hex(File.Offset) + ": its sections</h3>\n";
  std::vector<Piece> Pieces = {{"file-header", File.Offset, File.HeaderSize, "file header"}};
  for (const SectionFacts& Section : File.Sections) {
    Pieces.push_back({"section", Section.Offset, Section.Size, SectionLabel(Section)});
  }
  Bar("module file", Tiled(Pieces, File.Offset, File.Offset + File.Size), File.Offset, File.Offset + File.Size);
}

std::string HtmlWriter::Render() {
  out_ = peim::html::PageStart("fwpack info: " + input_, kStyle);
  const bool Clean = layout_.Problems.empty();
  out_ += "<header class=\"outcome " + std::string(Clean ? "clean" : "fault") + "\" id=\"outcome\">\n<h1>" +
          Escape(input_) + ": " + InputKindName(layout_.Kind) + ", " + Hex(layout_.Size) + " bytes</h1>\n";
  if (!Clean) {
    out_ += "<ul class=\"problems\">\n";
    for (const LayoutProblem& P : layout_.Problems) {
      out_ += "<li class=\"problem\">" + Escape(Hex(P.Offset) + " " + P.Where + ": " + P.What) + "</li>\n";
    }
    out_ += "</ul>\n";
  }
  // Given is the one source tested by name, so a base that is set with another source is labelled
  // as ending at 4 GiB.
  out_ += "<p>" + std::string(Clean ? "Every check passes. " : "") + "Base " +
          (layout_.Base ? Hex(*layout_.Base) + (layout_.Source == BaseSource::Given ? " (given)" : " (ends at 4 GiB)")
                        : std::string("unknown: no flash addresses")) +
          ".</p>\n</header>\n";
  Legend();
  if (!layout_.Regions.empty()) {
    std::vector<Piece> Pieces;
    for (const Region& R : layout_.Regions) Pieces.push_back({"region", R.Offset, R.Size, RegionKindName(R.What)});
    out_ += "<h2>Flash image</h2>\n";
    Bar("flash image", Tiled(Pieces, 0, layout_.Size), 0, layout_.Size);
  }
  for (size_t I = 0; I < layout_.Volumes.size(); ++I) Volume(layout_.Volumes[I], I + 1);
  // Draws the same kind of bar as ModuleFile, but for a file that is the whole input, whether or
  // not it is this module's.
  if (layout_.File) {
    out_ += "<section class=\"file\">\n<h2>Firmware file " + Escape(FileLabel(*layout_.File)) + "</h2>\n";
    std::vector<Piece> Pieces = {{"file-header", layout_.File->Offset, layout_.File->HeaderSize, "file header"}};
    for (const SectionFacts& S : layout_.File->Sections)
      Pieces.push_back({"section", S.Offset, S.Size, SectionLabel(S)});
    Bar("file", Tiled(Pieces, layout_.File->Offset, layout_.File->Offset + layout_.File->Size), layout_.File->Offset,
        layout_.File->Offset + layout_.File->Size);
    out_ += "</section>\n";
  }
  // Reached when no bar was drawn above, so that the page does not end with the legend alone.
  if (layout_.Volumes.empty() && !layout_.File && layout_.Regions.empty()) {
    out_ +=
        "<p class=\"note\">An image standing alone: no volume or file to draw (fwpack info FILE lists its "
        "headers).</p>\n";
  }
  return out_ + peim::html::PageEnd();
}

}  // namespace

std::string RenderLayoutHtml(const FirmwareLayout& Layout, const std::string& Input) {
  return HtmlWriter(Layout, Input).Render();
}

}  // namespace fwpack
