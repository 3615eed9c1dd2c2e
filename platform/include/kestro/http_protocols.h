// The schemes every HTTP transfer of the gateway may use: http and https, for the request and
// for any redirect. A handle limited so refuses file://, ftp://, dict:// and every other scheme
// libcurl was built with, whatever URL it is given.
//
// Called by the code that sets up a libcurl handle, on the thread that owns it.
#pragma once

#include <curl/curl.h>

namespace kestro {

// Limits the handle's protocols and redirect protocols to http and https; CURLE_OK when both
// settings took.
CURLcode LimitToHttp(CURL* handle);

}  // namespace kestro
