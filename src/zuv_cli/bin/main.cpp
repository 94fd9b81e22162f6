// zuv-cli: build and edit Zuv models from a script, a shell, or an AI client.
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zuv_cli/entry.hpp"
#include "zuv_cli/output.hpp"

int main(int argc, char** argv) {
  // The archive reader turns every entry's date into local time; with no TZ set the C library
  // checks /etc/localtime again on each of them, a file system call per entry of a file being
  // opened. Naming the same zone explicitly has it read once.
  setenv("TZ", ":/etc/localtime", 0);
  // An edit that replaces a solid frees its scratch and allocates a little more than it freed,
  // and the old solid stays for undo. With the C library's adaptive defaults the freed top of
  // the heap goes back to the system and comes back as fresh, zero-filled pages on the next
  // edit (a quarter of the time of a long run of booleans). Blocks up to 32 MB come from the
  // heap and up to 256 MB of free space is kept at its top; a GLIBC_TUNABLES setting wins.
  if (std::getenv("GLIBC_TUNABLES") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  zuv::zuv_cli::ignore_fatal_io_signals();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zuv::zuv_cli::main(args);
}
