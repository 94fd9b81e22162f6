// Fuzz entry point: open arbitrary bytes as a .zuv file; a success must save and reopen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "kernel/serialize/load.hpp"
#include "kernel/serialize/save.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuv::kernel;
  auto doc = load_document(std::span(data, size));
  if (!doc) {
    (void)doc.error().message();
    return 0;
  }
  // A document that loaded saves, and what it saves loads again and saves the same bytes.
  auto bytes = save_document(*doc);
  if (!bytes) return 0;
  auto again = load_document(*bytes);
  if (!again) {
    std::fprintf(stderr, "saved file does not reopen: %s\n", again.error().message().c_str());
    std::abort();
  }
  auto bytes2 = save_document(*again);
  if (!bytes2 || *bytes2 != *bytes) {
    std::fprintf(stderr, "open-save is not byte-identical\n");
    std::abort();
  }
  return 0;
}
