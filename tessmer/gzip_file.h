// In-process gzip compression (RFC 1952, deflate at level 9) of one file into another, as the
// archives of the tag container need it. The target is synced before it is closed, so a
// complete target is also a durable one; a failed compression leaves no target behind.
//
// Safe from any thread. A deflate stream and its buffers (about 400 KiB) are kept after a file
// for the next one, on any thread, reset for every file: as many as files were compressed at
// once, until ReleaseStreams.
#pragma once

#include "tessmer/durable_file.h"

#include <cstddef>
#include <string>

namespace gzip {

durable::Result CompressFile(const std::string& source, const std::string& target);

// Frees the streams kept for later files (one in use stays with its file); how many.
std::size_t ReleaseStreams();
// The streams kept now.
std::size_t KeptStreams();

}  // namespace gzip
