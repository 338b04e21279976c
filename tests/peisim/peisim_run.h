// Runs the built peisim binary with arguments, as a user would from a shell,
// and captures its exit status, standard output and standard error. Also a
// scratch folder per test.
#ifndef PEIM_TESTS_PEISIM_PEISIM_RUN_H_
#define PEIM_TESTS_PEISIM_PEISIM_RUN_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace peisim_test {

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

inline std::string ReadText(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  return Buffer.str();
}

inline void WriteBytes(const std::filesystem::path& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Bytes;
}

inline std::string Quote(const std::string& Argument) {
  std::string Quoted = "'";
  for (char C : Argument) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "peisim-test-XXXXXX").string();
    path_ = ::mkdtemp(Template.data());
  }
  ~ScratchDir() {
    std::error_code Ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, Ignored);
    std::filesystem::remove_all(path_, Ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& Name) const { return path_ / Name; }

 private:
  std::filesystem::path path_;
};

inline RunResult RunPeisim(const std::vector<std::string>& Arguments, const std::filesystem::path& WorkDir = ".") {
  ScratchDir Capture;
  std::string Command = "cd " + Quote(WorkDir.string()) + " && " + Quote(PEISIM_BINARY);
  for (const auto& Argument : Arguments) Command += " " + Quote(Argument);
  Command += " >" + Quote((Capture / "out").string()) + " 2>" + Quote((Capture / "err").string()) + " </dev/null";
  int Raw = std::system(Command.c_str());
  RunResult Result;
  Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  Result.Out = ReadText(Capture / "out");
  Result.Err = ReadText(Capture / "err");
  return Result;
}

// Runs and parses standard output as JSON; fails the test when it is not.
inline nlohmann::json RunJson(const std::vector<std::string>& Arguments, int ExpectedStatus = 0,
                              const std::filesystem::path& WorkDir = ".") {
  RunResult Result = RunPeisim(Arguments, WorkDir);
  EXPECT_EQ(Result.Status, ExpectedStatus) << Result.Err;
  nlohmann::json Json = nlohmann::json::parse(Result.Out, nullptr, false);
  EXPECT_FALSE(Json.is_discarded()) << Result.Out;
  return Json;
}

inline size_t CountLines(const std::string& Text) {
  size_t Lines = 0;
  for (char C : Text) Lines += C == '\n' ? 1 : 0;
  return Lines;
}

// Bad input as a user sees it: exit status 2, no report, and one line on
// standard error that holds Message.
inline void ExpectRefused(const RunResult& Result, const std::string& Message) {
  EXPECT_EQ(Result.Status, 2);
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(CountLines(Result.Err), 1u) << Result.Err;
  EXPECT_NE(Result.Err.find(Message), std::string::npos) << Result.Err << "\nexpected to hold: " << Message;
}

}  // namespace peisim_test

#endif  // PEIM_TESTS_PEISIM_PEISIM_RUN_H_
