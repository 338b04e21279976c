// The link map that lld-link writes beside the image (/map), read once for
// every use: the RVA of each symbol by its plain name, so that the emulator can
// watch the image's own functions without changing a byte of it, and the
// functions of the code sections with their extents, for coverage.
#ifndef PEIM_EMU_LINK_MAP_H_
#define PEIM_EMU_LINK_MAP_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peim::emu {

// "?Name@@..." -> "Name" (a name in a namespace keeps its innermost part);
// an undecorated name as it is.
std::string UndecoratedName(std::string_view Symbol);
// The whole of Text as a hexadecimal number, as the map writes addresses.
std::optional<uint64_t> MapHex(std::string_view Text);

// A function of the image's code sections, as the linker map places it.
struct MapFunction {
  std::string Name;    // undecorated: "DebugPrint"
  std::string Symbol;  // as linked: "?DebugPrint@@YAE_KPEBDZZ"
  uint32_t Rva = 0;
  uint32_t Size = 0;  // up to the next symbol or the end of its section
};

class LinkMap {
 public:
  // Parses the text of a map; nullopt with Error set when it holds no
  // preferred load address or no public symbol.
  static std::optional<LinkMap> Parse(std::string_view Text, std::string& Error);
  // The map beside an image file: the same path with the extension ".map".
  static std::string PathBeside(const std::string& ImagePath);

  // RVA of the function or datum called Name in the source (a C++ name is
  // matched through its decoration, "?Name@@..."), or nullopt. Public symbols
  // come before static ones of the same name.
  std::optional<uint32_t> Rva(std::string_view Name) const;
  uint64_t PreferredBase() const { return preferred_base_; }
  // Every symbol by RVA, under its plain name.
  const std::map<uint32_t, std::string>& Symbols() const { return by_rva_; }
  // The public and static symbols of the CODE sections in address order, each
  // reaching to the next one or to the end of its section.
  const std::vector<MapFunction>& Functions() const { return functions_; }

 private:
  uint64_t preferred_base_ = 0;
  std::map<std::string, uint32_t, std::less<>> by_name_;
  std::map<uint32_t, std::string> by_rva_;
  std::vector<MapFunction> functions_;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_LINK_MAP_H_
