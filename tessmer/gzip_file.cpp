#include "tessmer/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace gzip {
namespace {

constexpr int kLevel = 9;
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
constexpr size_t kChunk = 64 * 1024;

// A deflate stream and its buffers, reset for each file: a fresh level-9 stream allocates and
// clears about 300 KiB, which for archives of a few dozen KiB cost as much again as the
// compression (page faults, heap trims) on every file.
class Deflater {
 public:
  Deflater()
      : ok_(deflateInit2(&stream_, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK),
        input_(new unsigned char[kChunk]),
        output_(new unsigned char[kChunk]) {}
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }
  unsigned char* input() { return input_.get(); }
  unsigned char* output() { return output_.get(); }

 private:
  z_stream stream_{};
  bool ok_;
  std::unique_ptr<unsigned char[]> input_, output_;
};

// The streams not in use, shared by the threads that compress: a file takes one (or makes one)
// and gives it back, so a pass of many files on a few threads makes one stream a thread, and
// ReleaseStreams drops them all while nothing compresses.
class Pool {
 public:
  static Pool& Instance() {
    static Pool pool;
    return pool;
  }
  // Ready for a new file; null when zlib could not allocate it.
  std::unique_ptr<Deflater> Take() {
    std::unique_ptr<Deflater> deflater;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        deflater = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!deflater) deflater = std::make_unique<Deflater>();
    if (!deflater->ok() || deflateReset(&deflater->stream()) != Z_OK) return nullptr;
    return deflater;
  }
  void Give(std::unique_ptr<Deflater> deflater) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(deflater));
  }
  std::size_t Release() {
    std::vector<std::unique_ptr<Deflater>> released;
    std::lock_guard<std::mutex> lock(mutex_);
    released.swap(free_);
    return released.size();
  }
  std::size_t Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Deflater>> free_;
};

durable::Result Compress(Deflater* deflater, int in, int out) {
  z_stream& z = deflater->stream();
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const ssize_t n = ::read(in, deflater->input(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return durable::Failure("read");
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = deflater->input();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = deflater->output();
      z.avail_out = static_cast<uInt>(kChunk);
      const int status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) return durable::Failure("deflate", EIO);
      if (!durable::WriteAll(out, deflater->output(), kChunk - z.avail_out)) return durable::Failure("write");
    } while (z.avail_out == 0);
  }
  return durable::Result();
}

}  // namespace

durable::Result CompressFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return durable::Failure("open");
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (out < 0) {
    const durable::Result result = durable::Failure("open");
    ::close(in);
    return result;
  }
  std::unique_ptr<Deflater> deflater = Pool::Instance().Take();
  durable::Result result = deflater ? Compress(deflater.get(), in, out) : durable::Failure("deflateInit", ENOMEM);
  if (deflater) Pool::Instance().Give(std::move(deflater));
  ::close(in);
  if (result && ::fsync(out) != 0) result = durable::Failure("fsync");
  if (::close(out) != 0 && result) result = durable::Failure("close");
  if (!result) ::unlink(target.c_str());
  return result;
}

std::size_t ReleaseStreams() { return Pool::Instance().Release(); }

std::size_t KeptStreams() { return Pool::Instance().Kept(); }

}  // namespace gzip
