/*
 * Builds hiredis reply trees in storage that is kept and reused from one reply to the next.
 * CreateReader gives hiredis the table of creation functions and puts the arena in the reader's
 * privdata, from which each static function finds its arena again. Node hands out the next slot
 * and hangs it into the parent's element vector, while arrays first take a vector of their own.
 * Reset sets the two counters back and trims outsized storage, so it must run between replies and
 * not while one is half built.
 */
#include "reply_arena.h"

#include <exception>

namespace kestro {
namespace redis {

#if HIREDIS_MAJOR >= 1
// The entries are positional: hiredis 1.x has the double's function between integer and nil, and
// the boolean's after nil.
const redisReplyObjectFunctions ReplyArena::kFunctions = {
    &ReplyArena::CreateString, &ReplyArena::CreateArray,  &ReplyArena::CreateInteger,
    &ReplyArena::CreateDouble, &ReplyArena::CreateNil,    &ReplyArena::CreateBool,
    &ReplyArena::FreeObject};
#else
const redisReplyObjectFunctions ReplyArena::kFunctions = {
    &ReplyArena::CreateString, &ReplyArena::CreateArray, &ReplyArena::CreateInteger,
    &ReplyArena::CreateNil, &ReplyArena::FreeObject};
#endif

redisReader* ReplyArena::CreateReader() {
  // hiredis takes a non-const pointer but only reads the functions.
  redisReader* reader =
      redisReaderCreateWithFunctions(const_cast<redisReplyObjectFunctions*>(&kFunctions));
  // hiredis copies this pointer into its read tasks when a reply begins, so it must be set before
  // the first reply is read.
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
  // Swapping with an empty string gives the memory back, which clear() would keep.
  for (std::size_t i = 0; i < slots_used_; ++i)
    if (slots_[i].text.capacity() > kRetainedText) std::string().swap(slots_[i].text);
  for (std::size_t i = 0; i < arrays_used_; ++i)
    if (arrays_[i].capacity() > kRetained) std::vector<redisReply*>().swap(arrays_[i]);
  if (slots_.size() > kRetained) {
    slots_.resize(kRetained);
    slots_.shrink_to_fit();
  }
  if (arrays_.size() > kRetained) {
    arrays_.resize(kRetained);
    arrays_.shrink_to_fit();
  }
  slots_used_ = 0;
  arrays_used_ = 0;
}

ReplyArena::Slot& ReplyArena::Node(const redisReadTask* task, int type) {
  if (slots_used_ == slots_.size()) slots_.emplace_back();
  Slot& slot = slots_[slots_used_++];
  // Clears what an earlier reply left in the node; the slot's string keeps its capacity for reuse.
  slot.reply = redisReply{};
  slot.reply.type = type;
  if (task->parent != nullptr) {
    auto* parent = static_cast<redisReply*>(task->parent->obj);
    parent->element[task->idx] = &slot.reply;
  }
  return slot;
}

// The functions run inside hiredis's C code, so nothing may leave them: null tells the reader
// it is out of memory, which ends the connection as hiredis's own functions would.

void* ReplyArena::CreateString(const redisReadTask* task, char* text, std::size_t length) try {
  Slot& slot = static_cast<ReplyArena*>(task->privdata)->Node(task, task->type);
  slot.text.assign(text, length);
  // Taken after the assign, which may move the text. A short text can lie inside the string object
  // itself, so the slot must stay where it is.
  slot.reply.str = &slot.text[0];
  slot.reply.len = length;
  return &slot.reply;
} catch (const std::exception&) {
  return nullptr;
}

void* ReplyArena::CreateArray(const redisReadTask* task, ElementCount elements) try {
  auto* arena = static_cast<ReplyArena*>(task->privdata);
  if (arena->arrays_used_ == arena->arrays_.size()) arena->arrays_.emplace_back();
  std::vector<redisReply*>& slots = arena->arrays_[arena->arrays_used_];
  // Sized in full before any child arrives, so the vector does not move while Node fills it. It is
  // counted only afterwards, so a failed allocation uses up no vector.
  slots.assign(static_cast<std::size_t>(elements), nullptr);
  ++arena->arrays_used_;
  redisReply& node = arena->Node(task, REDIS_REPLY_ARRAY).reply;
  node.elements = slots.size();
  node.element = slots.data();
  return &node;
} catch (const std::exception&) {
  return nullptr;
}

void* ReplyArena::CreateInteger(const redisReadTask* task, long long value) try {
  redisReply& node = static_cast<ReplyArena*>(task->privdata)->Node(task, REDIS_REPLY_INTEGER).reply;
  node.integer = value;
  return &node;
} catch (const std::exception&) {
  return nullptr;
}

void* ReplyArena::CreateNil(const redisReadTask* task) try {
  return &static_cast<ReplyArena*>(task->privdata)->Node(task, REDIS_REPLY_NIL).reply;
} catch (const std::exception&) {
  return nullptr;
}

#if HIREDIS_MAJOR >= 1
void* ReplyArena::CreateDouble(const redisReadTask* task, double value, char* text,
                               std::size_t length) {
  // CreateString catches its own exceptions, so no try is needed here.
  auto* node = static_cast<redisReply*>(CreateString(task, text, length));
  if (node != nullptr) node->dval = value;
  return node;
}

void* ReplyArena::CreateBool(const redisReadTask* task, int value) try {
  redisReply& node = static_cast<ReplyArena*>(task->privdata)->Node(task, REDIS_REPLY_BOOL).reply;
  node.integer = value != 0;
  return &node;
} catch (const std::exception&) {
  return nullptr;
}
#endif

}  // namespace redis
}  // namespace kestro
