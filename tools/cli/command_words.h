// The command words of a tool built on CLI11 checked before CLI11 parses
// them, so that a word that names no command is named, with the commands
// there are, instead of CLI11's "A subcommand is required".
#ifndef PEIM_TOOLS_CLI_COMMAND_WORDS_H_
#define PEIM_TOOLS_CLI_COMMAND_WORDS_H_

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace peim::cli {

// "" when every word where a command is expected names one (or is -h,
// --help or --version before the first); else the refusal: "unknown command
// \"trace decod\" (trace commands: decode, read)", "a command is required
// (commands: ...)", "unknown option \"-V\" (options: ...; commands: ...)".
inline std::string CommandWordsRefusal(CLI::App& Root, int argc, char** argv) {
  CLI::App* Current = &Root;
  std::string Path;
  for (int I = 1;; ++I) {
    std::vector<CLI::App*> Commands = Current->get_subcommands([](CLI::App*) { return true; });
    if (Commands.empty()) return "";
    std::string Names;
    for (const CLI::App* Sub : Commands) Names += (Names.empty() ? "" : ", ") + Sub->get_name();
    if (I >= argc && Path.empty()) return "a command is required (commands: " + Names + ")";
    if (I >= argc)
      return "\"" + Path.substr(0, Path.size() - 1) + "\" needs a command (" + Path + "commands: " + Names + ")";
    const std::string Word = argv[I];
    if (Word.starts_with("-")) {
      // --help, --version: CLI11's own; before the first command nothing else.
      if (Path.empty() && Word != "-h" && Word != "--help" && Word != "--version")
        return "unknown option \"" + Word + "\" (options: -h, --help, --version; commands: " + Names + ")";
      return "";
    }
    CLI::App* Next = nullptr;
    for (CLI::App* Sub : Commands) {
      if (Sub->get_name() == Word) Next = Sub;
    }
    if (Next == nullptr) return "unknown command \"" + Path + Word + "\" (" + Path + "commands: " + Names + ")";
    Current = Next;
    Path += Word + " ";
  }
}

}  // namespace peim::cli

#endif  // PEIM_TOOLS_CLI_COMMAND_WORDS_H_
