/*
 * Sets on a caller's libcurl handle which protocols it may use, also after a redirect, and where
 * it finds trusted certificates, returning the first error.
 */
#include <kestro/http_protocols.h>

namespace kestro {

CURLcode LimitToHttp(CURL* handle) {
  // The text forms came with libcurl 7.85, which deprecated the bit masks.
#if LIBCURL_VERSION_NUM >= 0x075500
  CURLcode code = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  const long http = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_PROTOCOLS, http);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, http);
#endif
  return code;
}

CURLcode TrustSystemCertificateFolder(CURL* handle) {
  // A null CAINFO switches off libcurl's default bundle file, which would otherwise be consulted
  // besides the folder.
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_CAPATH, kTrustedCertificateFolder);
  return code;
}

}  // namespace kestro
