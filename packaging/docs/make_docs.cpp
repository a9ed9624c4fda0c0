// Makes the manual page and the shell completions from the built tool's own
// help, so that they say what the tool does with every change to its options:
//   make_docs TOOL OUT_DIR DATE [PATH TEXT]...
// runs TOOL --help, TOOL --version and, for each subcommand the help lists,
// TOOL SUB --help and TOOL SUB --version (whose success shows that the main
// command's options may follow SUB), and writes OUT_DIR/NAME.1 (the FILES
// section from the PATH TEXT pairs), OUT_DIR/NAME.bash and OUT_DIR/_NAME.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "packaging/docs/completion.h"
#include "packaging/docs/help_text.h"
#include "packaging/docs/man_page.h"

namespace tovrangel::docs {
namespace {

struct Run {
  int status;
  std::string out;
};

// The tool's standard output and exit status; its standard error is dropped.
Run RunTool(const std::string& tool, std::vector<std::string> args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("cannot make a pipe");
  args.insert(args.begin(), tool);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    std::freopen("/dev/null", "w", stderr);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Run run{-1, ""};
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    throw std::runtime_error("cannot run " + tool);
  run.status = WEXITSTATUS(status);
  return run;
}

std::string Help(const std::string& tool, std::vector<std::string> args) {
  args.push_back("--help");
  const Run run = RunTool(tool, args);
  if (run.status != 0) throw std::runtime_error(tool + " --help ended with status " + std::to_string(run.status));
  return run.out;
}

ToolHelp ReadTool(const std::string& tool) {
  ToolHelp help;
  help.main = ParseHelp(Help(tool, {}));
  // "tovrangel 1.0.0 (conversion path avx2)": the path is this machine's.
  std::istringstream version(RunTool(tool, {"--version"}).out);
  version >> help.name >> help.version;
  if (help.version.empty()) throw std::runtime_error(tool + " --version printed no version");
  for (const HelpEntry& entry : help.main.subcommands) {
    const std::string& name = entry.names.front();
    help.subcommands.push_back({name, ParseHelp(Help(tool, {name})), RunTool(tool, {name, "--version"}).status == 0});
  }
  return help;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace
}  // namespace tovrangel::docs

int main(int argc, char** argv) {
  using namespace tovrangel::docs;
  if (argc < 4 || argc % 2 != 0) {
    std::cerr << "usage: make_docs TOOL OUT_DIR DATE [PATH TEXT]...\n";
    return 2;
  }
  try {
    const ToolHelp tool = ReadTool(argv[1]);
    const std::string dir = argv[2];
    InstalledFiles files;
    for (int i = 4; i + 1 < argc; i += 2) files.emplace_back(argv[i], argv[i + 1]);
    Write(dir + "/" + tool.name + ".1", ManPage(tool, argv[3], files));
    Write(dir + "/" + tool.name + ".bash", BashCompletion(tool));
    Write(dir + "/_" + tool.name, ZshCompletion(tool));
  } catch (const std::exception& e) {
    std::cerr << "make_docs: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
