/*
 * Maps the instructions of a PE/COFF image to source lines and reports which of those lines ran.
 * Read walks the DWARF line tables once and keeps plain RVA ranges, so nothing of LLVM outlives
 * it. Hits joins the ranges with a run's flags into a sorted map of files and lines, and both
 * Count and Lcov are computed from that map, so their totals agree.
 */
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
  // Coff only borrows the object that Binary owns, and the DWARF context reads from it, so Binary
  // has to live until the loop is done.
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
      // A row says where its code begins and the following row where it ends. The last row of a
      // sequence only marks the end, so with rows 0 to 3 and LastRowIndex 4 the loop handles 0, 1
      // and 2.
      for (size_t Row = Sequence.FirstRowIndex; Row + 1 < Sequence.LastRowIndex; ++Row) {
        const llvm::DWARFDebugLine::Row& This = Table->Rows[Row];
        const llvm::DWARFDebugLine::Row& Next = Table->Rows[Row + 1];
        // Line 0: code of no source line (compiler-made); empty rows hold no code.
        if (This.Line == 0 || Next.Address.Address <= This.Address.Address) continue;
        // An address below the image base has no RVA; the unsigned subtraction further down would
        // wrap to a huge value.
        if (This.Address.Address < ImageBase) continue;
        std::string File;
        if (!Table->getFileNameByIndex(This.File, Unit->getCompilationDir(),
                                       llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, File))
          continue;
        // One name per file: "policy/../include/mem.h" is "include/mem.h".
        File = std::filesystem::path(File).lexically_normal().string();
        // The table holds linked addresses, the flags are indexed by RVA: with an image base of
        // 0x140000000, rows at 0x140001000 and 0x140001008 become the range [0x1000, 0x1008).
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

std::map<std::string, std::map<uint32_t, bool>> DwarfLines::Hits(const std::vector<bool>& Executed) const {
  std::map<std::string, std::map<uint32_t, bool>> Out;
  for (const LineRange& Range : ranges_) {
    // Indexing creates the entry as false, which is how lines that never ran get into the report.
    // A line may own several ranges; one flagged RVA in one of them is enough, and the loop stops
    // there. RVAs past the end of Executed count as not run.
    bool& Hit = Out[Range.File][Range.Line];
    for (uint32_t Rva = Range.Begin; Rva < Range.End && !Hit; ++Rva) Hit = Rva < Executed.size() && Executed[Rva];
  }
  return Out;
}

LineHits DwarfLines::Count(const std::vector<bool>& Executed) const {
  LineHits Total;
  // Counting entries of the map rather than ranges makes a line count once however many ranges it
  // has.
  for (const auto& [File, Lines] : Hits(Executed)) {
    for (const auto& [Line, Hit] : Lines) {
      ++Total.Lines;
      Total.Hit += Hit ? 1 : 0;
    }
  }
  return Total;
}

std::string DwarfLines::Lcov(const std::vector<bool>& Executed, const std::string& TestName) const {
  // lcov takes letters, digits and underscores in a test name.
  std::string Name = TestName;
  for (char& C : Name) {
    // isalnum is undefined for negative values, which a plain char above 0x7F may be; hence the
    // cast.
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  std::string Out = "TN:" + Name + "\n";
  for (const auto& [File, Lines] : Hits(Executed)) {
    Out += "SF:" + File + "\n";
    size_t Hit = 0;
    for (const auto& [Line, Ran] : Lines) {
      Out += "DA:" + std::to_string(Line) + "," + (Ran ? "1" : "0") + "\n";
      Hit += Ran ? 1 : 0;
    }
    Out += "LF:" + std::to_string(Lines.size()) + "\nLH:" + std::to_string(Hit) + "\nend_of_record\n";
  }
  return Out;
}

}  // namespace peim::emu
