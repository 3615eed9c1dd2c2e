// Reading a directory stream to its end, telling its end from a readdir that failed.
#pragma once

#include <dirent.h>

#include <functional>

namespace tessmer {

// Calls visit(name) for each entry of dir in the order readdir returns them. Returns 0 when the
// stream ended, or the errno of the readdir that failed (EOVERFLOW, EIO, ...), after the entries
// read until then.
int ReadEntries(DIR* dir, const std::function<void(const char* name)>& visit);

}  // namespace tessmer
