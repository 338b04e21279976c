// JSON rendering of the layout model.
#include "tools/fwpack/firmware_layout_json.h"

#include "sim/sim_text.h"
#include "tools/fwpack/ffs_format.h"
#include "tools/fwpack/numbers.h"
#include "tools/fwpack/peim_file.h"

namespace fwpack {

namespace {

using Json = nlohmann::ordered_json;
using peim::sim::FormatGuid;

// Turns a layout into one JSON document. RenderLayoutJson builds the top level and hands volumes,
// files, sections and images to one function each. These follow the nesting of the model: a volume
// holds files, a file holds sections, and a section may hold an image, volumes or further
// sections, so the calls recurse until a list is empty. Lists are written as arrays even when
// empty. Verdicts and base sources get fixed words here, kept apart from the wording of the text
// rendering.
const char* VerdictWord(Verdict Value) {
  switch (Value) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Fail:
      return "fail";
    case Verdict::Unknown:
      return "unknown";
    case Verdict::NotApplicable:
      return "not_applicable";
  }
  return "";
}

const char* BaseSourceWord(BaseSource Source) {
  switch (Source) {
    case BaseSource::Given:
      return "given";
    case BaseSource::EndsAt4GiB:
      return "ends_at_4gib";
    case BaseSource::Unknown:
      return "unknown";
  }
  return "";
}

// Null marks a value that is not known, which keeps it apart from a known address of 0.
Json OptionalHex(const std::optional<UINT64>& Value) { return Value ? Json(Hex(*Value)) : Json(nullptr); }

// Declared ahead because SectionJson and VolumeJson reach each other, the latter through FileJson.
Json VolumeJson(const VolumeFacts& V);

Json ImageJson(const ImageFacts& I) {
  Json J;
  J["offset"] = I.Offset;
  J["size"] = I.Size;
  J["error"] = I.Error.empty() ? Json(nullptr) : Json(I.Error);
  // The fields below hold only their defaults when the headers could not be read, so such an image
  // ends after offset, size and error.
  if (!I.Error.empty()) return J;
  J["format"] = I.Format == ImageFormat::Te ? "TE" : "PE32+";
  J["machine"] = Hex(I.Machine);
  J["subsystem"] = I.Subsystem;
  J["entry_point_rva"] = Hex(I.EntryPoint);
  J["image_base"] = Hex(I.ImageBase);
  J["stripped_size"] = I.StrippedSize;
  J["section_alignment"] = I.SectionAlignment;
  J["size_of_image"] = I.SizeOfImage;
  J["relocations"] = I.Relocations;
  J["in_place"] = I.InPlace;
  J["rva0_address"] = OptionalHex(I.Rva0Address);
  J["built_for_base"] = Hex(I.BuiltForBase);
  J["checks"] = {{"aligned", VerdictWord(I.Aligned)}, {"rebased", VerdictWord(I.Rebased)}};
  // A default Json is null, so without Json::array() an image with no sections would give null
  // instead of an empty list. The other lists here start the same way.
  Json Sections = Json::array();
  for (const ImageSectionFacts& S : I.Sections)
    Sections.push_back({{"name", S.Name},
                        {"rva", Hex(S.Rva)},
                        {"virtual_size", S.VirtualSize},
                        {"raw_size", S.RawSize},
                        {"characteristics", Hex(S.Characteristics)}});
  J["sections"] = Sections;
  return J;
}

Json SectionJson(const SectionFacts& S) {
  Json J;
  J["offset"] = S.Offset;
  J["size"] = S.Size;
  J["header_size"] = S.HeaderSize;
  J["type"] = Hex(S.Type);
  J["type_name"] = SectionTypeName(S.Type);
  J["text"] = S.Text.empty() ? Json(nullptr) : Json(S.Text);
  // Other section types leave this key out altogether, unlike text and note, which become null.
  if (S.Type == EFI_SECTION_VERSION) J["build"] = S.Build;
  J["note"] = S.Note.empty() ? Json(nullptr) : Json(S.Note);
  J["image"] = S.Image ? ImageJson(*S.Image) : Json(nullptr);
  Json Volumes = Json::array();
  for (const VolumeFacts& V : S.Volumes) Volumes.push_back(VolumeJson(V));
  J["volumes"] = Volumes;
  Json Children = Json::array();
  for (const SectionFacts& C : S.Children) Children.push_back(SectionJson(C));
  J["sections"] = Children;
  return J;
}

Json FileJson(const FileFacts& F) {
  Json J;
  J["offset"] = F.Offset;
  J["size"] = F.Size;
  J["header_size"] = F.HeaderSize;
  J["name"] = FormatGuid(F.Name);
  J["type"] = Hex(F.Type);
  J["type_name"] = FileTypeName(F.Type);
  J["attributes"] = Hex(F.Attributes);
  J["data_alignment"] = F.DataAlignment;
  // The raw byte and the name come from different fields: with erase polarity 1 a stored 0xF8
  // stands for state 0x07, and the name is taken from the latter.
  J["state_stored"] = Hex(F.StoredState);
  J["state"] = FileStateName(F.State);
  J["module"] = F.IsModule;
  J["checks"] = {{"header_checksum", VerdictWord(F.HeaderChecksum)},
                 {"data_checksum", VerdictWord(F.DataChecksum)},
                 {"data_aligned", VerdictWord(F.DataAligned)}};
  Json Sections = Json::array();
  for (const SectionFacts& S : F.Sections) Sections.push_back(SectionJson(S));
  J["sections"] = Sections;
  return J;
}

Json VolumeJson(const VolumeFacts& V) {
  Json J;
  J["offset"] = V.Offset;
  // For a volume at offset 0 whose header claims 0x200000 bytes in an input of 0x100000, size is
  // 1048576 while fv_length still shows the claim.
  J["size"] = V.Size;
  J["fv_length"] = Hex(V.FvLength);
  J["header_length"] = V.HeaderLength;
  J["file_system"] = FormatGuid(V.FileSystem);
  J["file_system_known"] = V.KnownFileSystem;
  J["revision"] = V.Revision;
  J["attributes"] = Hex(V.Attributes);
  J["erase_polarity"] = V.ErasePolarity ? 1 : 0;
  J["alignment"] = Hex(V.Alignment);
  J["name"] = V.Name ? Json(FormatGuid(*V.Name)) : Json(nullptr);
  Json Blocks = Json::array();
  for (const BlockRun& Run : V.BlockMap) Blocks.push_back({{"blocks", Run.Blocks}, {"length", Run.Length}});
  J["block_map"] = Blocks;
  J["base"] = OptionalHex(V.Base);
  J["checks"] = {{"header_checksum", VerdictWord(V.HeaderChecksum)},
                 {"block_map", VerdictWord(V.BlockMapCovers)},
                 {"base_aligned", VerdictWord(V.BaseAligned)},
                 {"free_space_erased", VerdictWord(V.FreeSpaceErased)}};
  J["free"] = {{"offset", V.FreeOffset}, {"size", V.FreeSize}};
  Json Files = Json::array();
  for (const FileFacts& F : V.Files) Files.push_back(FileJson(F));
  J["files"] = Files;
  return J;
}

}  // namespace

nlohmann::ordered_json RenderLayoutJson(const FirmwareLayout& Layout) {
  Json J;
  // ordered_json keeps keys in the order of insertion, so the order of these assignments is the
  // order in the output.
  J["schema_version"] = kInfoSchemaVersion;
  // The kind words come from functions that the text and HTML renderings use too, so rewording
  // them there also changes values in this document.
  J["input"] = {{"kind", InputKindName(Layout.Kind)},
                {"size", Layout.Size},
                {"base", OptionalHex(Layout.Base)},
                {"base_source", BaseSourceWord(Layout.Source)}};
  Json Regions = Json::array();
  for (const Region& R : Layout.Regions)
    Regions.push_back({{"offset", R.Offset}, {"size", R.Size}, {"kind", RegionKindName(R.What)}});
  J["regions"] = Regions;
  Json Volumes = Json::array();
  for (const VolumeFacts& V : Layout.Volumes) Volumes.push_back(VolumeJson(V));
  J["volumes"] = Volumes;
  J["file"] = Layout.File ? FileJson(*Layout.File) : Json(nullptr);
  J["image"] = Layout.Image ? ImageJson(*Layout.Image) : Json(nullptr);
  Json Module = Json::array();
  for (const ModuleFinding& M : Layout.Module) Module.push_back({{"offset", M.Offset}, {"file", M.IsFile}});
  // The name is written even when this module was not found; found is then an empty list.
  J["module"] = {{"name", FormatGuid(kPeimFileGuid)}, {"found", Module}};
  Json Problems = Json::array();
  for (const LayoutProblem& P : Layout.Problems)
    Problems.push_back({{"offset", P.Offset}, {"where", P.Where}, {"what", P.What}});
  J["problems"] = Problems;
  return J;
}

}  // namespace fwpack
