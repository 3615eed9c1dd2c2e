#include <kestro/record_cache.h>

#include <stdexcept>

namespace kestro {

RedisRecord& RecordCache::Get(const std::string& key, bool cached_only) {
  Entry& entry = entries_[key];
  if (cached_only) return entry.record;

  std::string text;
  const bool found = client_.Key.Get(key, &text);
  RedisRecord record = found ? RedisRecord::Parse(text) : RedisRecord();
  entry.record = std::move(record);
  entry.found = found;
  return entry.record;
}

SetResult RecordCache::Set(const std::string& key, const RedisRecord& record, int log_count,
                           bool publish) {
  const std::string text = RecordText(record);
  // SET and PUBLISH in one transaction: when Redis refuses the SET (out of memory, a failed save)
  // it runs neither, so a Set that wrote nothing has published nothing that a later Set would
  // repeat.
  std::vector<redis::Command> commands{redis::Command("MULTI"),
                                       redis::Command("SET").AddArgs(key).AddArgs(text)};
  if (publish) commands.push_back(redis::Command("PUBLISH").AddArgs(key).AddArgs(text));
  commands.push_back(redis::Command("EXEC"));
  const size_t exec = commands.size() - 1;
  if (log_count > 0) {
    const std::string log_key = key + ":log";
    commands.push_back(redis::Command("LPUSH").AddArgs(log_key).AddArgs(text));
    commands.push_back(redis::Command("LTRIM").AddArgs(log_key).AddArgs(0).AddArgs(log_count - 1));
  }

  const std::vector<redis::Message> replies = client_.ExecuteAll(commands);
  if (replies.size() != commands.size())
    return {SetResult::Written::kNothing, "Cannot store record " + key + ": no connection to redis"};
  auto failed = [&](SetResult::Written written, size_t i, const redis::Message& reply) {
    return SetResult{written, "Cannot store record " + key + ": redis " + commands[i].text() + ": " +
                                  reply.str};
  };
  // A refused command answers at once; EXEC then answers with an error of its own.
  for (size_t i = 0; i < exec; ++i)
    if (replies[i].IsError()) return failed(SetResult::Written::kNothing, i, replies[i]);
  const redis::Message& results = replies[exec];
  if (results.type != redis::Message::Type::kArray)
    return failed(SetResult::Written::kNothing, exec, results);
  for (size_t i = 0; i < results.elements.size(); ++i)
    if (results.elements[i].IsError())
      return failed(SetResult::Written::kNothing, i + 1, results.elements[i]);
  entries_[key] = Entry{record, true};
  for (size_t i = exec + 1; i < replies.size(); ++i)
    if (replies[i].IsError()) return failed(SetResult::Written::kRecordOnly, i, replies[i]);
  return {};
}

bool RecordCache::Found(const std::string& key) const {
  const auto it = entries_.find(key);
  return it != entries_.end() && it->second.found;
}

}  // namespace kestro
