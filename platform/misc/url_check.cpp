/*
 * Judges and shortens URLs for configuration checks and log lines. The checks let libcurl's URL
 * parser split the text and then look at single parts, with an empty string meaning no problem;
 * the log form works on the plain text, so it also handles what the parser refuses.
 */
#include <kestro/url_check.h>

#include <curl/curl.h>

#include <memory>

namespace kestro {

namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A part the URL lacks gives an error code and becomes an empty string here.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::string();
  std::string copy(text);
  curl_free(text);
  return copy;
}

}  // namespace

std::string UrlProblem(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return "cannot be parsed (out of memory)";
  // With no flags a scheme is required, not guessed, so a bare host name is a problem.
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return std::string("is not a URL (") + curl_url_strerror(code) + ")";
  const std::string scheme = Part(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return "has the scheme \"" + scheme + "\", not http or https";
  if (Part(parsed.get(), CURLUPART_HOST).empty()) return "names no host";
  return std::string();
}

std::string UrlProblemLine(const std::string& where, const std::string& key, const std::string& url) {
  const std::string problem = UrlProblem(url);
  return problem.empty() ? problem : where + ": " + key + " \"" + url + "\" " + problem;
}

bool IsCleartextUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  // False also covers text that does not parse, so it does not mean https.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  return Part(parsed.get(), CURLUPART_SCHEME) == "http";
}

std::string EndpointForLog(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = text.find("://");
  const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t path = text.find('/', host);
  // Searching backwards from the path skips any @ inside it: u:p@h/a@b?k=1 loses its query, then
  // everything through the @ at index 3, leaving h/a@b.
  const std::size_t at = text.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= host) text.erase(host, at + 1 - host);
  return text;
}

}  // namespace kestro
