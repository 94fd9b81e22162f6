// Fuzz entry point: read arbitrary bytes as a .skp file and unfold every placement it finds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "skp_reader/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuv::tarvik;
  auto m = model::Model::parse(std::span(data, size));
  if (!m) return 0;
  for (const auto& d : m->diagnostics) (void)to_string(d);
  // Small budget: crafted placements nest definitions so that the tree grows exponentially.
  model::NodeBudget budget{10'000};  // limit
  model::Unfolder unfold(*m, budget);
  for (const auto& in : m->instances) {
    (void)unfold.node(in.definition, in.transform, model::kIdentity, in.material.value_or(0), in.flag2.value_or(false),
                      in.layer.value_or(0), in.is_group.value_or(false), 0);
  }
  return 0;
}
