// ReplyArena: the reader functions of the subscriber connection's hiredis reader. Each reply is
// built from nodes and strings kept from one reply to the next, where hiredis's default
// functions allocate every node and every string only to free them once the reply has been
// handled (a third of the event loop's time at a few hundred thousand messages a second). The
// strings are copied all the same: the reader discards the bytes of a reply from its buffer
// before it hands the reply over.
//
// Contract: a reply the reader gives is valid until Reset(), which gives its nodes back; a reply
// the reader has only begun stays intact across feeds. Strings are NUL-terminated as hiredis's.
//
// Owned by the one reader's owner (SubscriberConnection); used on that owner's thread only.
#pragma once

#include <hiredis/hiredis.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace kestro {
namespace redis {

class ReplyArena {
 public:
  ReplyArena() = default;
  ReplyArena(const ReplyArena&) = delete;
  ReplyArena& operator=(const ReplyArena&) = delete;

  // A reader that builds its replies in this arena, or null when hiredis cannot allocate one.
  // The arena must outlive it.
  redisReader* CreateReader();

  // Takes the nodes back for the next reply. Call after a complete reply has been handled.
  void Reset();

 private:
  // hiredis 1.x counts elements in a size_t (0.14: int) and adds RESP3's doubles and booleans.
  template <typename> struct CountOf;
  template <typename R, typename T, typename N> struct CountOf<R (*)(T, N)> { using type = N; };
  using ElementCount = CountOf<decltype(redisReplyObjectFunctions::createArray)>::type;

  static void* CreateString(const redisReadTask* task, char* text, std::size_t length);
  static void* CreateArray(const redisReadTask* task, ElementCount elements);
  static void* CreateInteger(const redisReadTask* task, long long value);
  static void* CreateNil(const redisReadTask* task);
#if HIREDIS_MAJOR >= 1
  static void* CreateDouble(const redisReadTask* task, double value, char* text, std::size_t length);
  static void* CreateBool(const redisReadTask* task, int value);
#endif
  static void FreeObject(void*) {}  // the nodes go back with Reset
  static const redisReplyObjectFunctions kFunctions;

  // A node and the string it may point to.
  struct Slot {
    redisReply reply;
    std::string text;
  };
  // A zeroed node of the type in the next free slot, placed into its parent array.
  Slot& Node(const redisReadTask* task, int type);

  std::deque<Slot> slots_;  // deque: slots never move
  std::size_t slots_used_ = 0;
  std::deque<std::vector<redisReply*>> arrays_;  // element vectors of array nodes
  std::size_t arrays_used_ = 0;
};

}  // namespace redis
}  // namespace kestro
