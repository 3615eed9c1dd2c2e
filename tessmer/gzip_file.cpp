#include "tessmer/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

namespace gzip {
namespace {

constexpr int kLevel = 9;
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
constexpr size_t kChunk = 128 * 1024;

class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                                  Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

durable::Result Compress(int in, int out) {
  Deflater deflater;
  if (!deflater.ok()) return durable::Failure("deflateInit", ENOMEM);
  z_stream& z = deflater.stream();
  std::vector<unsigned char> input(kChunk), output(kChunk);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const ssize_t n = ::read(in, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return durable::Failure("read");
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) return durable::Failure("deflate", EIO);
      if (!durable::WriteAll(out, output.data(), output.size() - z.avail_out)) return durable::Failure("write");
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
