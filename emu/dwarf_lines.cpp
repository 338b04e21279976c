#include "dwarf_lines.h"

#include <llvm/DebugInfo/DIContext.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/Object/COFF.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Error.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace peim::emu {

std::optional<DwarfLines> DwarfLines::Read(const std::string& Path, std::string& Error) {
  llvm::Expected<llvm::object::OwningBinary<llvm::object::ObjectFile>> Binary =
      llvm::object::ObjectFile::createObjectFile(Path);
  if (!Binary) {
    Error = Path + ": " + llvm::toString(Binary.takeError());
    return std::nullopt;
  }
  const auto* Coff = llvm::dyn_cast<llvm::object::COFFObjectFile>(Binary->getBinary());
  if (Coff == nullptr) {
    Error = Path + ": not a PE/COFF file";
    return std::nullopt;
  }
  const uint64_t ImageBase = Coff->getImageBase();
  std::unique_ptr<llvm::DWARFContext> Context = llvm::DWARFContext::create(*Coff);
  DwarfLines Lines;
  for (const std::unique_ptr<llvm::DWARFUnit>& Unit : Context->compile_units()) {
    const llvm::DWARFDebugLine::LineTable* Table = Context->getLineTableForUnit(Unit.get());
    if (Table == nullptr) continue;
    for (const llvm::DWARFDebugLine::Sequence& Sequence : Table->Sequences) {
      for (size_t Row = Sequence.FirstRowIndex; Row + 1 < Sequence.LastRowIndex; ++Row) {
        const llvm::DWARFDebugLine::Row& This = Table->Rows[Row];
        const llvm::DWARFDebugLine::Row& Next = Table->Rows[Row + 1];
        // Line 0: code of no source line (compiler-made); empty rows hold no code.
        if (This.Line == 0 || Next.Address.Address <= This.Address.Address) continue;
        if (This.Address.Address < ImageBase) continue;
        std::string File;
        if (!Table->getFileNameByIndex(This.File, Unit->getCompilationDir(),
                                       llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, File))
          continue;
        // One name per file: "policy/../include/mem.h" is "include/mem.h".
        File = std::filesystem::path(File).lexically_normal().string();
        Lines.ranges_.push_back({std::move(File), This.Line, static_cast<uint32_t>(This.Address.Address - ImageBase),
                                 static_cast<uint32_t>(Next.Address.Address - ImageBase)});
      }
    }
  }
  if (Lines.ranges_.empty()) {
    Error = Path + ": no DWARF line table";
    return std::nullopt;
  }
  return Lines;
}

}  // namespace peim::emu
