#include "tessmer/folder_listing.h"

#include <cerrno>

namespace tessmer {

int ReadEntries(DIR* dir, const std::function<void(const char* name)>& visit) {
  for (;;) {
    // readdir leaves errno alone at the end of the stream; only a failure sets it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    visit(entry->d_name);
  }
}

}  // namespace tessmer
