// tovrangel: the Tovrangel filter's curves outside its host, for pictures,
// video files and raw frames.
#include "tool/cli/commands.h"
#include "tool/cli/options.h"

int main(int argc, char** argv) {
  tovrangel::tool::Options options;
  if (const auto status = tovrangel::tool::ParseCommandLine(argc, argv, options)) return *status;
  return tovrangel::tool::RunCommand(options);
}
