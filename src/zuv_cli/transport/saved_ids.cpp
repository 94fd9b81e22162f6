// Sketch-part ids as a saved file names them. The file stores a sketch's edges, curves and
// regions by position and loading numbers them anew, so the key a part has in this process is
// not the key it has once the saved file is opened again.
#include "zuv_cli/transport/saved_ids.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/ids.hpp"
#include "kernel/document/document.hpp"

namespace zuv::zuv_cli {
namespace {

using json = nlohmann::json;

/// The 64-bit part number a freshly loaded store gives its `rank`-th entry: slot 0 is the
/// reserved sentinel, so ranks start at slot 1, version 1.
std::uint64_t loaded_bits(std::size_t rank) { return (std::uint64_t{1} << 32) | (rank + 1); }

/// Slot 0, version 1: a key no store hands out.
constexpr std::uint64_t nowhere_bits = std::uint64_t{1} << 32;

/// In-session part number to saved part number, for one sketch and one part kind.
using Renumbering = std::map<std::uint64_t, std::uint64_t>;

struct SketchRenumbering {
  Renumbering edges;
  Renumbering curves;
  Renumbering regions;
};

SketchRenumbering renumber(const kernel::Sketch& sketch) {
  SketchRenumbering out;
  for (const auto& [key, edge] : sketch.edges) {
    out.edges.emplace(api::key_bits(key), loaded_bits(out.edges.size()));
    // Curves get numbers in order of first use along the edges.
    if (edge.curve) out.curves.emplace(api::key_bits(*edge.curve), loaded_bits(out.curves.size()));
  }
  for (const auto& [key, region] : sketch.regions)
    out.regions.emplace(api::key_bits(key), loaded_bits(out.regions.size()));
  return out;
}

class Renamer {
 public:
  explicit Renamer(const kernel::Document& doc) : doc_(doc), ids_(doc) {}

  void walk(json& value) {
    if (value.is_string()) {
      if (auto renamed = rename(value.get_ref<const std::string&>())) value = std::move(*renamed);
    } else if (value.is_structured()) {
      for (json& element : value) walk(element);
    }
  }

 private:
  std::optional<std::string> rename(std::string_view text) {
    static constexpr std::array<std::string_view, 3> prefixes{"edg_", "crv_", "rgn_"};
    for (std::size_t kind = 0; kind < prefixes.size(); ++kind) {
      if (!text.starts_with(prefixes[kind])) continue;
      const auto found = ids_.resolve_compound(text, prefixes[kind]);
      if (!found) return std::nullopt;
      const kernel::SketchId sketch_id = found->first;
      // A consumed sketch is not written to the file at all: its ids name nothing there.
      const kernel::Sketch* sketch = doc_.live_sketch(sketch_id);
      if (sketch == nullptr) return std::nullopt;
      auto cached = cache_.find(sketch_id);
      if (cached == cache_.end()) cached = cache_.emplace(sketch_id, renumber(*sketch)).first;
      const Renumbering& table = kind == 0   ? cached->second.edges
                                 : kind == 1 ? cached->second.curves
                                             : cached->second.regions;
      // The resolver reads a part number as index and version with the version's low bit set.
      const std::uint64_t bits = found->second | (std::uint64_t{1} << 32);
      const auto it = table.find(bits);
      const std::uint64_t saved = it == table.end() ? nowhere_bits : it->second;
      const std::string_view rest = text.substr(prefixes[kind].size());
      const std::string_view sketch_number = rest.substr(0, rest.find('_'));
      return fmt::format("{}{}_{:x}", prefixes[kind], sketch_number, saved);
    }
    return std::nullopt;
  }

  const kernel::Document& doc_;
  api::IdResolver ids_;
  std::map<kernel::SketchId, SketchRenumbering> cache_;
};

}  // namespace

void rename_sketch_parts_as_saved(const kernel::Document& doc, json& value) {
  Renamer renamer(doc);
  renamer.walk(value);
}

}  // namespace zuv::zuv_cli
