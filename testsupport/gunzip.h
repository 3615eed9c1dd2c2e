// Decompression of gzip data held in memory (concatenated members too), for the tests and the
// demo's cloud-sink, which receive tag archives as request bodies.
#pragma once

#include <zlib.h>

#include <string>

namespace testsupport {

// False when data is not complete, valid gzip; *out then holds what could be decompressed.
inline bool Gunzip(const std::string& data, std::string* out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[16384];
  int rc = Z_OK;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      break;  // input ended inside a member
    }
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace testsupport
