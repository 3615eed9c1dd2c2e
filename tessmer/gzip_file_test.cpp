// The deflate streams kept from file to file: every file is the gzip stream of its own content,
// byte for byte what a fresh stream makes of it, and files one after another share one stream.
#include "tessmer/gzip_file.h"

#include "testsupport/gunzip.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string Compressed(const std::string& root, const std::string& name, const std::string& content) {
  testsupport::WriteFile(root + "/" + name, content);
  EXPECT_TRUE(gzip::CompressFile(root + "/" + name, root + "/" + name + ".gz"));
  return testsupport::ReadFile(root + "/" + name + ".gz");
}

TEST(GzipFile, AReusedStreamGivesWhatAFreshOneGives) {
  const std::string root = testsupport::MakeTempDir("gzip");
  // Larger than one read and one output chunk, and hard to compress, so the stream ends in the
  // middle of its state; then a small text and the empty file.
  std::string large;
  unsigned state = 1;
  while (large.size() < 300 * 1024) {
    state = state * 1103515245u + 12345u;
    large += std::to_string(state >> 7) + ',' + std::to_string(state % 977) + ",1,1700000000\n";
  }
  const std::string small = "5,23.5,1,900\n";

  gzip::ReleaseStreams();
  const std::string fresh_small = Compressed(root, "fresh-small", small);
  gzip::ReleaseStreams();
  const std::string fresh_large = Compressed(root, "fresh-large", large);
  std::string on_another_thread;
  std::thread([&] { on_another_thread = Compressed(root, "a", large); }).join();
  const std::string reused[] = {on_another_thread, Compressed(root, "b", small),
                                Compressed(root, "c", ""), Compressed(root, "d", large),
                                Compressed(root, "e", small)};
  EXPECT_EQ(gzip::KeptStreams(), 1u);
  EXPECT_EQ(gzip::ReleaseStreams(), 1u);
  EXPECT_EQ(gzip::KeptStreams(), 0u);
  EXPECT_EQ(reused[0], fresh_large);
  EXPECT_EQ(reused[3], fresh_large);
  EXPECT_EQ(reused[1], fresh_small);
  EXPECT_EQ(reused[4], fresh_small);
  std::string empty = "x";
  ASSERT_TRUE(testsupport::Gunzip(reused[2], &empty));
  EXPECT_EQ(empty, "x");
  std::string out;
  ASSERT_TRUE(testsupport::Gunzip(reused[3], &out));
  EXPECT_EQ(out, large);
  std::filesystem::remove_all(root);
}

}  // namespace
