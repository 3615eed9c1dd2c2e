// Placeholder until the hiredis client lands.
#include <kestro/record_cache.h>

namespace kestro {
std::string RecordText(const RedisRecord&) { return std::string(); }
RedisRecord& RecordCache::Get(const std::string& key, bool) { return entries_[key].record; }
void RecordCache::Set(const std::string& key, const RedisRecord& record, int, bool) {
  entries_[key].record = record;
}
bool RecordCache::Found(const std::string&) const { return false; }
}  // namespace kestro
