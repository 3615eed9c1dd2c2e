/*
 * Keeps the entries sorted as tags are added and finds ids that run with gaps. The shortcut for
 * gapless ids in the header and the binary search here both depend on the order try_emplace keeps.
 */
#include "tessmer/tag_buffers.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tessmer {
namespace {

template <typename Entries>
auto LowerBound(Entries& entries, int id) {
  return std::lower_bound(entries.begin(), entries.end(), id,
                          [](const TagBuffers::Entry& entry, int key) { return entry.first < key; });
}

[[noreturn]] void NoBuffer(int id) {
  throw std::out_of_range("no buffer for tag " + std::to_string(id));
}

}  // namespace

// Adding 3 to the ids 1 and 4 inserts it before 4. A tag already there keeps its samples and its
// old capacity.
std::pair<TagBuffers::iterator, bool> TagBuffers::try_emplace(int id, std::size_t capacity) {
  const iterator at = LowerBound(entries_, id);
  if (at != entries_.end() && at->first == id) return {at, false};
  return {entries_.emplace(at, id, TagBuffer(capacity)), true};
}

// The bound may be a neighbour: 3 among 1, 2, 4, 5 lands on 4, so the id is compared and the size,
// 4, is returned, which find turns into end().
std::size_t TagBuffers::Search(int id) const {
  const const_iterator at = LowerBound(entries_, id);
  return at != entries_.end() && at->first == id ? static_cast<std::size_t>(at - entries_.begin())
                                                 : entries_.size();
}

TagBuffer& TagBuffers::at(int id) {
  const iterator found = find(id);
  if (found == entries_.end()) NoBuffer(id);
  return found->second;
}

const TagBuffer& TagBuffers::at(int id) const {
  const const_iterator found = find(id);
  if (found == entries_.end()) NoBuffer(id);
  return found->second;
}

}  // namespace tessmer
