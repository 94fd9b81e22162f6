// The live keys of a slot map as a range, walked in ascending slot index through the map's own
// iterator.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace zuv::kernel {

template <class K, class Map>
class SlotKeyRange {
 public:
  class It {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = K;
    using difference_type = std::ptrdiff_t;
    using reference = K;
    using pointer = void;
    It() = default;
    explicit It(typename Map::const_iterator i) : i_(i) {}
    K operator*() const { return (*i_).first; }
    It& operator++() {
      ++i_;
      return *this;
    }
    It operator++(int) {
      It t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const It&, const It&) = default;

   private:
    typename Map::const_iterator i_;
  };
  explicit SlotKeyRange(const Map* m) : m_(m) {}
  It begin() const { return It(m_->begin()); }
  It end() const { return It(m_->end()); }
  /// The keys collected into a vector (safe to mutate the map while walking it).
  std::vector<K> list() const {
    std::vector<K> out;
    out.reserve(m_->size());
    for (K k : *this) out.push_back(k);
    return out;
  }

 private:
  const Map* m_;
};

}  // namespace zuv::kernel
