/*
 * Turns hiredis's requests for socket readiness into one-shot Asio waits. A hook sets a wanted
 * flag and starts a wait; the wait's handler lets hiredis work on the socket and waits again while
 * the flag holds. The adapter is kept alive by self_ until hiredis runs its cleanup hook, and by
 * the reference that each pending wait captures. ac_ becomes null at cleanup, so it must be
 * checked again after a call into hiredis. Nothing is locked: hooks and handlers must not run at
 * the same time.
 */
#include "asio_adapter.h"

#include <kestro/log.h>
#include <kestro/redis_client.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <hiredis/async.h>

#include <exception>
#include <memory>

namespace kestro {
namespace redis {
namespace {

class AsioAdapter : public std::enable_shared_from_this<AsioAdapter> {
 public:
  AsioAdapter(boost::asio::io_service& io, redisAsyncContext* ac)
      : ac_(ac), descriptor_(io, ac->c.fd) {}

  // This cannot be done in the constructor, because the object needs a shared_ptr to itself. The
  // adapter then owns itself on purpose, until Detach breaks the cycle.
  static void Install(const std::shared_ptr<AsioAdapter>& adapter) {
    redisAsyncContext* ac = adapter->ac_;
    adapter->self_ = adapter;
    ac->ev.data = adapter.get();
    ac->ev.addRead = [](void* p) { static_cast<AsioAdapter*>(p)->SetWanted(&AsioAdapter::want_read_, true); };
    ac->ev.delRead = [](void* p) { static_cast<AsioAdapter*>(p)->SetWanted(&AsioAdapter::want_read_, false); };
    ac->ev.addWrite = [](void* p) { static_cast<AsioAdapter*>(p)->SetWanted(&AsioAdapter::want_write_, true); };
    ac->ev.delWrite = [](void* p) { static_cast<AsioAdapter*>(p)->SetWanted(&AsioAdapter::want_write_, false); };
    ac->ev.cleanup = [](void* p) { static_cast<AsioAdapter*>(p)->Detach(); };
  }

 private:
  // Called by hiredis, from C: nothing may be thrown through it. A wait that could not be queued
  // is queued again at hiredis's next request for it.
  void SetWanted(bool AsioAdapter::*wanted, bool on) noexcept {
    this->*wanted = on;
    // A pending wait is not cancelled. Its handler sees the cleared flag and returns, or serves
    // the new request if the flag was set again meanwhile.
    if (!on) return;
    try {
      if (wanted == &AsioAdapter::want_read_) WaitRead();
      else WaitWrite();
    } catch (const std::exception& e) {
      (wanted == &AsioAdapter::want_read_ ? read_waiting_ : write_waiting_) = false;
      KLOG(3, kLogPrefix) << "Could not wait on the redis socket: " << e.what();
    }
  }

  void WaitRead() {
    // hiredis may ask again while a wait is pending; a second wait would call the handler twice
    // for one readiness.
    if (read_waiting_ || ac_ == nullptr) return;
    read_waiting_ = true;
    auto self = shared_from_this();
    descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [self](const boost::system::error_code& ec) {
                             // Cleared before hiredis is called, so that a hook run from inside
                             // that call can queue the next wait. WaitRead at the end then finds
                             // it pending and does nothing.
                             self->read_waiting_ = false;
                             if (ec || self->ac_ == nullptr || !self->want_read_) return;
                             redisAsyncHandleRead(self->ac_);  // may free the context
                             if (self->ac_ != nullptr && self->want_read_) self->WaitRead();
                           });
  }

  void WaitWrite() {
    if (write_waiting_ || ac_ == nullptr) return;
    write_waiting_ = true;
    auto self = shared_from_this();
    descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_write,
                           [self](const boost::system::error_code& ec) {
                             self->write_waiting_ = false;
                             if (ec || self->ac_ == nullptr || !self->want_write_) return;
                             redisAsyncHandleWrite(self->ac_);  // may free the context
                             if (self->ac_ != nullptr && self->want_write_) self->WaitWrite();
                           });
  }

  // The context is being freed; hiredis closes the socket after this.
  void Detach() {
    ac_->ev.data = nullptr;
    ac_ = nullptr;
    want_read_ = want_write_ = false;
    descriptor_.release();  // ends pending waits with operation_aborted
    const std::shared_ptr<AsioAdapter> last = std::move(self_);  // may delete this on return
  }

  redisAsyncContext* ac_;
  boost::asio::posix::stream_descriptor descriptor_;
  bool want_read_ = false;
  bool want_write_ = false;
  bool read_waiting_ = false;
  bool write_waiting_ = false;
  std::shared_ptr<AsioAdapter> self_;  // hiredis's reference, dropped by Detach
};

}  // namespace

bool AttachToAsio(boost::asio::io_service& io, redisAsyncContext* ac) {
  // Install sets this pointer, so a second attach to the same context is refused as well.
  if (ac->ev.data != nullptr) return false;
  AsioAdapter::Install(std::make_shared<AsioAdapter>(io, ac));
  return true;
}

}  // namespace redis
}  // namespace kestro
