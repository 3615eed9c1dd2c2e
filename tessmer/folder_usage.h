// The archives waiting in a cache folder, counted for the status: the names of one archive type
// (ParseArchiveFileName) and the bytes they hold. Other files are not counted. ForEachArchive is
// the walk over them, also for the folder bound.
//
// A free function without state; called on the main thread, while the uploader thread may
// delete files from the same folder (a file gone between listing and stat is not counted).
#pragma once

#include "tessmer/archive_names.h"

#include <sys/stat.h>

#include <functional>
#include <string>

namespace tessmer {

struct FolderUsage {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
};

// The space a file takes on its medium: its allocated blocks, as du counts them. On a tmpfs that
// is a whole page for a file of a few bytes; the folder bound and the run directory's bound count
// this, not the file's size.
inline unsigned long long SpaceTaken(const struct stat& info) {
  return static_cast<unsigned long long>(info.st_blocks) * 512ULL;
}

// Calls visit(name, info) for each archive of the type in the folder; a file gone before its stat
// is skipped. Nothing for a folder that cannot be read.
void ForEachArchive(const std::string& folder, ArchiveFileName::Type type,
                    const std::function<void(const char* name, const struct stat& info)>& visit);

// Zero for a folder that cannot be read.
FolderUsage MeasureFolder(const std::string& folder, ArchiveFileName::Type type);

}  // namespace tessmer
