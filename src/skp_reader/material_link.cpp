// Three routes from face material keys to extracted materials, tried in order.
#include "skp_reader/material_link.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "skp_reader/model.hpp"
#include "skp_reader/walk.hpp"

namespace zuv::tarvik::matwalk {

namespace {

using walk::has;
using walk::rd16;
using walk::rd32;
using Bytes = std::span<const std::uint8_t>;

// Works out which extracted material each face key means. The first route walks the material list
// in the bytes, numbers its records and looks for the one shift that maps the used keys onto them;
// the second assumes materials and their images take consecutive keys ending at `base`; the last
// simply gives the used keys to the last materials. The first two also copy image bytes into
// materials that share a texture, drawing on one byte budget. Both finish their checks before
// copying, so a failed route leaves the materials and the budget as they were.
constexpr std::uint32_t kMaxMaterials = 100'000;

}  // namespace

// The offset returned is that of the two length bytes, not of the name. In MFC's new-class layout
// the FF FF tag therefore sits 4 bytes earlier, and callers read the list's count 8 bytes earlier,
// which is why they demand an offset of at least 8.
std::optional<std::size_t> find_material_class(Bytes d) {
  static constexpr std::uint8_t kName[] = {0x09, 0x00, 'C', 'M', 'a', 't', 'e', 'r', 'i', 'a', 'l'};
  const void* hit = ::memmem(d.data(), d.size(), kName, sizeof kName);
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d.data());
}

namespace {

bool is_class_tag_at(Bytes d, std::size_t p) { return has(d, p, 2) && walk::is_class_tag(rd16(d, p)); }

bool record_at(Bytes d, std::size_t p) { return has(d, p, 3) && d[p] == 0xFF && d[p + 1] == 0xFE && d[p + 2] == 0xFF; }

// The end of an empty string record at p.
std::optional<std::size_t> empty_string(Bytes d, std::size_t p) {
  auto s = utf16(d, p);
  if (!s || !s->first.empty()) return std::nullopt;
  return s->second;
}

// The attribute dictionaries of a material record from the end of its last string: returns the
// record's end and the number of objects it holds.
std::optional<std::pair<std::size_t, std::size_t>> dictionaries(Bytes d, std::size_t a) {
  // Without a class tag at this place the record has no dictionaries and adds no objects.
  if (!is_class_tag_at(d, a + 19)) return std::pair{a + 21, std::size_t{0}};
  // The container counts as one object and each dictionary adds another, so two dictionaries give
  // 3. walk_materials needs this count for its numbering.
  std::size_t objects = 1;
  std::size_t tag = a + 24;
  for (;;) {
    if (!has(d, tag, 2)) return std::nullopt;
    const std::uint16_t t = rd16(d, tag);
    if (t == 0) return std::pair{tag + 2, objects};
    if (!walk::is_class_tag(t)) return std::nullopt;
    auto name = utf16(d, tag + 9);
    if (!name) return std::nullopt;
    ++objects;
    std::size_t p = name->second;
    for (;;) {
      auto key = utf16(d, p);
      if (!key) return std::nullopt;
      // An empty key closes the dictionary; the next tag lies 4 bytes behind it, and a zero tag
      // there ends the list.
      if (key->first.empty()) {
        tag = key->second + 4;
        break;
      }
      // A key may end exactly at the end of the data, leaving no type byte to read.
      if (key->second >= d.size()) return std::nullopt;
      auto end = attr_value_end(d, key->second + 1, d[key->second], 0);
      // attr_value_end does not check fixed-size values against the data, so the end is checked
      // here.
      if (!end || *end > d.size()) return std::nullopt;
      p = *end;
    }
  }
}

}  // namespace

// Any mismatch discards the whole list instead of returning a part, since every offset and number
// depends on the records before it.
std::vector<MatSlot> walk_materials(Bytes d) {
  const auto q = find_material_class(d);
  if (!q || *q < 8 || rd16(d, *q - 4) != 0xFFFF) return {};
  const std::uint32_t c = rd32(d, *q - 8);
  // The limit also bounds the reserve below, whose size comes straight from the file.
  if (c < 1 || c > kMaxMaterials) return {};
  std::vector<MatSlot> out;
  out.reserve(c);
  std::size_t pos = *q + 14;
  std::size_t running = 0, prev_objects = 0;
  for (std::uint32_t k = 0; k < c; ++k) {
    auto name = utf16(d, pos);
    if (!name) return {};
    const std::size_t e = name->second;
    if (!has(d, e, 2)) return {};
    bool textured = false;
    std::optional<std::size_t> a;
    if (rd16(d, e) == 0) {
      a = empty_string(d, e + 6);
    } else {
      if (!has(d, e, 4) || rd32(d, e) != 1) return {};
      std::size_t x = e + 6;
      // A class tag here means that the texture object is stored inline, with its image length at
      // e + 10 and the image from e + 14. Otherwise x stays at e + 6 and `textured` stays false,
      // because the record adds no texture object to the numbering.
      if (is_class_tag_at(d, e + 4)) {
        if (!has(d, e + 10, 4)) return {};
        x = e + 14 + rd32(d, e + 10);
        // The texture name's record lies 16 or 20 bytes behind the image. Adding 4 in the second
        // case lets the code below read at x + 16 for both.
        if (record_at(d, x + 20)) {
          x += 4;
        } else if (!record_at(d, x + 16)) {
          return {};
        }
        textured = true;
      }
      auto tex_name = utf16(d, x + 16);
      if (!tex_name) return {};
      a = empty_string(d, tex_name->second + 9);
    }
    if (!a) return {};
    auto dict = dictionaries(d, *a);
    if (!dict) return {};
    MatSlot slot;
    slot.textured = textured;
    slot.start = running;
    // A first record with an inline image gets start 0 and index 1, leaving running at 2. If it
    // also held 2 dictionary objects, the second record gets start 2 and index 2 + 2 + 1 = 5.
    // Index is always above running, so starts rise strictly.
    slot.index = running + prev_objects + 1;
    slot.name = std::move(name->first);
    running = slot.index + (textured ? 1 : 0);
    prev_objects = dict->second;
    out.push_back(std::move(slot));
    pos = dict->first + 1;
  }
  // The value behind the last record must be a plausible count from 1 to 4096; a walk that lost
  // its place is likely to fail here.
  if (!has(d, pos, 5)) return {};
  const std::uint32_t layers = rd32(d, pos + 1);
  if (layers < 1 || layers > 4096) return {};
  return out;
}

}  // namespace zuv::tarvik::matwalk

namespace zuv::tarvik::model {

namespace {

using extract::SharedTextureRef;
using matwalk::MatSlot;

bool has_bytes(const Material& m) { return m.texture && m.texture->bytes && !m.texture->bytes->empty(); }

// Shared textures copy their source's image; the copies together never exceed `budget` bytes
// (the file's size), however many materials claim the same image.
void adopt_within(std::vector<Material>& materials, std::size_t target, std::size_t source, std::size_t& budget) {
  if (source >= materials.size() || target >= materials.size() || target == source) return;
  if (!has_bytes(materials[source]) || !materials[target].texture) return;
  const std::size_t n = materials[source].texture->bytes->size();
  // A copy that doesn't fit is skipped without using up the budget, so a smaller one may still
  // follow.
  if (n > budget) return;
  budget -= n;
  adopt_shared_bytes(materials, target, source);
}

// The material count the file declares in front of its material list, when plausible.
std::optional<std::size_t> declared_count(std::span<const std::uint8_t> d) {
  const auto q = matwalk::find_material_class(d);
  if (!q || *q < 8 || walk::rd16(d, *q - 4) != 0xFFFF) return std::nullopt;
  const std::uint32_t c = walk::rd32(d, *q - 8);
  return c < 100'001 ? std::optional<std::size_t>(c) : std::nullopt;
}

// Finds the shift for which every used key minus the shift is a record's start. With starts 0, 2,
// 5 and used keys 12 and 15, shift 12 fails because 3 is no start, shift 10 gives 2 and 5, and
// shift 7 fails on 8, so 10 is taken if base is at least 15. Two fitting shifts are ambiguous and
// end this route.
std::optional<MaterialLink> by_material_walk(std::span<const std::uint8_t> d, std::vector<Material>& materials,
                                             const std::vector<SharedTextureRef>& shared,
                                             const std::vector<std::uint16_t>& used, std::size_t base,
                                             std::size_t& unresolved, std::size_t& budget) {
  const std::vector<MatSlot> entries = matwalk::walk_materials(d);
  if (entries.empty() || used.empty()) return std::nullopt;
  const std::size_t smallest = used.front();
  // Starts rise strictly from record to record; membership is a lookup in a sorted list.
  std::vector<std::size_t> starts;
  for (const MatSlot& s : entries) starts.push_back(s.start);
  const std::size_t max_start = starts.back();
  auto is_start = [&](std::size_t v) { return std::binary_search(starts.begin(), starts.end(), v); };
  std::optional<std::size_t> shift;
  for (const MatSlot& k : entries) {
    // Starts ascend, so no later record could give a positive shift either.
    if (k.start >= smallest) break;
    const std::size_t d_k = smallest - k.start;
    if (d_k + max_start > base) continue;
    // `used` is ascending and d_k is at most its first key, so the subtraction cannot go below
    // zero.
    const bool covers = std::all_of(used.begin(), used.end(), [&](std::uint16_t u) { return is_start(u - d_k); });
    if (!covers) continue;
    if (shift) return std::nullopt;  // more than one candidate shift
    shift = d_k;
  }
  if (!shift) return std::nullopt;
  MaterialLink link;
  // Pair entries with materials by name, each search starting after the previous match.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  // The map's keys are views into the material names, so the materials must not be moved or
  // renamed while it is in use.
  for (std::size_t m = 0; m < materials.size(); ++m) by_name[materials[m].name].push_back(m);
  std::unordered_map<std::size_t, std::size_t> source_of_key;  // texture key → paired material
  std::size_t next = 0, pairs = 0;
  for (const MatSlot& entry : entries) {
    auto it = by_name.find(entry.name);
    if (it == by_name.end()) continue;
    auto pos = std::lower_bound(it->second.begin(), it->second.end(), next);
    if (pos == it->second.end()) continue;
    const std::size_t m = *pos;
    // Moving past the match keeps both lists in step when names repeat: entries A, B, A pair with
    // materials 0, 1, 2.
    next = m + 1;
    ++pairs;
    const std::size_t key = *shift + entry.start;
    if (key <= 0xFFFF) link.keys.emplace_back(static_cast<std::uint16_t>(key), m);
    if (entry.textured) source_of_key.try_emplace(*shift + entry.index, m);
  }
  if (pairs == 0) return std::nullopt;
  for (const SharedTextureRef& r : shared) {
    if (auto src = source_of_key.find(r.key); src != source_of_key.end()) {
      adopt_within(materials, r.material, src->second, budget);
    } else {
      ++unresolved;
    }
  }
  return link;
}

// Each material takes one key, plus one for its image if it has bytes. With base 20 and three
// materials, the second with an image, first is 20 - 1 - 3 + 1 = 17, the material keys are 17, 18
// and 20, and the image has 19. With no used keys the check on them passes trivially.
std::optional<MaterialLink> by_consecutive_layout(std::vector<Material>& materials,
                                                  const std::vector<SharedTextureRef>& shared,
                                                  const std::vector<std::uint16_t>& used, std::size_t base,
                                                  std::size_t& unresolved, std::size_t& budget) {
  const std::size_t m = materials.size();
  const std::size_t t = static_cast<std::size_t>(std::count_if(materials.begin(), materials.end(), has_bytes));
  // Guards the unsigned subtraction that follows against wrapping.
  if (base + 1 < t + m) return std::nullopt;
  const std::size_t first = base - t - m + 1;
  if (first == 0) return std::nullopt;
  MaterialLink link;
  std::size_t key = first;
  for (std::size_t i = 0; i < m; ++i) {
    if (key > 0xFFFF) return std::nullopt;
    link.keys.emplace_back(static_cast<std::uint16_t>(key), i);
    key += has_bytes(materials[i]) ? 2 : 1;
  }
  // Keys rise with the material position, so lookups are binary searches.
  auto material_of = [&](std::size_t k) -> std::optional<std::size_t> {
    auto it = std::lower_bound(link.keys.begin(), link.keys.end(), k,
                               [](const auto& entry, std::size_t v) { return entry.first < v; });
    if (it == link.keys.end() || it->first != k) return std::nullopt;
    return it->second;
  };
  for (std::uint16_t u : used)
    if (!material_of(u)) return std::nullopt;
  // Taken before any copying, because a material that receives bytes in the loop must not then
  // count as the owner of an image key.
  std::vector<bool> source_has_bytes(m);
  for (std::size_t i = 0; i < m; ++i) source_has_bytes[i] = has_bytes(materials[i]);
  for (const SharedTextureRef& r : shared) {
    // An image key is one above its material's key, so 19 leads back to material 18.
    auto source = r.key >= 1 ? material_of(r.key - 1u) : std::nullopt;
    if (source && source_has_bytes[*source]) {
      adopt_within(materials, r.material, *source, budget);
    } else {
      ++unresolved;
    }
  }
  return link;
}

}  // namespace

MaterialLink link_materials(std::span<const std::uint8_t> d, std::vector<Material>& materials,
                            const std::vector<SharedTextureRef>& shared, const std::vector<std::uint16_t>& used,
                            std::size_t base) {
  std::size_t unresolved = 0;
  std::size_t budget = d.size();
  std::optional<MaterialLink> link = by_material_walk(d, materials, shared, used, base, unresolved, budget);
  const auto declared = declared_count(d);
  if (!link) {
    unresolved = 0;
    // If the file declares a different count from the materials found, consecutive numbering can't
    // be relied on and this route is skipped.
    if (!declared || *declared == materials.size())
      link = by_consecutive_layout(materials, shared, used, base, unresolved, budget);
  }
  if (!link) {
    link = MaterialLink{};
    link->diagnostics.push_back(diag::MaterialLinkFallback{declared.value_or(0), materials.size()});
    // The fallback copies no images, so all shared references count as unresolved.
    unresolved = shared.size();
    // With 6 materials and 2 used keys the keys go to 4 and 5; with fewer materials than keys none
    // is assigned.
    if (materials.size() >= used.size()) {
      const std::size_t first = materials.size() - used.size();
      for (std::size_t i = 0; i < used.size(); ++i) link->keys.emplace_back(used[i], first + i);
    }
  }
  for (auto& dg : unresolved_shared_texture_diags(unresolved)) link->diagnostics.push_back(std::move(dg));
  return std::move(*link);
}

}  // namespace zuv::tarvik::model
