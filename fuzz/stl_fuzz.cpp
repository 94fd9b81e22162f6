// Fuzz entry point: read arbitrary bytes as an STL file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "stl_import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zuv::stl_import::import(std::span(data, size), "fuzz", 0.001);
  return 0;
}
