// zuv-cli: build and edit Zuv models from a script, a shell, or an AI client.
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/base/out_of_memory.hpp"
#include "zuv_cli/transport/entry.hpp"
#include "zuv_cli/host/output.hpp"

#ifdef ZUV_JEMALLOC
// Every subcommand's heap is jemalloc (linked, so it serves the whole process from its start),
// configured here because the allocator reads this before the first allocation: its memory is
// asked for as transparent huge pages, which this system hands out only on request. A crowded
// sketch or a large file read takes small blocks by the hundred thousand, and faulting their
// memory in 4 KiB at a time costs more than the allocations themselves. One arena serves every
// thread: the threads that decode a file's solids (or render, or heal) fill the pages the main
// thread freed before them and end on no half-used huge pages of their own, where an arena each
// left both resident; their thread caches keep them off the arena's lock. That arena serves the
// blocks of 8 MiB and more too (a file's bytes, a reply's text), which otherwise come from an
// arena of their own (oversize_threshold:0 turns it off): opening a file of 60,000 boxes then
// peaks some 1.5 MB lower, no slower (bench/cli/open_file.py). MALLOC_CONF of the user's is
// applied after this and wins.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always,narenas:1,oversize_threshold:0";
}

// The program's allocations go through the heap's malloc, so that a refusal is met knowing its
// size (kernel/base/out_of_memory.hpp): a small one may come from a destructor, which cannot
// throw, and takes the reserve instead. Freeing stays the heap's own (sized) operator delete.
void* operator new(std::size_t size) { return zuv::kernel::allocate(size != 0 ? size : 1); }
void* operator new[](std::size_t size) { return zuv::kernel::allocate(size != 0 ? size : 1); }
#endif

int main(int argc, char** argv) {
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
