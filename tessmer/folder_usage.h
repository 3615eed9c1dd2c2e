// The archives waiting in a cache folder, counted for the status: the names of one archive type
// (ParseArchiveFileName) and the bytes they hold. Other files are not counted.
//
// A free function without state; called on the main thread, while the uploader thread may
// delete files from the same folder (a file gone between listing and stat is not counted).
#pragma once

#include "tessmer/archive_names.h"

#include <string>

namespace tessmer {

struct FolderUsage {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
};

// Zero for a folder that cannot be read.
FolderUsage MeasureFolder(const std::string& folder, ArchiveFileName::Type type);

}  // namespace tessmer
