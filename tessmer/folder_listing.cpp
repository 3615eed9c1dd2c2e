/*
 * Reads a directory stream to its end and builds a sorted list of names from it; a failed open
 * gives an empty list, a failed read the names gathered so far, and both are logged.
 */
#include "tessmer/folder_listing.h"

#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessmer {

int ReadEntries(DIR* dir, const std::function<void(const char* name)>& visit) {
  for (;;) {
    // readdir leaves errno alone at the end of the stream; only a failure sets it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    // The next readdir may overwrite d_name, so a visitor that keeps the name has to copy it, as
    // FileList does.
    visit(entry->d_name);
  }
}

std::vector<std::string> FileList(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    KLOG(3, kTessmerPrefix) << "Failed to open directory: " << folder;
    return names;
  }
  const int error = ReadEntries(dir, [&names](const char* name) { names.emplace_back(name); });
  ::closedir(dir);
  if (error != 0) {
    KLOG(3, kTessmerPrefix) << "Failed to list directory: " << folder << " ("
                            << std::strerror(error) << "), " << names.size() << " entries read";
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessmer
