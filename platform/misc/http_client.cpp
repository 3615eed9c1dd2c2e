/*
 * Sends POST requests through a libcurl easy handle that lives as long as the client, and returns
 * the answer body or a failure text in one output string. Post resets the handle, sets each option
 * until one fails, runs the transfer and then sorts the outcome. Collect gathers the body
 * meanwhile and leaves flags for what it cannot throw. The handle is shared by successive calls
 * without a lock, so one client must not post from two threads at once.
 */
#include <kestro/http_client.h>

#include <kestro/http_protocols.h>
#include <kestro/log_text.h>

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace kestro {

namespace {

// What a transfer collected of the answer. Filled by Collect, which libcurl calls from C: nothing
// may be thrown through it.
struct Collected {
  std::string text;
  bool too_long = false;
  bool no_memory = false;
};

// Taking fewer bytes than offered stops the transfer (CURLE_WRITE_ERROR).
size_t Collect(char* data, size_t size, size_t count, void* target) noexcept {
  auto* collected = static_cast<Collected*>(target);
  const size_t bytes = size * count;
  // Subtracting from the cap avoids a sum that could wrap. The held text never exceeds the cap, so
  // the difference cannot go below zero: with 65530 of 65536 bytes held, 6 more fit and 7 stop the
  // transfer.
  if (bytes > HttpClient::kMaxResponseBytes - collected->text.size()) {
    collected->too_long = true;
    return 0;
  }
  try {
    collected->text.append(data, bytes);
  } catch (...) {
    collected->no_memory = true;
    return 0;
  }
  return bytes;
}

// Frees a header list when the Post returns.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  bool Add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so list must keep
    // its value for the destructor to free.
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) return false;
    list = longer;
    return true;
  }
};

}  // namespace

bool HttpClient::GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  // The first result is kept for the whole process: a failed initialisation is reported to later
  // callers, not tried again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

HttpClient::HttpClient(std::string url, long timeout_ms) : url_(std::move(url)), timeout_ms_(timeout_ms) {}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

bool HttpClient::Post(const std::string& body, std::string* response, const std::string& content_type) {
  response->clear();
  if (!GlobalInit()) {
    *response = "Could not initialise the HTTP library";
    return false;
  }
  if (content_type.find_first_of("\r\n") != std::string::npos) {
    *response = "Content type holds a line break";
    return false;
  }
  if (handle_ == nullptr) handle_ = curl_easy_init();
  if (handle_ == nullptr) {
    *response = "Could not create an HTTP transfer";
    return false;
  }
  CURL* curl = static_cast<CURL*>(handle_);
  // The reset drops the options of the previous call but keeps open connections, so a second Post
  // can reuse one.
  curl_easy_reset(curl);

  HeaderList headers;
  // "Expect:" keeps libcurl from waiting for a 100-continue on larger bodies.
  if (!headers.Add("Content-Type: " + content_type) || !headers.Add("Expect:")) {
    *response = "Out of memory";
    return false;
  }

  char error[CURL_ERROR_SIZE] = {0};
  Collected received;
  // The handle outlives this call: leave it no pointer to the locals.
  struct Detach {
    CURL* curl;
    // Destructors run in reverse order, so this one clears the pointers while headers, error and
    // received still exist.
    ~Detach() {
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    }
  } detach{curl};
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error);
  if (code == CURLE_OK) code = LimitToHttp(curl);
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, timeout_ms_);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (code == CURLE_OK) code = TrustSystemCertificateFolder(curl);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, &Collect);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&received));
  if (code == CURLE_OK) code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Tested before code, because a transfer stopped by Collect also ends with CURLE_WRITE_ERROR,
  // whose general text would hide the real reason.
  if (received.too_long) {
    *response = "HTTP status " + std::to_string(status) + ": answer longer than " +
                std::to_string(kMaxResponseBytes) + " bytes, transfer stopped";
    return false;
  }
  if (received.no_memory) {
    *response = "Out of memory for the answer";
    return false;
  }
  if (code != CURLE_OK) {
    *response = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
    return false;
  }
  if (status < 200 || status > 299) {
    *response = "HTTP status " + std::to_string(status);
    if (!received.text.empty()) *response += ": " + log::PeerText(received.text);
    return false;
  }
  *response = std::move(received.text);
  return true;
}

}  // namespace kestro
