// The shared-structure stores against their plain counterparts: the same keys, versions, free
// slots, order and contents after random edits, and copies that never see each other's writes.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/base/cow_list.hpp"
#include "kernel/base/cow_pages.hpp"
#include "kernel/base/cow_slotmap.hpp"
#include "kernel/base/cow_sorted.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/base/slotmap.hpp"

namespace zuv::kernel {
namespace {

template <class A, class B>
void expect_same_store(const A& plain, const B& cow) {
  ASSERT_EQ(plain.size(), cow.size());
  ASSERT_EQ(plain.slot_capacity(), cow.slot_capacity());
  ASSERT_EQ(plain.free_slots(), cow.free_slots());
  ASSERT_EQ(plain.next_key(), cow.next_key());
  auto c = cow.begin();
  for (const auto& [k, v] : plain) {
    ASSERT_NE(c, cow.end());
    EXPECT_EQ((*c).first, k);
    EXPECT_EQ((*c).second, v);
    ++c;
  }
  EXPECT_EQ(c, cow.end());
}

TEST(CowSlotMap, MatchesSlotMapAndCopiesStayApart) {
  std::mt19937 rng(7);
  SlotMap<ObjectId, std::string> plain;
  CowSlotMap<ObjectId, std::string> cow;
  std::vector<std::pair<SlotMap<ObjectId, std::string>, CowSlotMap<ObjectId, std::string>>> saved;
  std::vector<ObjectId> keys;
  for (int step = 0; step < 5000; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 9)(rng);
    if (op < 5 || keys.empty()) {
      const std::string v = std::to_string(step);
      const ObjectId a = plain.insert(v);
      ASSERT_EQ(cow.insert(v), a);
      keys.push_back(a);
    } else {
      const ObjectId k = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(rng)];
      if (op < 8) {
        if (std::string* p = plain.get_mut(k)) *p += "+";
        if (std::string* p = cow.get_mut(k)) *p += "+";
      } else {
        ASSERT_EQ(plain.remove(k), cow.remove(k));
      }
    }
    if (step % 500 == 0) saved.emplace_back(plain, cow);  // copies taken mid-way
  }
  expect_same_store(plain, cow);
  // Every copy still holds exactly what its plain twin holds, though the original moved on.
  for (const auto& [p, c] : saved) expect_same_store(p, c);
  // Restoring a copy brings back the keys it would hand out.
  cow = saved[3].second;
  EXPECT_EQ(cow.next_key(), saved[3].first.next_key());
  EXPECT_TRUE(cow == saved[3].second);
}

// A change between two states, taken back on the later and forward on the earlier, gives the other
// state slot for slot (versions, free list, counts, stale slots past the end); its size follows
// the slots written, and a map in neither state is told apart.
TEST(CowSlotMap, ChangesStepBetweenStatesExactly) {
  std::mt19937 rng(11);
  CowSlotMap<ObjectId, int> map;
  for (int round = 0; round < 200; ++round) {
    const CowSlotMap<ObjectId, int> before = map;
    // Now and then a long run of edits, so that a change spans whole chunks.
    const int edits = round % 40 == 20 ? 300 : std::uniform_int_distribution<int>(0, 12)(rng);
    for (int e = 0; e < edits; ++e) {
      const auto keys = map.key_list();
      const int op = std::uniform_int_distribution<int>(0, 5)(rng);
      if (op < 3 || keys.empty()) {
        map.insert(round * 100 + e);
      } else {
        const ObjectId k = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(rng)];
        if (op == 3)
          map.at_mut(k) += 1;
        else
          map.remove(k);
      }
    }
    const auto change = map.changes_since(before);
    EXPECT_LE(change.slots.size() + change.high() - change.low(), static_cast<std::size_t>(2 * edits)) << round;
    EXPECT_TRUE(map.matches(change, true));
    EXPECT_EQ(before.matches(change, false), true);
    bool same = map.size() == before.size();
    for (const auto& [k, v] : map) same = same && before.get(k) != nullptr && *before.get(k) == v;
    EXPECT_EQ(map.same_live_entries(before), same) << round;
    // The rewritten slots account for every difference: the live entries gained, and the sum of
    // the values.
    std::int64_t gained = 0, sum_change = 0;
    map.for_each_rewritten_slot(before, [&](const int* was, const int* now) {
      gained += (now != nullptr) - (was != nullptr);
      sum_change += (now ? *now : 0) - (was ? *was : 0);
    });
    EXPECT_EQ(gained, static_cast<std::int64_t>(map.size()) - static_cast<std::int64_t>(before.size())) << round;
    std::int64_t sum_before = 0, sum_after = 0;
    for (const auto& [k, v] : before) sum_before += v;
    for (const auto& [k, v] : map) sum_after += v;
    EXPECT_EQ(sum_change, sum_after - sum_before) << round;
    CowSlotMap<ObjectId, int> back = map;
    back.revert(change);
    ASSERT_TRUE(back == before) << round;
    ASSERT_EQ(back.next_key(), before.next_key()) << round;
    CowSlotMap<ObjectId, int> forward = before;
    forward.replay(change);
    ASSERT_TRUE(forward == map) << round;
    // Writing to the map it was replayed on leaves the change as it was: it replays again.
    forward.insert(-2);
    if (!forward.empty()) forward.at_mut(forward.key_list().back()) += 1;
    CowSlotMap<ObjectId, int> again = before;
    again.replay(change);
    ASSERT_TRUE(again == map && map.matches(change, true)) << round;
    // The change the other way, into the state with fewer slots, steps both ways as exactly.
    const auto back_change = back.changes_since(map);
    CowSlotMap<ObjectId, int> shrunk = map;
    ASSERT_TRUE(shrunk.matches(back_change, false)) << round;
    shrunk.replay(back_change);
    ASSERT_TRUE(shrunk == before && shrunk.matches(back_change, true)) << round;
    shrunk.revert(back_change);
    ASSERT_TRUE(shrunk == map) << round;
    // The map taken back goes on as the earlier state would.
    CowSlotMap<ObjectId, int> twin = before;
    CowSlotMap<ObjectId, int> going = back;
    ASSERT_EQ(going.insert(-1), twin.insert(-1));
    ASSERT_TRUE(going == twin) << round;
    if (!change.slots.empty() || !change.tail.empty()) {
      EXPECT_FALSE(before.matches(change, true)) << round;
    }
    // Now and then shrink back, so the slot count goes down and grows again.
    if (round % 7 == 3) map = back;
  }
}

TEST(CowSorted, SetAndMapMatchTheStandardOnesAndCopiesStayApart) {
  std::mt19937 rng(11);
  std::set<int> plain_set;
  CowSet<int> set;
  std::map<int, std::string> plain_map;
  CowMap<int, std::string> map;
  std::vector<std::pair<std::set<int>, CowSet<int>>> saved;
  for (int step = 0; step < 20000; ++step) {
    const int k = std::uniform_int_distribution<int>(0, 3000)(rng);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0:
      case 1: {
        const bool added = plain_set.insert(k).second;
        const auto [it, cow_added] = set.insert(k);
        ASSERT_EQ(added, cow_added);
        ASSERT_EQ(*it, k);
        plain_map[k] += "x";
        map[k] += "x";
        break;
      }
      case 2:
        ASSERT_EQ(plain_set.erase(k), set.erase(k));
        ASSERT_EQ(plain_map.erase(k), map.erase(k));
        break;
      default: {
        // Erase a run through iterators, as a prefix walk does.
        auto it = set.lower_bound(k);
        for (int n = 0; n < 3 && it != set.end(); ++n) {
          plain_set.erase(*it);
          it = set.erase(it);
        }
        break;
      }
    }
    ASSERT_EQ(plain_set.size(), set.size());
    if (step % 2000 == 0) saved.emplace_back(plain_set, set);
  }
  EXPECT_TRUE(std::equal(plain_set.begin(), plain_set.end(), set.begin(), set.end()));
  EXPECT_TRUE(std::equal(plain_map.begin(), plain_map.end(), map.begin(), map.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
  for (const auto& [p, c] : saved) EXPECT_TRUE(std::equal(p.begin(), p.end(), c.begin(), c.end()));
  for (int k = 0; k <= 3000; ++k) ASSERT_EQ(plain_set.contains(k), set.contains(k)) << k;
}

// Keys added in ascending order (as a counter hands them out), then keys between them and erasures
// all along, with copies taken at each stage: the set matches the standard one throughout.
TEST(CowSorted, KeysAddedInOrderThenBetweenMatchTheStandardSet) {
  std::set<int> plain;
  CowSet<int> set;
  std::vector<std::pair<std::set<int>, CowSet<int>>> saved;
  for (int k = 0; k < 2000; k += 2) {
    ASSERT_TRUE(set.insert(k).second);
    plain.insert(k);
    if (k % 500 == 0) saved.emplace_back(plain, set);
  }
  for (int k = 1999; k > 0; k -= 2) {
    ASSERT_TRUE(set.insert(k).second);
    plain.insert(k);
    if (k % 7 == 0) {
      ASSERT_EQ(set.erase(k - 1), plain.erase(k - 1));
    }
    if (k % 499 == 0) saved.emplace_back(plain, set);
  }
  ASSERT_FALSE(set.insert(10).second);
  EXPECT_EQ(set.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), set.begin(), set.end()));
  for (const auto& [p, c] : saved) EXPECT_TRUE(std::equal(p.begin(), p.end(), c.begin(), c.end()));
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(plain.contains(k), set.contains(k)) << k;
}

TEST(CowVector, GrowsWithDefaultsAndCopiesStayApart) {
  CowVector<int> v;
  v.resize(200);
  v.set(150, 7);
  const CowVector<int> copy = v;
  v.set(150, 8);
  v.set(3, 1);
  EXPECT_EQ(copy[150], 7);
  EXPECT_EQ(copy[3], 0);
  EXPECT_EQ(v[150], 8);
  v.resize(100);
  v.resize(200);
  EXPECT_EQ(v[150], 0);  // regrown slots read as new
  EXPECT_EQ(copy[150], 7);
}

// The page directory under the stores: writes anywhere (inserts and erases that shift elements
// across pages, growth and shrinking past page ends) match a plain vector, and copies taken
// mid-way keep exactly what they held.
TEST(CowPages, MatchesVectorAndCopiesStayApart) {
  std::mt19937 rng(5);
  std::vector<int> plain;
  CowPages<int> pages;
  std::vector<std::pair<std::vector<int>, CowPages<int>>> saved;
  const auto same = [](const std::vector<int>& a, const CowPages<int>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  };
  for (int step = 0; step < 6000; ++step) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, plain.size())(rng);
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:
      case 1:
        plain.push_back(step);
        pages.push_back(step);
        break;
      case 2:
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), step);
        pages.insert(at, step);
        break;
      case 3:
        if (at < plain.size()) {
          plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
          pages.erase(at);
        }
        break;
      case 4:
        if (at < plain.size()) {
          plain[at] = -step;
          pages.mut(at) = -step;
        }
        break;
      default: {
        const std::size_t n = plain.size() < 300 ? plain.size() + 97 : plain.size() - 250;
        plain.resize(n);
        pages.resize(n);
        break;
      }
    }
    ASSERT_TRUE(same(plain, pages)) << "step " << step;
    if (step % 300 == 0) saved.emplace_back(plain, pages);
  }
  for (const auto& [p, c] : saved) EXPECT_TRUE(same(p, c));
  pages.clear();
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(same(saved.back().first, saved.back().second));
}

// Elements are values a copy shares: a write through `mut` or a move reaches only the list it is
// made on, every saved copy still reads as the vector it was saved beside, and an element written
// in one list is a new value while its neighbours stay the very objects the copies hold.
TEST(CowList, MatchesVectorAndCopiesStayApart) {
  std::mt19937 rng(11);
  std::vector<std::string> plain;
  CowList<std::string> list;
  std::vector<std::pair<std::vector<std::string>, CowList<std::string>>> saved;
  const auto same = [](const std::vector<std::string>& a, const CowList<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  };
  for (int step = 0; step < 4000; ++step) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, plain.size())(rng);
    const std::string value = "v" + std::to_string(step);
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:
        plain.push_back(value);
        list.push_back(value);
        break;
      case 1:
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), value);
        list.insert(at, value);
        break;
      case 2:
        if (at < plain.size()) {
          plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
          list.erase(at);
        }
        break;
      case 3:
        if (at < plain.size()) {
          plain[at] += "+";
          list.mut(at) += "+";
        }
        break;
      case 4:
        if (at < plain.size()) {
          const std::size_t to = std::uniform_int_distribution<std::size_t>(0, plain.size() - 1)(rng);
          std::string moved = plain[at];
          plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
          plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(to), moved);
          list.move(at, to);
        }
        break;
      default:
        if (!plain.empty()) {
          plain.pop_back();
          list.pop_back();
        }
        break;
    }
    ASSERT_TRUE(same(plain, list)) << "step " << step;
    ASSERT_EQ(list.empty(), plain.empty());
    if (!plain.empty()) {
      ASSERT_EQ(list.back(), plain.back());
    }
    if (step % 200 == 0) saved.emplace_back(plain, list);
  }
  for (const auto& [p, c] : saved) EXPECT_TRUE(same(p, c));
  EXPECT_TRUE(saved.back().second == CowList<std::string>(saved.back().first));
  EXPECT_FALSE(saved.front().second == saved.back().second);

  CowList<std::string> a{"a", "b", "c"};
  const CowList<std::string> b = a;
  a.mut(1) = "B";
  EXPECT_EQ(b[1], "b");
  EXPECT_EQ(&a[0], &b[0]);  // an element not written is still shared
  EXPECT_NE(&a[1], &b[1]);
}

}  // namespace
}  // namespace zuv::kernel
