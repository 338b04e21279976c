// The link map that lld-link writes beside the image (/map): the RVA of each
// public symbol, found by its plain name, so that the emulator can watch the
// image's own functions without changing a byte of it.
#ifndef PEIM_EMU_LINK_MAP_H_
#define PEIM_EMU_LINK_MAP_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace peim::emu {

// "?Name@@..." -> "Name" (a name in a namespace keeps its innermost part);
// an undecorated name as it is.
std::string UndecoratedName(std::string_view Symbol);
// The whole of Text as a hexadecimal number, as the map writes addresses.
std::optional<uint64_t> MapHex(std::string_view Text);

class LinkMap {
 public:
  // Parses the text of a map; nullopt with Error set when it holds no
  // preferred load address or no public symbol.
  static std::optional<LinkMap> Parse(std::string_view Text, std::string& Error);
  // Reads and parses the map file at Path.
  static std::optional<LinkMap> Read(const std::string& Path, std::string& Error);
  // The map beside an image file: the same path with the extension ".map".
  static std::string PathBeside(const std::string& ImagePath);

  // RVA of the function or datum called Name in the source (a C++ name is
  // matched through its decoration, "?Name@@..."), or nullopt.
  std::optional<uint32_t> Rva(std::string_view Name) const;
  uint64_t PreferredBase() const { return preferred_base_; }
  // Every public symbol by RVA, under its plain name.
  const std::map<uint32_t, std::string>& Symbols() const { return by_rva_; }

 private:
  uint64_t preferred_base_ = 0;
  std::map<std::string, uint32_t, std::less<>> by_name_;
  std::map<uint32_t, std::string> by_rva_;
};

}  // namespace peim::emu

#endif  // PEIM_EMU_LINK_MAP_H_
