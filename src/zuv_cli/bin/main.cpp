// zuv-cli: build and edit Zuv models from a script, a shell, or an AI client.
#include <cstdlib>
#include <string>
#include <vector>

#include "zuv_cli/entry.hpp"
#include "zuv_cli/heap.hpp"
#include "zuv_cli/output.hpp"

int main(int argc, char** argv) {
  zuv::zuv_cli::tune_heap(argc, argv);
  // The archive reader turns every entry's date into local time; with no TZ set the C library
  // checks /etc/localtime again on each of them, a file system call per entry of a file being
  // opened. Naming the same zone explicitly has it read once.
  setenv("TZ", ":/etc/localtime", 0);
  zuv::zuv_cli::ignore_fatal_io_signals();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zuv::zuv_cli::main(args);
}
