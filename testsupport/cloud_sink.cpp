// cloud-sink PORT [--https [--trusted]]: the demo's cloud endpoint on 127.0.0.1. It accepts tag archive
// uploads (multipart form with "duid" and "file"; answers "1"), alarm archive uploads (raw body
// with an "X-Duid" header; answers "{}") and connectivity pings (anything else; answers "1"),
// and prints what it received: the tag archive decompressed into its CSV lines, the alarm
// documents and the ping bodies, and at the end how many requests came on how many connections.
// With --https it names the PEM file of its self-signed certificate on its second line; with
// --trusted too, that certificate is trusted system-wide first, as update-ca-certificates would
// (testsupport::TrustSystemWide: for a sandbox's private /etc, never the machine's). Runs until
// SIGINT or SIGTERM.
#include "testsupport/gunzip.h"
#include "testsupport/http_sink.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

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
    std::cerr << "usage: cloud-sink PORT [--https [--trusted]]\n";
    return 2;
  }
  int port = std::atoi(argv[1]);
  bool https = argc > 2 && std::string(argv[2]) == "--https";
  bool trusted = https && argc > 3 && std::string(argv[3]) == "--trusted";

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
          << " file=" << file->filename << " (" << file->content.size() << " bytes";
      std::string csv;
      if (testsupport::Gunzip(file->content, &csv)) {
        out << ", " << std::count(csv.begin(), csv.end(), '\n') << " values)\n" << Indent(csv);
      } else {
        out << ")\n    (not gzip data)\n";
      }
      reply.body = "1";
    } else if (r.HasHeader("X-Duid")) {
      out << "[alarm event] " << r.method << " " << r.path << " X-Duid: " << r.Header("X-Duid")
          << (r.HasHeader("X-Api-Key") ? " (API key present)" : " (no API key)");
      // The document on the same line: one line per event.
      const std::string document = Indent(r.body);
      out << (document.empty() ? "\n" : " " + document.substr(4));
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
  if (trusted) testsupport::TrustSystemWide(sink.ca_file());
  if (https) std::cout << "cloud-sink certificate " << sink.ca_file() << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  std::cout << "cloud-sink stopping: " << sink.RequestCount() << " requests on "
            << sink.ConnectionsAccepted() << " connections" << std::endl;
  return 0;
}
