#include "tessmer/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

namespace gzip {
namespace {

constexpr int kLevel = 9;
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
constexpr size_t kChunk = 64 * 1024;

// One deflate stream and its buffers per thread, reset for each file: a fresh level-9 stream
// allocates and clears about 300 KiB, which for archives of a few dozen KiB cost as much again
// as the compression (page faults, heap trims) on every file.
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

  // The stream of this thread, ready for a new file; null when zlib could not allocate it.
  static Deflater* ForThisThread() {
    thread_local Deflater deflater;
    if (!deflater.ok_ || deflateReset(&deflater.stream_) != Z_OK) return nullptr;
    return &deflater;
  }
  z_stream& stream() { return stream_; }
  unsigned char* input() { return input_.get(); }
  unsigned char* output() { return output_.get(); }

 private:
  z_stream stream_{};
  bool ok_;
  std::unique_ptr<unsigned char[]> input_, output_;
};

durable::Result Compress(int in, int out) {
  Deflater* deflater = Deflater::ForThisThread();
  if (deflater == nullptr) return durable::Failure("deflateInit", ENOMEM);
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
  durable::Result result = Compress(in, out);
  ::close(in);
  if (result && ::fsync(out) != 0) result = durable::Failure("fsync");
  if (::close(out) != 0 && result) result = durable::Failure("close");
  if (!result) ::unlink(target.c_str());
  return result;
}

}  // namespace gzip
