// The folder listings against a real folder, with readdir failing on demand (this program's own
// readdir comes first at link time and passes the calls on until told to fail).
#include "tessmer/folder_listing.h"
#include "tessmer/upload_worker.h"

#include "testsupport/process.h"
#include "testsupport/stderr_capture.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int readdir_calls_before_failure = -1;  // -1: never fail

}  // namespace

// With 64-bit file offsets, <dirent.h> names readdir64 here on a 32-bit target; readdir64 is the
// same function with the same entry layout on a 64-bit one.
extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent* (*)(DIR*);
  static const Readdir next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir64"));
  if (readdir_calls_before_failure == 0) {
    readdir_calls_before_failure = -1;
    errno = EOVERFLOW;
    return nullptr;
  }
  if (readdir_calls_before_failure > 0) --readdir_calls_before_failure;
  return next(dir);
}

namespace {

class FolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    kestro::log::Init(7, -1, "test", kestro::log::Syslog::GetLocalFacility(0));
    folder_ = testsupport::MakeTempDir("listing");
    for (int i = 0; i < 300; ++i) std::ofstream(folder_ + "/tag-log-" + std::to_string(i));
  }
  void TearDown() override {
    readdir_calls_before_failure = -1;
    std::filesystem::remove_all(folder_);
  }

  std::vector<std::string> Read(int* error) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder_.c_str());
    EXPECT_NE(dir, nullptr);
    *error = tessmer::ReadEntries(dir, [&](const char* name) { names.emplace_back(name); });
    ::closedir(dir);
    return names;
  }

  std::string folder_;
};

TEST_F(FolderListing, ReadsEveryEntryWhateverErrnoHeldBefore) {
  errno = EIO;
  int error = -1;
  EXPECT_EQ(Read(&error).size(), 302u);
  EXPECT_EQ(error, 0);
}

TEST_F(FolderListing, AFailingReaddirEndsTheListingWithItsError) {
  readdir_calls_before_failure = 5;
  int error = 0;
  EXPECT_EQ(Read(&error).size(), 5u);
  EXPECT_EQ(error, EOVERFLOW);
}

TEST_F(FolderListing, TheUploadersLogAListingCutShort) {
  std::vector<std::string> names;
  std::string log;
  {
    testsupport::StderrCapture capture;
    errno = EIO;
    names = tessmer::FileList(folder_);
    EXPECT_EQ(names.size(), 302u);
    EXPECT_EQ(capture.Text(), "");

    readdir_calls_before_failure = 100;
    names = tessmer::FileList(folder_);
    log = capture.Text();
  }
  EXPECT_EQ(names.size(), 100u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(log.find("[ERR] TESSMER: Failed to list directory: " + folder_ +
                     " (Value too large for defined data type), 100 entries read"),
            std::string::npos)
      << log;
}

}  // namespace
