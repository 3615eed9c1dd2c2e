// Listing a folder: its sorted names (FileList, for the uploaders and the run directory), and
// reading a directory stream to its end, telling its end from a readdir that failed.
#pragma once

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

namespace tessmer {

// Calls visit(name) for each entry of dir in the order readdir returns them. Returns 0 when the
// stream ended, or the errno of the readdir that failed (EOVERFLOW, EIO, ...), after the entries
// read until then.
int ReadEntries(DIR* dir, const std::function<void(const char* name)>& visit);

// The sorted entry names of a folder ("." and ".." included), byte-wise ascending, so that
// archive names with time stamps of equal length come oldest first. Logs and returns an empty
// list when the folder cannot be opened; a listing cut short by a failing readdir is logged
// ("Failed to list directory: ") and its entries until then returned.
std::vector<std::string> FileList(const std::string& folder);

}  // namespace tessmer
