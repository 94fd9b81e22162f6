// Fuzz entry point: read arbitrary bytes as a COLLADA file (no texture files at hand).
#include <cstddef>
#include <cstdint>
#include <span>

#include "dae_import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuv::dae_import;
  static const TextureFiles files;
  auto scene = import(std::span(data, size), files);
  if (!scene) (void)scene.error().display();
  return 0;
}
