// Whether a text is a URL the gateway's HTTP transfers can use: parsed by libcurl's own URL parser,
// scheme http or https, a host. For configuration checks; no name is resolved, nothing connects.
#pragma once

#include <string>

namespace kestro {

// Empty when the URL is usable, otherwise what is wrong with it.
std::string UrlProblem(const std::string& url);

// Whether a request to the URL travels unencrypted (scheme http, in any case).
bool IsCleartextUrl(const std::string& url);

}  // namespace kestro
