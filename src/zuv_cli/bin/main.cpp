// zuv-cli: build and edit Zuv models from a script, a shell, or an AI client.
#include <string>
#include <vector>

#include "zuv_cli/entry.hpp"
#include "zuv_cli/output.hpp"

int main(int argc, char** argv) {
  zuv::zuv_cli::ignore_fatal_io_signals();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zuv::zuv_cli::main(args);
}
