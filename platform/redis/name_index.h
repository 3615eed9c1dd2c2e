// The look-up of a SubscriptionState's registrations by channel or pattern name: an open-addressed
// table of pointers to the entries, at most half full and a power of two in size, so that a
// message's look-up reads one slot and the entry it names (a slot is one pointer: a tessmer of
// 10,000 tags holds 32,768 of them). A std::unordered_map look-up divides by its bucket count
// twice and reads the node before the one it finds, which for every message of a thousand
// channels costs a cache miss more.
//
// Entry: a std::pair whose first is the name (std::string). The index owns no entry; each must
// keep its address (the elements of a std::deque it only grows at its end do) and its name for the
// index's lifetime, and is never removed. Used by its owner's thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {
namespace redis {

template <typename Entry>
class NameIndex {
 public:
  // entry's name must not be in the index yet.
  void Add(Entry* entry) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    Place(entry);
    ++size_;
  }

  // The entry of that name, or null.
  Entry* Find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
      Entry* const entry = slots_[i];
      if (entry == nullptr) return nullptr;
      if (entry->first == name) return entry;
    }
  }

  std::size_t size() const { return size_; }

 private:
  static std::size_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
  void Place(Entry* entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Hash(entry->first) & mask;
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = entry;
  }
  void Grow() {
    std::vector<Entry*> old =
        std::exchange(slots_, std::vector<Entry*>(std::max<std::size_t>(16, 2 * slots_.size())));
    for (Entry* entry : old)
      if (entry != nullptr) Place(entry);
  }

  std::vector<Entry*> slots_;
  std::size_t size_ = 0;
};

}  // namespace redis
}  // namespace kestro
