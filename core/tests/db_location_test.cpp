/*
 * Checks how the journal's folder, database and key paths are resolved, and that one process at a
 * time can hold the journal lock. The path tests change APPDATA, XDG_DATA_HOME and HOME, which
 * belong to the whole process, so a TempAppEnv has to outlive those changes. The lock tests need
 * real processes: spawn forks a child, try_lock turns the outcome into an exit code, and wait_for
 * brings that code back to the parent. Pipes fix the order, so a second process tries while the
 * first is known to hold the lock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "api_error.h"
#include "db/journal_lock.h"
#include "db/location.h"
#include "support/temp_app_env.h"

namespace fs = std::filesystem;
using trevla::ApiError;
using trevla::testing::TempAppEnv;

namespace {

// A null value removes the variable, while "" leaves it set but empty. The case table needs both,
// because each has to fall through to the next base.
void set_or_unset(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// The mask drops the file type bits of st_mode, so a folder made with 0700 compares equal to 0700
// and not to 040700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace

TEST(AppDataDir, FollowsAppdataThenXdgThenHome) {
  TempAppEnv env;  // puts the variables back afterwards
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: refused
    const char* reason;
  };
  // Rows differ in which base is usable. With "relative/appdata" and "/x/data", the first is
  // skipped for not being absolute and XDG_DATA_HOME wins; with "x/data" as well, the choice falls
  // to HOME plus .local/share.
  const Case cases[] = {
      {"/a/roaming", "/x/data", "/h", "/a/roaming/com.trevla.desktop", nullptr},
      {nullptr, "/x/data", "/h", "/x/data/com.trevla.desktop", nullptr},
      {"", "/x/data", "/h", "/x/data/com.trevla.desktop", nullptr},
      {"relative/appdata", "/x/data", "/h", "/x/data/com.trevla.desktop", nullptr},
      {nullptr, "", "/h", "/h/.local/share/com.trevla.desktop", nullptr},
      {nullptr, "x/data", "/h", "/h/.local/share/com.trevla.desktop", nullptr},
      {nullptr, nullptr, nullptr, nullptr, "cannot resolve app data dir: HOME is not set"},
      {"", "", "", nullptr, "cannot resolve app data dir: HOME is not set"},
      {"/a/roaming", nullptr, nullptr, "/a/roaming/com.trevla.desktop", nullptr},
  };
  for (const auto& c : cases) {
    set_or_unset("APPDATA", c.appdata);
    set_or_unset("XDG_DATA_HOME", c.xdg);
    set_or_unset("HOME", c.home);
    if (c.expected) {
      EXPECT_EQ(trevla::app_data_dir(), fs::path(c.expected));
      EXPECT_EQ(trevla::database_path(), fs::path(c.expected) / "trevla.db");
      EXPECT_EQ(trevla::key_path_for(trevla::database_path()), fs::path(c.expected) / "trevla.key");
    } else {
      try {
        trevla::database_path();
        ADD_FAILURE() << "resolved without a base";
      } catch (const ApiError& e) {
        EXPECT_EQ(e.kind(), ApiError::Kind::validation);
        EXPECT_EQ(e.detail(), c.reason);
      }
    }
  }
  EXPECT_FALSE(fs::exists("/a/roaming"));  // resolving creates nothing
}

TEST(AppDataDir, CreatedFoldersArePrivateAndExistingOnesKeepTheirMode) {
  TempAppEnv env;
  ::unsetenv("APPDATA");
  fs::path shared = env.home() / ".local";
  fs::create_directories(shared);
  // Set explicitly, since the mode create_directories gives depends on the umask. 0755 differs
  // from the 0700 of new folders, so a changed mode would show.
  fs::permissions(shared, fs::perms(0755));

  fs::path dir = trevla::ensure_app_data_dir();
  EXPECT_EQ(dir, env.home() / ".local" / "share" / "com.trevla.desktop");
  // Both share and the folder below it were missing, so the two must come out private, not just
  // the last one.
  EXPECT_EQ(mode_of(env.home() / ".local" / "share"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_EQ(trevla::ensure_app_data_dir(), dir);  // again: nothing to do

  // A file where a folder should be is an io error, not a silent success.
  ::setenv("APPDATA", (env.root() / "plain-file").c_str(), 1);
  { std::FILE* f = std::fopen((env.root() / "plain-file").c_str(), "w"); std::fclose(f); }
  try {
    trevla::ensure_app_data_dir();
    FAIL() << "made a folder under a file";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::io);
  }
}

namespace {

// Runs `fn` in a child process and gives back its exit status (or -1).
template <typename F>
pid_t spawn(F fn) {
  pid_t pid = ::fork();
  // _exit ends the child without running destructors, so its copy of the parent's TempAppEnv does
  // not clean up folders the parent still uses.
  if (pid == 0) ::_exit(fn());
  return pid;
}
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit codes of a child that tries to take the lock.
enum { kTook = 0, kRefused = 3, kOtherError = 4 };
// Exceptions cannot cross a process boundary, so the outcome becomes a number. The message is
// compared along with the kind, so another validation error counts as kOtherError and not as a
// refusal.
int try_lock(const fs::path& dir) {
  try {
    trevla::ensure_journal_lock(dir);
    return kTook;
  } catch (const ApiError& e) {
    bool expected = e.kind() == ApiError::Kind::validation &&
                    e.message() == "validation error: the journal is open in another Trevla window";
    return expected ? kRefused : kOtherError;
  }
}

}  // namespace

TEST(JournalLock, SecondProcessIsRefusedUntilTheFirstHasEnded) {
  TempAppEnv env;
  fs::path dir = env.appdata() / "com.trevla.desktop";  // not there yet: the lock makes it
  // The child writes to ready once it has tried the lock, and the parent writes to release when
  // the child may end.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);

  pid_t first = spawn([&] {
    int rc = try_lock(dir);
    trevla::ensure_journal_lock(dir);  // taking it again in the same process is a no-op
    char c = static_cast<char>(rc);
    if (::write(ready[1], &c, 1) != 1) return 9;
    (void)!::read(release[0], &c, 1);  // hold it until told
    return rc;
  });
  // 99 is none of the exit codes, so a value that was not read cannot pass for kTook.
  char first_rc = 99;
  ASSERT_EQ(::read(ready[0], &first_rc, 1), 1);
  ASSERT_EQ(first_rc, kTook);
  EXPECT_EQ(mode_of(dir), 0700u);

  // The first child is still blocked on the release pipe here, so its lock is in force.
  EXPECT_EQ(wait_for(spawn([&] { return try_lock(dir); })), kRefused);

  char c = 0;
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  EXPECT_EQ(wait_for(first), kTook);
  // Nothing unlocks explicitly: the end of the first process is what frees the lock for this third
  // one.
  EXPECT_EQ(wait_for(spawn([&] { return try_lock(dir); })), kTook);
}

TEST(JournalLock, DescriptorIsCloseOnExecAndKeptByTheProcess) {
  TempAppEnv env;
  fs::path dir = env.app_dir();
  EXPECT_FALSE(trevla::holds_journal_lock(dir));
  trevla::ensure_journal_lock(dir);
  EXPECT_TRUE(trevla::holds_journal_lock(dir));
  // Find the descriptor this process holds on the lock file and check its flags.
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    // Entries whose link cannot be read are passed over; the rest are matched by the full path of
    // the lock file.
    if (ec || target != dir / "trevla.lock") continue;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    found = true;
  }
  EXPECT_TRUE(found);
  // A forked child is another process: it does not inherit the right to write.
  EXPECT_EQ(wait_for(spawn([&] { return trevla::holds_journal_lock(dir) ? 1 : try_lock(dir); })), kRefused);
}
