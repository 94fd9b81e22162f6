#include "kernel/base/ids.hpp"

#include "kernel/base/boxed_optional.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zuv::kernel {
namespace {

using Store = SlotMap<FaceId, std::string>;

TEST(SlotMap, FreshStoreStartsAtSlotOne) {
  Store s;
  const FaceId a = s.insert("a"), b = s.insert("b");
  EXPECT_EQ(a, (FaceId{1, 1}));
  EXPECT_EQ(b, (FaceId{2, 1}));
  EXPECT_EQ(a.debug(), "FaceId(1v1)");
  EXPECT_EQ(s.size(), 2u);
}

TEST(SlotMap, ReuseTakesOddVersionAndOldKeyDies) {
  Store s;
  const FaceId a = s.insert("a");
  s.insert("b");
  EXPECT_EQ(s.remove(a), "a");
  EXPECT_FALSE(s.remove(a).has_value());
  const FaceId c = s.insert("c");
  EXPECT_EQ(c, (FaceId{1, 3}));
  EXPECT_EQ(c.debug(), "FaceId(1v3)");
  EXPECT_FALSE(s.contains(a));
  EXPECT_EQ(s.get(a), nullptr);
  EXPECT_EQ(s.at(c), "c");
  s.remove(c);
  EXPECT_EQ(s.insert("d"), (FaceId{1, 5}));
}

TEST(SlotMap, FreedSlotsAreReusedLastInFirstOut) {
  Store s;
  const FaceId a = s.insert("a"), b = s.insert("b");
  s.insert("c");
  s.remove(a);
  s.remove(b);
  EXPECT_EQ(s.next_key(), (FaceId{2, 3}));
  EXPECT_EQ(s.insert("x"), (FaceId{2, 3}));
  EXPECT_EQ(s.insert("y"), (FaceId{1, 3}));
  EXPECT_EQ(s.insert("z"), (FaceId{4, 1}));
}

TEST(SlotMap, CopyKeepsKeysAndNextKey) {
  Store s;
  const FaceId a = s.insert("a"), b = s.insert("b");
  s.insert("c");
  s.remove(a);
  Store copy = s;
  EXPECT_EQ(copy, s);
  EXPECT_EQ(copy.at(b), "b");
  EXPECT_EQ(copy.next_key(), s.next_key());
  EXPECT_EQ(copy.insert("n"), s.insert("n"));
  EXPECT_EQ(copy, s);
}

// Assigning one map over another meets every pairing of a held and an empty slot; the values
// are long enough to live on the heap, so a value lost or freed twice shows.
TEST(SlotMap, AssignmentOverEveryPairingOfHeldAndEmptySlots) {
  const std::string big(64, 'v');
  Store target, source;
  std::vector<FaceId> t, s;
  for (int i = 0; i < 4; ++i) {
    t.push_back(target.insert(big + "t" + std::to_string(i)));
    s.push_back(source.insert(big + "s" + std::to_string(i)));
  }
  target.remove(t[1]);  // empty over held, held over empty, empty over empty, held over held
  target.remove(t[2]);
  source.remove(s[0]);
  source.remove(s[2]);
  Store copied = target;
  copied = source;
  EXPECT_EQ(copied, source);
  EXPECT_EQ(copied.at(s[1]), big + "s1");
  EXPECT_FALSE(copied.contains(s[0]));
  Store moved = target;
  moved = Store(source);
  EXPECT_EQ(moved, source);
  // A removal undone gives the slot its value and key back; the copy taken before is equal again.
  const Store before = moved;
  auto value = moved.remove(s[3]);
  ASSERT_TRUE(value.has_value());
  EXPECT_NE(moved, before);
  moved.restore_removed(s[3], std::move(*value));
  EXPECT_EQ(moved, before);
}

struct Plain {
  int i = 0;
  double d = 0;
  friend bool operator==(const Plain&, const Plain&) = default;
};
static_assert(std::is_trivially_copyable_v<PackedSlot<Plain>>);

// A map of plain values copies as bytes; keys, vacant slots and the free list come along.
TEST(SlotMap, PlainValuesCopyWithVacantSlots) {
  SlotMap<VertexId, Plain> m;
  const VertexId a = m.insert({1, 1.5}), b = m.insert({2, 2.5});
  m.insert({3, 3.5});
  m.remove(a);
  m.remove(b);
  auto copy = m;
  EXPECT_EQ(copy, m);
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.insert({4, 4.5}), (VertexId{2, 3}));
  EXPECT_NE(copy, m);
  m.insert({4, 4.5});
  EXPECT_EQ(copy, m);
}

// Records that leave four bytes of tail padding: the slot keeps its version there, one of plain
// bytes and one owning heap memory (a string past the small-string size).
struct TailPlain {
  double xyz[3] = {};
  Link<HalfEdgeId> link;
  friend bool operator==(const TailPlain&, const TailPlain&) = default;
};
struct TailOwning {
  BoxedOptional<std::string> note;
  Link<HalfEdgeId> link;
  friend bool operator==(const TailOwning&, const TailOwning&) = default;
};
static_assert(sizeof(PackedSlot<TailPlain>) == 32 && std::is_trivially_copyable_v<PackedSlot<TailPlain>>);
static_assert(sizeof(PackedSlot<TailOwning>) == 16);

TailPlain tail_record(TailPlain, std::uint32_t i) { return {{1.0 * i, 2.0, 3.0}, Link<HalfEdgeId>(HalfEdgeId{i, 1})}; }
TailOwning tail_record(TailOwning, std::uint32_t i) {
  return {std::string(40, 'n') + std::to_string(i), Link<HalfEdgeId>(HalfEdgeId{i, 1})};
}

// Writing a whole record through the reference a look-up gives (assigning, swapping, writing
// while iterating) leaves the version in the record's tail as it was: every key still resolves.
// Removing, reusing, undoing a removal and copying (vacant slots included) keep the map's keys and
// equality as with any other record.
template <class R>
void check_version_in_tail() {
  SlotMap<VertexId, R> m;
  std::vector<VertexId> ks;
  for (std::uint32_t i = 0; i < 6; ++i) ks.push_back(m.insert(tail_record(R{}, i)));
  m.remove(ks[1]);
  m.remove(ks[4]);
  const VertexId reused = m.insert(tail_record(R{}, 40));
  EXPECT_EQ(reused, (VertexId{5, 3}));
  m.at_mut(ks[0]) = tail_record(R{}, 10);
  const R other = tail_record(R{}, 11);
  m.at_mut(ks[2]) = other;
  std::swap(m.at_mut(ks[3]), m.at_mut(reused));
  for (auto [k, v] : m) v = tail_record(R{}, k.index + 20);
  EXPECT_EQ(m.key_list(), (std::vector<VertexId>{ks[0], ks[2], ks[3], reused, ks[5]}));
  for (const VertexId k : m.key_list()) EXPECT_EQ(m.at(k), tail_record(R{}, k.index + 20)) << k.debug();
  EXPECT_FALSE(m.contains(ks[4]));
  EXPECT_EQ(m.next_key(), (VertexId{2, 3}));

  const SlotMap<VertexId, R> before = m;
  EXPECT_EQ(before, m);
  auto taken = m.remove(ks[2]);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, tail_record(R{}, 23));
  EXPECT_NE(m, before);
  m.restore_removed(ks[2], std::move(*taken));
  EXPECT_EQ(m, before);
  SlotMap<VertexId, R> assigned;
  assigned.insert(tail_record(R{}, 99));
  assigned = before;
  EXPECT_EQ(assigned, m);
  EXPECT_EQ(assigned.insert(tail_record(R{}, 7)), m.insert(tail_record(R{}, 7)));
  EXPECT_EQ(assigned, m);
}

TEST(SlotMap, VersionKeptInTheRecordsTailPadding) {
  check_version_in_tail<TailPlain>();
  check_version_in_tail<TailOwning>();
}

// A map rebuilt slot by slot (as an unpacked solid is) equals the one read, counts and next key
// included, and stays equal through growing, shrinking, copying and using up its free slots;
// free lists in another order tell two maps apart.
TEST(SlotMap, RebuiltSlotBySlotStaysEqualThroughGrowthAndReuse) {
  Store read;
  std::vector<FaceId> ks;
  for (int i = 0; i < 40; ++i) ks.push_back(read.insert(std::string(32, 'a') + std::to_string(i)));
  for (const int i : {3, 17, 39, 0}) read.remove(ks[i]);
  Store rebuilt;
  rebuilt.reserve(2);  // fewer than the slots: growing past the reserve moves the values
  for (std::size_t i = 1; i < read.slot_capacity(); ++i) {
    const std::uint32_t v = read.slot_version(i);
    const std::string* value = read.get(FaceId{static_cast<std::uint32_t>(i), v});
    rebuilt.append_slot(v, value ? std::optional<std::string>(*value) : std::nullopt);
  }
  rebuilt.set_free_slots(read.free_slots());
  EXPECT_EQ(rebuilt, read);
  EXPECT_EQ(rebuilt.size(), 36u);
  EXPECT_EQ(rebuilt.next_key(), (FaceId{1, 3}));
  rebuilt.shrink_to_fit();
  EXPECT_EQ(rebuilt, read);

  Store reordered = read;
  auto free = read.free_slots();
  std::swap(free[0], free[1]);
  reordered.set_free_slots(free);
  EXPECT_NE(reordered, read);

  // Every free slot used up, then a copy: nothing vacant is left to count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rebuilt.insert("n"), read.insert("n"));
  EXPECT_TRUE(read.free_slots().empty());
  const Store copy = read;
  EXPECT_EQ(copy, rebuilt);
  EXPECT_EQ(copy.size(), 40u);
  EXPECT_EQ(copy.next_key(), (FaceId{41, 1}));
  Store emptied = copy;
  for (const FaceId k : emptied.key_list()) emptied.remove(k);
  EXPECT_TRUE(emptied.empty());
  EXPECT_EQ(emptied.free_slots().size(), 40u);
  const FaceId last = emptied.insert("last");
  EXPECT_EQ(emptied.key_list(), std::vector<FaceId>{last});
  EXPECT_EQ(last, (FaceId{40, 5}));  // freed and taken twice before
}

TEST(SlotMap, IterationInSlotOrderSkipsVacantSlots) {
  Store s;
  std::vector<FaceId> ks;
  for (const char* v : {"a", "b", "c", "d"}) ks.push_back(s.insert(v));
  s.remove(ks[1]);
  std::string seen;
  for (auto [k, v] : s) {
    seen += v;
    v += "!";
  }
  EXPECT_EQ(seen, "acd");
  EXPECT_EQ(s.at(ks[0]), "a!");
  std::vector<FaceId> keys(s.keys().begin(), s.keys().end());
  EXPECT_EQ(keys, (std::vector<FaceId>{ks[0], ks[2], ks[3]}));
  EXPECT_EQ(s.key_list(), keys);
}

TEST(Keys, NullKeyOrderingAndHash) {
  const EdgeId null;
  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(null, EdgeId::null());
  EXPECT_EQ(null.index, 4294967295u);
  EXPECT_EQ(null.version, 1u);
  EXPECT_EQ(null.debug(), "EdgeId(null)");
  SlotMap<EdgeId, int> s;
  s.insert(1);
  EXPECT_FALSE(s.contains(null));
  EXPECT_EQ(s.get(null), nullptr);
  EXPECT_FALSE(s.remove(null));

  // Slot index first, then version.
  EXPECT_LT((VertexId{1, 3}), (VertexId{2, 1}));
  EXPECT_LT((VertexId{2, 1}), (VertexId{2, 3}));
  std::map<std::pair<VertexId, VertexId>, int> m{{{VertexId{2, 1}, VertexId{1, 1}}, 0},
                                                 {{VertexId{1, 1}, VertexId{3, 1}}, 1}};
  EXPECT_EQ(m.begin()->second, 1);
  std::unordered_set<VertexId> set{VertexId{1, 1}, VertexId{1, 3}, VertexId{1, 1}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ((HalfEdgeId{12, 1}).debug(), "HalfEdgeId(12v1)");
  EXPECT_EQ((VertexId{3, 3}).debug(), "VertexId(3v3)");
  EXPECT_EQ(debug_optional_key(std::optional<HalfEdgeId>{}), "None");
  EXPECT_EQ(debug_optional_key(std::optional<HalfEdgeId>{HalfEdgeId{2, 1}}), "Some(HalfEdgeId(2v1))");
}

// An optional key is its key's eight bytes, and behaves as `std::optional` of the key does for
// every key a store hands out, including in comparisons written either way round.
TEST(OptionalKey, BehavesAsAnOptionalKeyInEightBytes) {
  static_assert(sizeof(OptionalKey<FaceId>) == sizeof(FaceId));
  for (const std::optional<FaceId>& o :
       {std::optional<FaceId>(), std::optional<FaceId>(FaceId{0, 1}), std::optional<FaceId>(FaceId{7, 3})}) {
    const OptionalKey<FaceId> k = o;
    EXPECT_EQ(k.has_value(), o.has_value());
    EXPECT_EQ(static_cast<bool>(k), o.has_value());
    EXPECT_TRUE(k == o);
    EXPECT_TRUE(o == k);
    EXPECT_EQ(k == std::nullopt, !o);
    EXPECT_EQ(std::optional<FaceId>(k), o);
    EXPECT_EQ(k.value_or(FaceId{9, 9}), o.value_or(FaceId{9, 9}));
    EXPECT_EQ(debug_optional_key(k), debug_optional_key(o));
    if (o) {
      EXPECT_TRUE(k == *o);
      EXPECT_EQ(*k, *o);
      EXPECT_EQ(k->index, o->index);
      EXPECT_EQ(k.value(), *o);
    } else {
      EXPECT_THROW((void)k.value(), std::bad_optional_access);
    }
  }
  OptionalKey<FaceId> k = FaceId{2, 1};
  EXPECT_NE(k, OptionalKey<FaceId>(FaceId{2, 3}));
  EXPECT_EQ(debug_optional_key(k), "Some(FaceId(2v1))");
  k = std::nullopt;
  EXPECT_EQ(k, OptionalKey<FaceId>());
  EXPECT_EQ(debug_optional_key(k), "None");
  k.emplace(FaceId{4, 1});
  EXPECT_EQ(k, (FaceId{4, 1}));
  k.reset();
  EXPECT_FALSE(k);
}

TEST(SecondaryMap, ChecksVersions) {
  SlotMap<LoopId, int> s;
  const LoopId a = s.insert(1);
  SecondaryMap<LoopId, int> side(s.slot_capacity());
  side.entry(a) += 5;
  side.entry(a) += 1;
  EXPECT_EQ(*side.get(a), 6);
  s.remove(a);
  const LoopId b = s.insert(2);  // same slot, newer version
  EXPECT_EQ(side.get(b), nullptr);
  EXPECT_EQ(side.insert(b, 9), std::nullopt);
  EXPECT_EQ(side.get(a), nullptr);
  EXPECT_EQ(*side.get(b), 9);
  EXPECT_FALSE(side.contains(LoopId{40, 1}));
}

}  // namespace
}  // namespace zuv::kernel
