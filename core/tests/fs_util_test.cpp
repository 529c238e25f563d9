/*
 * Checks the file helpers on real files, each test in a scratch folder of its own: atomic writing,
 * reading whole files and removing them. A write goes through a neighbour with `.tmp` added to its
 * name, so the tests look there for leftovers after a success and after a failure. Failures are
 * compared as text, the kind first and then the message.
 */
#include "fs_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/expect_api_error.h"
#include "support/scratch_dir.h"

using namespace trevla;
using trevla::test::api_failure;
using trevla::test::ScratchDir;

namespace {
// Gives 0 when stat fails, so a missing file cannot pass for one with mode 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
}  // namespace

TEST(FsUtil, AtomicWriteIsPrivateAndReplacesWhole) {
  ScratchDir dir;
  const auto f = dir / "file";
  write_file_atomic(f, "first, longer content");
  write_file_atomic(f, "second");
  EXPECT_EQ(read_whole_file(f), "second");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "file.tmp"));

  // A leftover temporary file with a loose mode is not reused as it is.
  write_file_atomic(dir / "stale.tmp", "old");
  ::chmod((dir / "stale.tmp").c_str(), 0666);
  write_file_atomic(dir / "stale", "new");
  EXPECT_EQ(mode_of(dir / "stale"), 0600u);
  EXPECT_EQ(read_whole_file(dir / "stale"), "new");

  // The target is a folder: the rename fails, nothing is left behind.
  std::filesystem::create_directories(dir / "taken" / "x");
  EXPECT_EQ(api_failure([&] { write_file_atomic(dir / "taken", "x"); }).substr(0, 4), "io: ");
  EXPECT_FALSE(std::filesystem::exists(dir / "taken.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
}

TEST(FsUtil, MissingFiles) {
  ScratchDir dir;
  write_file_atomic(dir / "plain", "x");
  EXPECT_EQ(api_failure([&] { read_whole_file(dir / "missing"); }),
            "io: io error: No such file or directory (os error 2)");
  EXPECT_EQ(try_read_whole_file(dir / "missing"), std::nullopt);
  // Removing a file that is not there is no error.
  remove_file(dir / "missing");
  remove_file(dir / "plain");
  EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
}
