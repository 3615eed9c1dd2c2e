// footprint-floor: the yardstick under the daemons' idle resident memory in
// benchmarks/run-footprint. It maps the libraries every daemon maps (libstdc++, libm, libgcc_s,
// libc), formats one line through a stream as the daemons' logging does, and waits for a signal.
// Built a second time as footprint-floor-curl, which also maps Debian's libcurl with everything it
// pulls in, and calls nothing of it unless given an argument (then its version line).
#include <unistd.h>

#include <iostream>
#include <sstream>

#ifdef FLOOR_WITH_CURL
#include <curl/curl.h>
#endif

int main(int argc, char** argv) {
  std::ostringstream line;
  line << argv[0] << ' ' << argc * 1.5;
#ifdef FLOOR_WITH_CURL
  if (argc > 1) line << ' ' << curl_version();
#endif
  std::cout << line.str() << std::endl;
  pause();
}
