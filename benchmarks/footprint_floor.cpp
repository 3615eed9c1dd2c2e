// footprint-floor: the yardstick under the daemons' idle resident memory in
// benchmarks/run-footprint. It maps the libraries every daemon maps (libstdc++, libm, libgcc_s,
// libc), formats one line through a stream as the daemons' logging does, and waits for a signal.
// Built a second time as footprint-floor-curl, which also maps Debian's libcurl with everything it
// pulls in, and calls nothing of it unless given an argument: then its version line, or, for an
// http(s) URL, one POST to it. The floors of the daemons that post (tessmer, skelmo) are built so
// too: given the sink's URL, they make the transfers a daemon cannot do without, one POST on each
// connection it keeps, and keep the connections (over https with the peer verified against the
// system's hashed certificate folder as the daemons verify it; tessmer's, built with
// FLOOR_MULTIPART, multipart forms as its tag uploads are), hand the freed pages back and wait:
// what those transfers leave behind in these libraries.
#include <unistd.h>

#include <iostream>
#include <sstream>

#ifdef FLOOR_WITH_CURL
#include <curl/curl.h>
#include <malloc.h>

#include <string>

#ifndef FLOOR_CONNECTIONS
#define FLOOR_CONNECTIONS 1
#endif

namespace {

size_t Drop(char*, size_t size, size_t count, void*) { return size * count; }

// One POST to url, its result code as libcurl's text. The handle, and with it the connection,
// stays, as a daemon's does for its next request.
std::string PostOnce(const char* url) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return "no handle";
  curl_easy_setopt(curl, CURLOPT_URL, url);
#ifdef FLOOR_MULTIPART
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "duid");
  curl_mime_data(part, "1", CURL_ZERO_TERMINATED);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
#else
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "duid=1");
#endif
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Drop);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  return curl_easy_strerror(curl_easy_perform(curl));
}

// A daemon keeps a connection per thread that posts: tessmer two (its uploaders), skelmo one.
std::string PostFromEachConnection(const char* url) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string result;
  for (int i = 0; i < FLOOR_CONNECTIONS; ++i) result = PostOnce(url);
  malloc_trim(0);
  return result;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::ostringstream line;
  line << argv[0] << ' ' << argc * 1.5;
#ifdef FLOOR_WITH_CURL
  if (argc > 1) line << ' ' << (std::string(argv[1]).rfind("http", 0) == 0 ? PostFromEachConnection(argv[1]) : curl_version());
#endif
  std::cout << line.str() << std::endl;
  pause();
}
