// Text rendering of the layout model.
#include "tools/fwpack/firmware_layout_text.h"

#include "sim/sim_text.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/peim_file.h"

namespace fwpack {

namespace {

using peim::sim::FormatGuid;
using peim::sim::StringPrintf;

// Writes a layout as indented lines of plain text. Render puts out a heading with the base
// address, then the contents, then where this module was found and the problems. Volume, File,
// Section and Image write their own lines and pass what they hold on with Depth one higher, so the
// indentation shows the nesting; a section may lead back to Volume or Section. Text gathers in Out
// in call order, so a method must write its own line before those of its contents.
constexpr int kIndent = 2;

// Out is not cleared between calls, so one object serves one call of Render.
class TextWriter {
 public:
  explicit TextWriter(const FirmwareLayout& L) : Layout(L) {}

  std::string Render();

 private:
  // Ten characters of offset and two blanks make a 12-column margin that the %12s in Detail
  // matches; change both together. An offset of more than eight digits pushes its line to the
  // right. At Depth 2 the empty string is padded to 4 blanks.
  void Line(size_t Offset, int Depth, const std::string& Text) {
    Out += StringPrintf("0x%08zX  %*s%s\n", Offset, Depth * kIndent, "", Text.c_str());
  }
  // A line without an offset of its own, under the item at Depth.
  void Detail(int Depth, const std::string& Text) {
    Out += StringPrintf("%12s%*s%s\n", "", Depth * kIndent, "", Text.c_str());
  }
  // Verdicts that do not apply vanish with their names, and a list with none left gives an empty
  // string rather than empty brackets. A header checksum that passes, a data checksum that does
  // not apply and a failed alignment give "[header checksum ok, data aligned FAIL]".
  static std::string Checks(std::initializer_list<std::pair<const char*, Verdict>> List) {
    std::string Text;
    for (const auto& [Name, Value] : List) {
      if (Value == Verdict::NotApplicable) continue;
      Text += (Text.empty() ? "" : ", ") + std::string(Name) + " " + VerdictName(Value);
    }
    return Text.empty() ? "" : "  [" + Text + "]";
  }

  void Volume(const VolumeFacts& V, int Depth);
  void File(const FileFacts& F, int Depth);
  void Section(const SectionFacts& S, int Depth);
  void Image(const ImageFacts& I, int Depth);

  const FirmwareLayout& Layout;
  std::string Out;
};

void TextWriter::Image(const ImageFacts& I, int Depth) {
  // Nothing else is set after an error, so only the offset, size and message can be shown.
  if (!I.Error.empty()) {
    Line(I.Offset, Depth, "image, " + Hex(I.Size) + " bytes: " + I.Error);
    return;
  }
  std::string Text = StringPrintf("%s image, %s bytes, machine 0x%X, subsystem %u, entry RVA 0x%X, image base %s",
                                  I.Format == ImageFormat::Te ? "TE" : "PE32+", Hex(I.Size).c_str(), I.Machine,
                                  I.Subsystem, I.EntryPoint, Hex(I.ImageBase).c_str());
  if (I.Format == ImageFormat::Te) Text += StringPrintf(", stripped %u", I.StrippedSize);
  Text += StringPrintf(", section alignment 0x%X, size 0x%X, %zu relocations", I.SectionAlignment, I.SizeOfImage,
                       I.Relocations);
  Line(I.Offset, Depth, Text + Checks({{"aligned", I.Aligned}, {"rebased", I.Rebased}}));
  // A loaded image has no fixed address to show. One that runs in place shows the address of RVA 0
  // when it is known, and otherwise the base the input would need.
  if (!I.InPlace) {
    Detail(Depth + 1, "loaded into memory and relocated there: not checked for execution in place");
  } else if (I.Rva0Address) {
    Detail(Depth + 1, "runs in place: RVA 0 lies at " + Hex(*I.Rva0Address));
  } else {
    Detail(Depth + 1, "runs in place with the input's first byte at " + Hex(I.BuiltForBase) +
                          " (no base given: --base ADDRESS checks it)");
  }
  for (const ImageSectionFacts& S : I.Sections)
    Detail(Depth + 1, StringPrintf("%-8s RVA 0x%X, 0x%X bytes (0x%X in the file), characteristics 0x%08X",
                                   S.Name.c_str(), S.Rva, S.VirtualSize, S.RawSize, S.Characteristics));
}

void TextWriter::Section(const SectionFacts& S, int Depth) {
  std::string Text = "section " + SectionTypeName(S.Type) + ", " + Hex(S.Size) + " bytes";
  if (S.Type == EFI_SECTION_VERSION) Text += StringPrintf(": build %u", S.Build);
  // In a version section the build number has already taken the colon, so the line ends in ':
  // build 1 "1.0"', while another section with text ends in ': "Name"'.
  if (!S.Text.empty()) Text += (S.Type == EFI_SECTION_VERSION ? " \"" : ": \"") + S.Text + "\"";
  if (!S.Note.empty()) Text += " (" + S.Note + ")";
  Line(S.Offset, Depth, Text);
  if (S.Image) Image(*S.Image, Depth + 1);
  for (const VolumeFacts& V : S.Volumes) Volume(V, Depth + 1);
  for (const SectionFacts& C : S.Children) Section(C, Depth + 1);
}

void TextWriter::File(const FileFacts& F, int Depth) {
  std::string Text = "file " + FormatGuid(F.Name) + " " + FileTypeName(F.Type) + ", " + Hex(F.Size) +
                     " bytes, attributes " + Hex(F.Attributes) + ", data alignment " + Hex(F.DataAlignment) +
                     ", state " + FileStateName(F.State) + " (" + Hex(F.StoredState) + " stored)";
  if (F.IsModule) Text += ", this module";
  Line(F.Offset, Depth,
       Text + Checks({{"header checksum", F.HeaderChecksum},
                      {"data checksum", F.DataChecksum},
                      {"data aligned", F.DataAligned}}));
  for (const SectionFacts& S : F.Sections) Section(S, Depth + 1);
}

void TextWriter::Volume(const VolumeFacts& V, int Depth) {
  std::string Text = "volume " + Hex(V.Size) + " bytes, file system " + FormatGuid(V.FileSystem);
  if (!V.KnownFileSystem) Text += " (not a firmware file system: files not read)";
  Text += ", revision " + std::to_string(V.Revision) + ", attributes " + Hex(V.Attributes) + ", erase polarity " +
          (V.ErasePolarity ? "1" : "0") + ", alignment " + Hex(V.Alignment);
  Text += V.Base ? ", base " + Hex(*V.Base) : ", base unknown";
  // Without a base the alignment verdict is left out, since the line already says "base unknown".
  Line(V.Offset, Depth,
       Text + Checks({{"header checksum", V.HeaderChecksum},
                      {"block map", V.BlockMapCovers},
                      {"base aligned", V.Base ? V.BaseAligned : Verdict::NotApplicable}}));
  std::string Blocks = "blocks:";
  for (const BlockRun& Run : V.BlockMap) Blocks += StringPrintf(" %u x 0x%X", Run.Blocks, Run.Length);
  if (V.Name) Blocks += ", name " + FormatGuid(*V.Name);
  Detail(Depth + 1, Blocks);
  for (const FileFacts& F : V.Files) File(F, Depth + 1);
  // The files of an unknown file system were not read, so there is no free space to report. For a
  // known one the line appears even when the size is 0.
  if (V.KnownFileSystem)
    Line(V.FreeOffset, Depth + 1,
         "free space, " + Hex(V.FreeSize) + " bytes" + Checks({{"erased", V.FreeSpaceErased}}));
}

std::string TextWriter::Render() {
  std::string Head = InputKindName(Layout.Kind) + ", " + Hex(Layout.Size) + " bytes";
  // Base is dereferenced for Given and EndsAt4GiB, so a layout with either source must have Base
  // set.
  switch (Layout.Source) {
    case BaseSource::Given:
      Head += ", base " + Hex(*Layout.Base) + " (given)";
      break;
    case BaseSource::EndsAt4GiB:
      Head += ", base " + Hex(*Layout.Base) + " (taken to end at 4 GiB; --base ADDRESS sets it)";
      break;
    case BaseSource::Unknown:
      Head += ", base unknown (--base ADDRESS sets it)";
      break;
  }
  Out += Head + "\n";
  if (Layout.Image) Image(*Layout.Image, 0);
  if (Layout.File) File(*Layout.File, 0);
  if (Layout.Kind == InputKind::FlashImage) {
    // The nth region of kind Volume is paired with the nth entry of Volumes, so both lists must
    // keep the same order. For data, volume, erased, volume, the loop prints entries 0 and 1 in
    // their places. If there are more such regions than volumes, at() throws.
    size_t Next = 0;
    for (const Region& R : Layout.Regions) {
      if (R.What == Region::Kind::Volume) {
        Volume(Layout.Volumes.at(Next++), 0);
      } else {
        Line(R.Offset, 0, RegionKindName(R.What) + ", " + Hex(R.Size) + " bytes");
      }
    }
  } else {
    for (const VolumeFacts& V : Layout.Volumes) Volume(V, 0);
  }
  std::string Found;
  for (const ModuleFinding& M : Layout.Module)
    Found += (Found.empty() ? "" : ", ") + std::string(M.IsFile ? "file at " : "its name's bytes at ") + Hex(M.Offset);
  Out += "this module (" + FormatGuid(kPeimFileGuid) + "): " + (Found.empty() ? "not found" : Found) + "\n";
  if (Layout.Problems.empty()) {
    Out += "problems: none\n";
  } else {
    Out += StringPrintf("problems: %zu\n", Layout.Problems.size());
    for (const LayoutProblem& P : Layout.Problems) Out += "  " + P.Where + ": " + P.What + "\n";
  }
  return Out;
}

}  // namespace

std::string RenderLayoutText(const FirmwareLayout& Layout) { return TextWriter(Layout).Render(); }

}  // namespace fwpack
