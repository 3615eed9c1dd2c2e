// TagBuffers: one circular buffer of samples per tag, in ascending tag order, as the tag container
// keeps them (two sets of them) and the tag archive text reads them. The entries (tag id,
// buffer) lie in one sorted array, so a tag costs its entry and its buffer's storage and no node
// of a map. A tag is found at its place when the ids run without gaps (as configurations
// number their tags), else by binary search. An entry moves when a tag with a smaller id is added
// later: nothing keeps a reference to one across try_emplace. The map-like calls keep the
// callers' code as it was for an ordered map.
//
// A plain value, used on one thread at a time (tag_container.h says which).
#pragma once

#include "tessmer/tag_sample.h"

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace tessmer {

using TagBuffer = boost::circular_buffer<TagSample>;

class TagBuffers {
 public:
  using Entry = std::pair<int, TagBuffer>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  // The buffer of the tag, made empty with room for capacity samples if the tag had none, and
  // whether it was made.
  std::pair<iterator, bool> try_emplace(int id, std::size_t capacity);
  // The tag's entry, or end().
  iterator find(int id) { return entries_.begin() + IndexOf(id); }
  const_iterator find(int id) const { return entries_.begin() + IndexOf(id); }
  // Throws std::out_of_range ("no buffer for tag " id) for a tag without buffer.
  TagBuffer& at(int id);
  const TagBuffer& at(int id) const;

  // Room for that many tags in all, so that adding them allocates nothing more.
  void reserve(std::size_t tags) { entries_.reserve(tags); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  // The tag's index in entries_, or size().
  std::size_t IndexOf(int id) const {
    if (entries_.empty()) return 0;
    const long long first = entries_.front().first;
    const long long offset = id - first;
    // Ascending distinct ids that span size() - 1 are consecutive.
    if (entries_.back().first - first == static_cast<long long>(entries_.size()) - 1)
      return offset >= 0 && offset < static_cast<long long>(entries_.size()) ? static_cast<std::size_t>(offset)
                                                                            : entries_.size();
    return Search(id);
  }
  std::size_t Search(int id) const;

  std::vector<Entry> entries_;  // ascending ids
};

}  // namespace tessmer
