// cloud-sink PORT [--https]: the demo's cloud endpoint on 127.0.0.1. It accepts tag archive
// uploads (multipart form with "duid" and "file"; answers "1"), alarm archive uploads (raw body
// with an "X-Duid" header; answers "{}") and connectivity pings (anything else; answers "1"),
// and prints what it received: the tag archive decompressed into its CSV lines, the alarm
// documents and the ping bodies. Runs until SIGINT or SIGTERM.
#include "testsupport/http_sink.h"

#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Decompresses gzip data (concatenated members too); false when it is not valid gzip.
bool Gunzip(const std::string& in, std::string* out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buffer[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END || z.avail_in > 0) {
    if (rc == Z_STREAM_END) inflateReset(&z);
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string Indent(const std::string& text) {
  std::istringstream lines(text);
  std::string line, result;
  while (std::getline(lines, line))
    if (!line.empty()) result += "    " + line + "\n";
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: cloud-sink PORT [--https]\n";
    return 2;
  }
  int port = std::atoi(argv[1]);
  bool https = argc > 2 && std::string(argv[2]) == "--https";

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the server's threads exist

  using testsupport::HttpReply;
  using testsupport::HttpRequestRecord;
  testsupport::HttpSink sink(https ? testsupport::HttpSink::Scheme::kHttps
                                   : testsupport::HttpSink::Scheme::kHttp,
                             port);
  std::mutex print_mutex;
  sink.SetHandler([&](const HttpRequestRecord& r) {
    std::ostringstream out;
    HttpReply reply;
    if (const testsupport::HttpPart* file = r.Part("file")) {
      const testsupport::HttpPart* duid = r.Part("duid");
      out << "[tag archive] " << r.method << " " << r.path << " duid=" << (duid ? duid->content : "?")
          << " file=" << file->filename << " (" << file->content.size() << " bytes)\n";
      std::string csv;
      if (Gunzip(file->content, &csv))
        out << Indent(csv);
      else
        out << "    (not gzip data)\n";
      reply.body = "1";
    } else if (r.HasHeader("X-Duid")) {
      out << "[alarm event] " << r.method << " " << r.path << " X-Duid: " << r.Header("X-Duid")
          << (r.HasHeader("X-Api-Key") ? " (API key present)" : " (no API key)") << "\n"
          << Indent(r.body);
      reply.body = "{}";
    } else {
      out << "[ping] " << r.method << " " << r.path << " " << r.body << "\n";
      reply.body = "1";
    }
    std::lock_guard<std::mutex> lock(print_mutex);
    std::cout << out.str() << std::flush;
    return reply;
  });
  std::cout << "cloud-sink listening on " << sink.Url("/") << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  std::cout << "cloud-sink stopping" << std::endl;
  return 0;
}
