/*
 * Sums up a folder in one pass: a listed name is parsed first, and only one of the wanted type
 * costs a stat.
 */
#include "tessmer/folder_usage.h"

#include "tessmer/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

namespace tessmer {

FolderUsage MeasureFolder(const std::string& folder, ArchiveFileName::Type type) {
  FolderUsage usage;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return usage;
  std::string path = folder + "/";
  const std::size_t base = path.size();
  ReadEntries(dir, [&](const char* name) {
    ArchiveFileName parsed;
    if (ParseArchiveFileName(name, &parsed) != NameMatch::kMatch || parsed.type != type) return;
    // Cut back to "folder/", so the next name replaces the previous one in the same buffer.
    path.resize(base);
    path += name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return;
    ++usage.files;
    usage.bytes += static_cast<unsigned long long>(info.st_size);
  });
  closedir(dir);
  return usage;
}

}  // namespace tessmer
