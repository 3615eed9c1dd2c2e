// In-process gzip compression (RFC 1952, deflate at level 9) of one file into another, as the
// archives of the tag container need it. The target is synced before it is closed, so a
// complete target is also a durable one; a failed compression leaves no target behind.
//
// Safe from any thread: each thread keeps a deflate stream and its buffers of its own (about
// 400 KiB, from its first file on), reset for every file.
#pragma once

#include "tessmer/durable_file.h"

#include <string>

namespace gzip {

durable::Result CompressFile(const std::string& source, const std::string& target);

}  // namespace gzip
