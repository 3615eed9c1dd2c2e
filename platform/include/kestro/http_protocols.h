// The schemes every HTTP transfer of the gateway may use: http and https, for the request and
// for any redirect. A handle limited so refuses file://, ftp://, dict:// and every other scheme
// libcurl was built with, whatever URL it is given. And the certificates a TLS peer is verified
// against: the system's trusted certificates, found by subject hash in the hashed folder
// (kTrustedCertificateFolder) as a chain needs them, never the whole bundle file parsed per
// connection, whose parsed copy kept most of a megabyte resident after the connection ended.
//
// Called by the code that sets up a libcurl handle, on the thread that owns it.
#pragma once

#include <curl/curl.h>

namespace kestro {

// Limits the handle's protocols and redirect protocols to http and https; CURLE_OK when both
// settings took.
CURLcode LimitToHttp(CURL* handle);

// The folder of the system's trusted certificates, each linked by its subject hash
// ("<hash>.0"), as update-ca-certificates keeps it beside the bundle.
inline constexpr const char* kTrustedCertificateFolder = "/etc/ssl/certs";

// Verifies TLS peers against the certificates of kTrustedCertificateFolder alone (no bundle
// file); CURLE_OK when the settings took. Peer and host name verification stay as they are set.
CURLcode TrustSystemCertificateFolder(CURL* handle);

}  // namespace kestro
