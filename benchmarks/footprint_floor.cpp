// footprint-floor: the yardstick under the daemons' idle resident memory in
// benchmarks/run-footprint. It maps the libraries every daemon maps (libstdc++, libm, libgcc_s,
// libc), formats one line through a stream as the daemons' logging does, and waits for a signal.
// Built a second time as footprint-floor-curl, which also maps Debian's libcurl with everything it
// pulls in, and calls nothing of it unless given an argument: then its version line, or, for an
// http(s) URL, one POST to it. The floors of the daemons that post (tessmer, skelmo) are built so
// too: given the sink's https URL, they make the one TLS transfer a daemon cannot do without, with
// the peer verified against the system's hashed certificate folder as the daemons verify it, hand
// the freed pages back and wait; what a TLS transfer leaves behind in these libraries.
#include <malloc.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#ifdef FLOOR_WITH_CURL
#include <curl/curl.h>

namespace {

size_t Drop(char*, size_t size, size_t count, void*) { return size * count; }

// The transfer's result code, as libcurl's text.
std::string PostOnce(const char* url) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return "no handle";
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "duid=1");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Drop);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  malloc_trim(0);
  return curl_easy_strerror(code);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::ostringstream line;
  line << argv[0] << ' ' << argc * 1.5;
#ifdef FLOOR_WITH_CURL
  if (argc > 1) line << ' ' << (std::string(argv[1]).rfind("http", 0) == 0 ? PostOnce(argv[1]) : curl_version());
#endif
  std::cout << line.str() << std::endl;
  pause();
}
