#include "link_map.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace peim::emu {
namespace {

constexpr std::string_view kPreferredBaseLine = "Preferred load address is";
constexpr std::string_view kPublicsHeader = "Publics by Value";

}  // namespace

std::string UndecoratedName(std::string_view Symbol) {
  if (Symbol.size() < 2 || Symbol[0] != '?') return std::string(Symbol);
  const size_t End = Symbol.find('@', 1);
  return std::string(Symbol.substr(1, End == std::string_view::npos ? std::string_view::npos : End - 1));
}

std::optional<uint64_t> MapHex(std::string_view Text) {
  constexpr int kHex = 16;
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, kHex);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

std::optional<LinkMap> LinkMap::Parse(std::string_view Text, std::string& Error) {
  LinkMap Map;
  bool HaveBase = false;
  bool InPublics = false;
  std::istringstream Lines{std::string(Text)};
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (const size_t At = Line.find(kPreferredBaseLine); At != std::string::npos) {
      std::istringstream Rest(Line.substr(At + kPreferredBaseLine.size()));
      std::string Value;
      Rest >> Value;
      if (auto Base = MapHex(Value)) {
        Map.preferred_base_ = *Base;
        HaveBase = true;
      }
      continue;
    }
    if (Line.find(kPublicsHeader) != std::string::npos) {
      InPublics = true;
      continue;
    }
    if (!InPublics) continue;
    // " 0001:00000688       ?DebugPrint@@YAE_KPEBDZZ   00000001400008a8     debug_print.cpp.obj"
    std::istringstream Fields(Line);
    std::string Address;
    std::string Symbol;
    std::string RvaPlusBase;
    if (!(Fields >> Address >> Symbol >> RvaPlusBase) || Address.find(':') == std::string::npos) continue;
    const auto Absolute = MapHex(RvaPlusBase);
    if (!Absolute || !HaveBase || *Absolute < Map.preferred_base_) continue;
    const auto Rva = static_cast<uint32_t>(*Absolute - Map.preferred_base_);
    const std::string Name = UndecoratedName(Symbol);
    Map.by_name_.emplace(Name, Rva);
    Map.by_rva_.emplace(Rva, Name);
  }
  if (!HaveBase) {
    Error = "the map states no preferred load address";
    return std::nullopt;
  }
  if (Map.by_name_.empty()) {
    Error = "the map lists no public symbol";
    return std::nullopt;
  }
  return Map;
}

std::optional<LinkMap> LinkMap::Read(const std::string& Path, std::string& Error) {
  std::ifstream File(Path);
  if (!File) {
    Error = "cannot read the link map " + Path;
    return std::nullopt;
  }
  std::stringstream Text;
  Text << File.rdbuf();
  auto Map = Parse(Text.str(), Error);
  if (!Map) Error = Path + ": " + Error;
  return Map;
}

std::string LinkMap::PathBeside(const std::string& ImagePath) {
  return std::filesystem::path(ImagePath).replace_extension(".map").string();
}

std::optional<uint32_t> LinkMap::Rva(std::string_view Name) const {
  const auto Found = by_name_.find(Name);
  if (Found == by_name_.end()) return std::nullopt;
  return Found->second;
}

}  // namespace peim::emu
