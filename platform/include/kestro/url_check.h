// Whether a text is a URL the gateway's HTTP transfers can use: parsed by libcurl's own URL parser,
// scheme http or https, a host. For configuration checks and the daemons' starts, which refuse
// such a URL alike; no name is resolved, nothing connects.
#pragma once

#include <string>

namespace kestro {

// Empty when the URL is usable, otherwise what is wrong with it.
std::string UrlProblem(const std::string& url);
// Empty when the URL is usable, otherwise the line that reports it:
// <where>: <key> "<url>" <what is wrong>.
std::string UrlProblemLine(const std::string& where, const std::string& key, const std::string& url);

// The URL as a log line may show it: without user and password ("user:pw@") and without the
// query and fragment, which may carry a key ("?api_key=..."); scheme, host, port and path stay.
std::string EndpointForLog(const std::string& url);

// Whether a request to the URL travels unencrypted (scheme http, in any case).
bool IsCleartextUrl(const std::string& url);

}  // namespace kestro
