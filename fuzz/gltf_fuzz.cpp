// Fuzz entry point: read arbitrary bytes as a glTF or GLB file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gltf_import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto scene = zuv::gltf_import::import(std::span(data, size));
  if (!scene) (void)scene.error().message.size();
  return 0;
}
