// The modes of what the archive code creates (the history is readable by its owner and group
// only), and moves of several files into a folder from the same and from another file system.
#include "tessmer/durable_file.h"
#include "tessmer/gzip_file.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DurableFile, FoldersAre0750AndFiles0640WhateverTheUmask) {
  const mode_t old_umask = ::umask(0);
  const std::string root = testsupport::MakeTempDir("modes");
  const std::string folder = root + "/cache/tags";
  ASSERT_TRUE(durable::MakeDirectories(folder));
  EXPECT_EQ(ModeOf(root + "/cache"), 0750u);
  EXPECT_EQ(ModeOf(folder), 0750u);

  ASSERT_TRUE(durable::WriteFile(root + "/written", "abc", 3));
  EXPECT_EQ(ModeOf(root + "/written"), 0640u);

  testsupport::WriteFile(root + "/source", "x");
  ASSERT_TRUE(gzip::CompressFile(root + "/source", root + "/source.gz"));
  EXPECT_EQ(ModeOf(root + "/source.gz"), 0640u);

  // A move across file systems copies: the copy gets the mode too.
  const std::string other = "/dev/shm/durable-modes-" + std::to_string(::getpid());
  testsupport::WriteFile(other, "y");
  ::chmod(other.c_str(), 0666);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(other.c_str(), &a), 0);
  ASSERT_EQ(::stat(folder.c_str(), &b), 0);
  ASSERT_TRUE(durable::MoveFile(other, folder, "copied"));
  if (a.st_dev != b.st_dev) {
    EXPECT_EQ(ModeOf(folder + "/copied"), 0640u);
  }
  ::umask(old_umask);
  std::filesystem::remove_all(root);
}

// Sources in one folder, moved by one call: the second name is taken in the folder, the third
// source is missing. From another file system (a tmpfs) each file is copied, from the same one
// renamed; either way the taken name gets another one, the missing source fails alone, and
// neither a source nor a temporary file stays behind.
TEST(DurableFile, MoveFilesFromTheSameAndFromAnotherFileSystem) {
  const std::string root = testsupport::MakeTempDir("move-files");
  struct Case {
    const char* what;
    std::string sources;
  };
  const Case cases[] = {
      {"same file system", root + "/run"},
      {"another file system", "/dev/shm/durable-move-" + std::to_string(::getpid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root + "/folder-" + std::to_string(&c - cases);
    ASSERT_TRUE(durable::MakeDirectories(folder));
    ASSERT_TRUE(durable::MakeDirectories(c.sources));
    testsupport::WriteFile(folder + "/b", "taken");
    std::vector<std::string> sources;
    for (const char* name : {"a", "b", "c", "d"}) {
      sources.push_back(c.sources + "/" + name);
      if (std::string(name) != "c") testsupport::WriteFile(sources.back(), std::string("data ") + name);
    }
    std::vector<std::string> names = {"a", "b", "c", "d"};
    const std::vector<durable::Result> results = durable::MoveFiles(
        sources, folder, &names, [](const std::string& name) { return name + "2"; });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0]) << results[0].Describe();
    EXPECT_TRUE(results[1]) << results[1].Describe();
    EXPECT_EQ(results[2].error, ENOENT);
    EXPECT_STREQ(results[2].step, "open");
    EXPECT_TRUE(results[3]) << results[3].Describe();
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b2", "c", "d"}));
    EXPECT_EQ(testsupport::ReadFile(folder + "/a"), "data a");
    EXPECT_EQ(testsupport::ReadFile(folder + "/b"), "taken");
    EXPECT_EQ(testsupport::ReadFile(folder + "/b2"), "data b");
    EXPECT_EQ(testsupport::ReadFile(folder + "/d"), "data d");
    std::vector<std::string> left;
    for (const auto& dir : {folder, c.sources})
      for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path());
    EXPECT_EQ(left.size(), 4u) << "sources or temporary files left";
    std::filesystem::remove_all(c.sources);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
