// The modes of what the archive code creates: the history is readable by its owner and group only.
#include "tessmer/durable_file.h"
#include "tessmer/gzip_file.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
