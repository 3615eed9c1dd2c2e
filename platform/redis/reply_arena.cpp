#include "reply_arena.h"

#include <hiredis/hiredis.h>

#include <exception>

namespace kestro {
namespace redis {

const redisReplyObjectFunctions ReplyArena::kFunctions = {
    &ReplyArena::CreateString, &ReplyArena::CreateArray, &ReplyArena::CreateInteger,
    &ReplyArena::CreateNil, &ReplyArena::FreeObject};

redisReader* ReplyArena::CreateReader() {
  // hiredis takes a non-const pointer but only reads the functions.
  redisReader* reader =
      redisReaderCreateWithFunctions(const_cast<redisReplyObjectFunctions*>(&kFunctions));
  if (reader != nullptr) reader->privdata = this;
  return reader;
}

namespace {

// What a reply larger than any the subscriber expects leaves behind once it has been handled:
// nodes, elements of one array, bytes of one string.
constexpr std::size_t kRetained = 64;
constexpr std::size_t kRetainedText = 4096;

}  // namespace

void ReplyArena::Reset() {
  for (std::size_t i = 0; i < nodes_used_; ++i)
    if (texts_[i].capacity() > kRetainedText) std::string().swap(texts_[i]);
  for (std::size_t i = 0; i < arrays_used_; ++i)
    if (arrays_[i].capacity() > kRetained) std::vector<redisReply*>().swap(arrays_[i]);
  if (nodes_.size() > kRetained) {
    nodes_.resize(kRetained);
    nodes_.shrink_to_fit();
    texts_.resize(kRetained);
    texts_.shrink_to_fit();
  }
  if (arrays_.size() > kRetained) {
    arrays_.resize(kRetained);
    arrays_.shrink_to_fit();
  }
  nodes_used_ = 0;
  arrays_used_ = 0;
}

redisReply* ReplyArena::Node(const redisReadTask* task, int type) {
  if (nodes_used_ == nodes_.size()) {
    nodes_.emplace_back();
    texts_.emplace_back();
  }
  redisReply* node = &nodes_[nodes_used_++];
  *node = redisReply{};
  node->type = type;
  if (task->parent != nullptr) {
    auto* parent = static_cast<redisReply*>(task->parent->obj);
    parent->element[task->idx] = node;
  }
  return node;
}

// The functions run inside hiredis's C code, so nothing may leave them: null tells the reader
// it is out of memory, which ends the connection as hiredis's own functions would.

void* ReplyArena::CreateString(const redisReadTask* task, char* text, std::size_t length) try {
  auto* arena = static_cast<ReplyArena*>(task->privdata);
  redisReply* node = arena->Node(task, task->type);
  std::string& copy = arena->texts_[arena->nodes_used_ - 1];
  copy.assign(text, length);
  node->str = &copy[0];
  node->len = length;
  return node;
} catch (const std::exception&) {
  return nullptr;
}

void* ReplyArena::CreateArray(const redisReadTask* task, int elements) try {
  auto* arena = static_cast<ReplyArena*>(task->privdata);
  if (arena->arrays_used_ == arena->arrays_.size()) arena->arrays_.emplace_back();
  std::vector<redisReply*>& slots = arena->arrays_[arena->arrays_used_];
  slots.assign(static_cast<std::size_t>(elements), nullptr);
  ++arena->arrays_used_;
  redisReply* node = arena->Node(task, REDIS_REPLY_ARRAY);
  node->elements = slots.size();
  node->element = slots.data();
  return node;
} catch (const std::exception&) {
  return nullptr;
}

void* ReplyArena::CreateInteger(const redisReadTask* task, long long value) try {
  redisReply* node = static_cast<ReplyArena*>(task->privdata)->Node(task, REDIS_REPLY_INTEGER);
  node->integer = value;
  return node;
} catch (const std::exception&) {
  return nullptr;
}

void* ReplyArena::CreateNil(const redisReadTask* task) try {
  return static_cast<ReplyArena*>(task->privdata)->Node(task, REDIS_REPLY_NIL);
} catch (const std::exception&) {
  return nullptr;
}

}  // namespace redis
}  // namespace kestro
