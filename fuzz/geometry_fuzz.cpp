// Fuzz entry point: decode arbitrary bytes as a geometry buffer; a success must re-encode
// to a buffer that decodes and encodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <vector>

#include "kernel/serialize/geom_buffer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuv::kernel;
  const std::vector<MaterialId> mats{MaterialId{1, 1}, MaterialId{2, 1}};
  const std::map<MaterialId, std::uint32_t> index{{mats[0], 0}, {mats[1], 1}};
  auto obj = decode_object(std::span(data, size), mats);
  if (!obj) {
    (void)obj.error().message();
    return 0;
  }
  const auto once = encode_object(*obj, index);
  auto back = decode_object(once, mats);
  if (!back) {
    std::fprintf(stderr, "re-encoded buffer does not decode: %s\n", back.error().message().c_str());
    std::abort();
  }
  if (encode_object(*back, index) != once) {
    std::fprintf(stderr, "canonical encoding is not stable\n");
    std::abort();
  }
  return 0;
}
