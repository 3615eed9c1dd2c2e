#include "tessmer/upload_policy.h"

namespace tessmer {

namespace {

struct NotAboutFile {
  long status;
  const char* cause;
};

// These answers say nothing about the archive: sending it again once the cause is mended
// succeeds, so dropping it would lose data to a misconfiguration.
constexpr NotAboutFile kNotAboutFile[] = {
    {401, "the credentials were refused (api_key?)"},
    {403, "access is forbidden to this device or key (api_key?)"},
    {404, "no such endpoint (URL path?)"},
    {405, "the endpoint does not take POST (URL?)"},
    {407, "a proxy asks for credentials"},
    {408, "the server gave up waiting for the request"},
    {410, "the endpoint is gone (URL?)"},
    {413, "the request is larger than the server or a proxy takes (body size limit?)"},
    {421, "the server does not serve this host name (URL?)"},
    {429, "too many requests: the server limits the rate"},
};

}  // namespace

StatusClass ClassOfStatus(long status) {
  if (status >= 200 && status <= 299) return StatusClass::kSuccess;
  if (status < 400 || status > 499) return StatusClass::kFailed;
  return *UsualCause(status) != '\0' ? StatusClass::kNotAboutFile : StatusClass::kRefused;
}

const char* UsualCause(long status) {
  for (const NotAboutFile& entry : kNotAboutFile)
    if (entry.status == status) return entry.cause;
  return "";
}

}  // namespace tessmer
