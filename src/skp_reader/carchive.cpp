// MFC CArchive stream reading: bounds-checked primitives and the object-tag decoder.
#include "skp_reader/carchive.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace zuv::tarvik::carchive {

// ---- SlotTable ----

SlotTable::SlotTable() { items_.emplace_back(NullSlot{}); }

// Index 0 is the null slot, 1 to reserved_ are the reserved prefix, and pushed items follow. With
// reserved_ at 10, the first pushed item sits in items_[1] and is read at index 11. A reserved
// index reads as ReservedSlot until set() adopts it. The index is not checked against size() here;
// callers do that.
const Slot& SlotTable::operator[](std::size_t i) const {
  static const Slot kReserved{ReservedSlot{}};
  if (i == 0) return items_[0];
  if (i <= reserved_) {
    auto it = adopted_.find(i);
    return it == adopted_.end() ? kReserved : it->second;
  }
  return items_[i - reserved_];
}

std::size_t SlotTable::push(Slot s) {
  items_.push_back(std::move(s));
  return size() - 1;
}

// Index 0 and indexes past the end are ignored, so the null slot cannot be overwritten.
void SlotTable::set(std::size_t i, Slot s) {
  if (i == 0 || i >= size()) return;
  if (i <= reserved_) {
    adopted_.insert_or_assign(i, std::move(s));
  } else {
    items_[i - reserved_] = std::move(s);
  }
}

void SlotTable::reserve_prefix(std::size_t n) {
  // Works only while nothing has been pushed or adopted, because a later change of the prefix
  // would renumber slots already handed out.
  if (items_.size() == 1 && adopted_.empty()) reserved_ += n;
}

const entity::Entity* SlotTable::entity_at(std::size_t i) const {
  if (i >= size()) return nullptr;
  return std::get_if<entity::Entity>(&(*this)[i]);
}

// ---- strings ----

std::optional<std::pair<std::size_t, std::size_t>> mfc_strlen(std::span<const std::uint8_t> d, std::size_t off) {
  // Four bytes cover the three marker bytes and the first length byte, so that byte can be read
  // without a further check.
  if (off > d.size() || d.size() - off < 4) return std::nullopt;
  if (d[off] != 0xFF || d[off + 1] != 0xFE || d[off + 2] != 0xFF) return std::nullopt;
  std::size_t p = off + 3;
  std::size_t n = d[p++];
  // A length of 0xFF means a 16-bit length follows, and 0xFFFF there means a 32-bit one follows.
  // The bytes FF 2C 01 after the marker give 300 units. The result pairs the unit count with the
  // offset of the text; whether the text itself fits is left to the caller.
  if (n == 0xFF) {
    if (d.size() - p < 2) return std::nullopt;
    n = d[p] | (std::size_t{d[p + 1]} << 8);
    p += 2;
    if (n == 0xFFFF) {
      if (d.size() - p < 4) return std::nullopt;
      n = d[p] | (std::size_t{d[p + 1]} << 8) | (std::size_t{d[p + 2]} << 16) | (std::size_t{d[p + 3]} << 24);
      p += 4;
    }
  }
  return std::pair{n, p};
}

// Surrogate values are not filtered here; decode_utf16le replaces unpaired ones before calling.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf16le(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size() / 2);
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) { return static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = U+1F600. Otherwise it becomes U+FFFD and the next unit is decoded on its
    // own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  return out;
}

// ---- archive primitives ----

CArchive::CArchive(std::span<const std::uint8_t> bytes, std::size_t start) : data(bytes), pos(start) {}

Stall CArchive::eof() const { return Stall::make("<eof>", pos, slots.size()); }

Stall CArchive::stall(std::string reason, std::size_t at) const {
  return Stall::make(std::move(reason), at, slots.size());
}

std::expected<void, Stall> CArchive::need(std::size_t n) const {
  // Compares with the bytes left instead of adding n to pos, which could wrap for a huge n. The
  // position does not move, so a failed primitive read consumes nothing.
  if (pos > data.size() || data.size() - pos < n) return std::unexpected(eof());
  return {};
}

std::expected<std::span<const std::uint8_t>, Stall> CArchive::take(std::size_t n) {
  if (auto ok = need(n); !ok) return std::unexpected(ok.error());
  auto s = data.subspan(pos, n);
  pos += n;
  return s;
}

std::expected<std::uint8_t, Stall> CArchive::u1() {
  if (auto ok = need(1); !ok) return std::unexpected(ok.error());
  return data[pos++];
}

std::expected<std::uint16_t, Stall> CArchive::u2() {
  if (auto ok = need(2); !ok) return std::unexpected(ok.error());
  const std::uint16_t v = static_cast<std::uint16_t>(data[pos] | (data[pos + 1] << 8));
  pos += 2;
  return v;
}

std::expected<std::uint32_t, Stall> CArchive::u4() {
  if (auto ok = need(4); !ok) return std::unexpected(ok.error());
  std::uint32_t v = 0;
  // Goes from the last byte down to build a little-endian value whatever the byte order of the
  // host.
  for (int i = 3; i >= 0; --i) v = (v << 8) | data[pos + i];
  pos += 4;
  return v;
}

std::expected<double, Stall> CArchive::f8() {
  if (auto ok = need(8); !ok) return std::unexpected(ok.error());
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[pos + i];
  pos += 8;
  return std::bit_cast<double>(v);
}

std::expected<std::string, Stall> CArchive::utf16() {
  const std::size_t at = pos;
  auto len = mfc_strlen(data, pos);
  if (!len) return std::unexpected(stall("<bad str record>", at));
  const auto [units, text] = *len;
  // Dividing the remaining bytes avoids overflow in 2 * units for a large stored length. pos moves
  // only after this check, so both failures leave it at the start of the record.
  if (units > (data.size() - text) / 2) return std::unexpected(stall("<truncated str record>", at));
  pos = text + 2 * units;
  return decode_utf16le(data.subspan(text, 2 * units));
}

// ---- objects ----

void CArchive::note_class(const std::string& name) {
  class_names.push_back(name);
  class_depths.push_back(depth);
  // Each registration goes into two tallies, one for the current depth and one for the whole
  // archive. Once a second name appears, uniform stays false and guess_class no longer draws on
  // that tally.
  for (DepthNames* d : {&names_by_depth_[depth], &all_names_}) {
    if (d->count == 0) {
      d->first = name;
    } else if (d->first != name) {
      d->uniform = false;
    }
    ++d->count;
  }
}

// The class of a class reference whose index the table does not name, as far as the names seen
// so far allow: an alias learned from content, else the only class registered at this depth,
// else (when none was registered here) the only class registered at all.
std::optional<std::string> CArchive::guess_class(std::size_t index) const {
  if (class_aliases) {
    if (auto it = class_aliases->find(index); it != class_aliases->end()) return it->second;
  }
  // Differing names at this depth end the guess without trying the archive-wide tally. With class
  // A seen only at depth 1 and B only at depth 2, a reference at depth 2 gives B, while one at
  // depth 3 gives none.
  auto here = names_by_depth_.find(depth);
  if (here != names_by_depth_.end() && here->second.count > 0) {
    if (here->second.uniform) return here->second.first;
    return std::nullopt;
  }
  if (all_names_.count > 0 && all_names_.uniform) return all_names_.first;
  return std::nullopt;
}

std::expected<Child, Stall> CArchive::read_new(std::string_view cls, std::size_t tag_pos) {
  const std::string name(cls);
  // The slot is taken before the body is read, so objects nested in the body get later indexes and
  // a reference back to this one finds the placeholder instead of nothing. Pushing afterwards
  // would shift the index of every nested object.
  const std::size_t index = slots.push(entity::Entity{entity::Placeholder{name}});
  auto body = entity::read_body(*this, name);
  if (!body) return std::unexpected(std::move(body.error()));
  // No error but no entity either: the position returns to the tag and the stall carries the class
  // name and the slot index. The placeholder stays in the table.
  if (!body->has_value()) {
    pos = tag_pos;
    return std::unexpected(Stall::make(name, tag_pos, index));
  }
  slots.set(index, Slot{std::move(**body)});
  return Child::obj(index);
}

std::expected<Child, Stall> CArchive::read_object() {
  if (depth >= kMaxDepth) return std::unexpected(Stall::make("<recursion limit>", pos, kMaxDepth));
  ++depth;
  // Lowers depth again on every way out, including the error returns below.
  struct Leave {
    std::uint32_t& d;
    ~Leave() { --d; }
  } leave{depth};
  // Taken and cleared at once, so the expectation covers this object only and is not inherited by
  // objects read inside its body.
  const std::optional<std::string_view> expected = std::exchange(expected_class, std::nullopt);

  const std::size_t tag_pos = pos;
  auto tag = u2();
  if (!tag) return std::unexpected(tag.error());
  if (std::getenv("SKP_TRACE") != nullptr) {
    std::fprintf(
        stderr, "%s\n",
        fmt::format("trace: @0x{:x} wtag=0x{:04x} depth={} map_len={}", tag_pos, *tag, depth, slots.size()).c_str());
  }

  if (*tag == 0x0000) return Child::null();
  if (*tag == 0xFFFF) {
    auto schema = u2();
    if (!schema) return std::unexpected(schema.error());
    auto n = u2();
    if (!n) return std::unexpected(n.error());
    if (auto ok = need(*n); !ok) return std::unexpected(ok.error());
    const auto name_bytes = data.subspan(pos, *n);
    // A name longer than 64 bytes or with a byte of 0x80 or above is refused, and the position
    // goes back to the tag.
    bool ascii = *n <= 64;
    for (std::uint8_t b : name_bytes) ascii = ascii && b < 0x80;
    if (!ascii) {
      pos = tag_pos;
      return std::unexpected(stall("<bad class name>", tag_pos));
    }
    pos += *n;
    std::string name(name_bytes.begin(), name_bytes.end());
    schemas.insert_or_assign(name, *schema);
    // The class takes a slot of its own before its first object: if the class lands at 5, the
    // object that read_new pushes is 6.
    slots.push(Slot{ClassSlot{name}});
    note_class(name);
    return read_new(name, tag_pos);
  }

  bool class_ref = false;
  std::size_t index = 0;
  // 0x7FFF announces a 32-bit value with the class flag in bit 31; in a plain tag the flag is bit
  // 15. So 0x8005 is a new object of the class in slot 5, and 0x0005 refers back to the object in
  // slot 5.
  if (*tag == 0x7FFF) {
    auto v = u4();
    if (!v) return std::unexpected(v.error());
    class_ref = (*v & 0x80000000u) != 0;
    index = *v & 0x7FFFFFFFu;
  } else {
    class_ref = (*tag & 0x8000u) != 0;
    index = *tag & 0x7FFFu;
  }

  if (!class_ref) {
    if (index == 0) return Child::null();
    if (slots.entity_at(index) != nullptr) return Child::obj(index);
    // An index that holds no entity, such as a class slot or one past the end, is returned as
    // unresolved with its number, and reading can go on.
    return Child::unresolved(index);
  }

  if (index < slots.size()) {
    if (const auto* c = std::get_if<ClassSlot>(&slots[index])) {
      const std::string name = c->name;
      return read_new(name, tag_pos);
    }
  }
  const std::string ref_reason = fmt::format("<class-ref #{}>", index);
  if (structured) {
    // In structured mode a class is never guessed from names seen. Only a reserved slot can take
    // the class the caller expects, and it is stored there, so later references to that index
    // resolve through the ClassSlot branch above.
    if (expected && index < slots.size() && std::holds_alternative<ReservedSlot>(slots[index])) {
      const std::string name(*expected);
      slots.set(index, Slot{ClassSlot{name}});
      adopted.emplace_back(index, name);
      return read_new(name, tag_pos);
    }
    pos = tag_pos;
    Stall s = Stall::make(ref_reason, tag_pos, index);
    if (expected) s.expected = std::string(*expected);
    return std::unexpected(std::move(s));
  }
  // The guess is not written to the slot table, so the next reference to this index is guessed
  // afresh from the names known by then.
  if (auto name = guess_class(index)) return read_new(*name, tag_pos);
  return std::unexpected(Stall::make(ref_reason, tag_pos, index));
}

}  // namespace zuv::tarvik::carchive
