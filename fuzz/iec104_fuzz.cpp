// The IEC 60870-5-104 frame decoder on any octets: every frame it finds lies inside the buffer and
// encodes back to the same octets, every prefix of the buffer gives "need more" or the same error,
// and a FrameReader fed the octets in two reads finds the same frames and error.
#include "fuzz/check.h"

#include <kestro/iec104.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace iec = kestro::iec104;
using Status = iec::DecodeResult::Status;

// Decodes frame after frame from the front; returns the last result (need more or an error).
iec::DecodeResult DecodeAll(const std::uint8_t* data, std::size_t size,
                            std::vector<std::vector<std::uint8_t>>* frames) {
  std::size_t offset = 0;
  for (;;) {
    iec::DecodeResult result = iec::Decode(data + offset, size - offset);
    if (result.status != Status::kFrame) {
      if (result.status == Status::kError) {
        FUZZ_CHECK(result.error_offset < size - offset);
        result.error_offset += offset;
      }
      return result;
    }
    FUZZ_CHECK(result.size >= 6 && result.size <= size - offset);
    const std::vector<std::uint8_t> encoded = iec::Encode(result.frame);
    FUZZ_CHECK(encoded.size() == result.size);
    FUZZ_CHECK(std::memcmp(encoded.data(), data + offset, result.size) == 0);
    frames->push_back(encoded);
    offset += result.size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first octet says where the stream is split; the rest is the stream.
  const std::size_t split = data[0];
  ++data;
  --size;

  const iec::DecodeResult whole = iec::Decode(data, size);
  for (std::size_t n = 0; n < size && n < iec::kMaxApduLength + 2; ++n) {
    const iec::DecodeResult prefix = iec::Decode(data, n);
    if (prefix.status == Status::kNeedMore) continue;
    FUZZ_CHECK(prefix.status == whole.status);
    if (prefix.status == Status::kError) {
      FUZZ_CHECK(prefix.error == whole.error && prefix.error_offset == whole.error_offset);
    }
  }

  std::vector<std::vector<std::uint8_t>> frames;
  const iec::DecodeResult last = DecodeAll(data, size, &frames);

  iec::FrameReader reader;
  const std::size_t first = split < size ? split : size;
  std::size_t found = 0;
  iec::DecodeResult result;
  for (int read = 0; read < 2; ++read) {
    if (read == 0) reader.Append(data, first);
    else reader.Append(data + first, size - first);
    while ((result = reader.Next()).status == Status::kFrame) {
      FUZZ_CHECK(found < frames.size());
      FUZZ_CHECK(iec::Encode(result.frame) == frames[found]);
      ++found;
    }
    if (result.status == Status::kError) break;
  }
  FUZZ_CHECK(found == frames.size());
  FUZZ_CHECK(result.status == last.status);
  if (last.status == Status::kError) {
    FUZZ_CHECK(result.error == last.error && result.error_offset == last.error_offset);
  }
  return 0;
}
