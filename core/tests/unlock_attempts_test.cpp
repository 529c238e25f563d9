#include "services/attempts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs_util.h"
#include "support/scratch_dir.h"

using namespace trevla;
using trevla::test::ScratchDir;

namespace {
constexpr int64_t kT = 1'700'000'000'000;  // an arbitrary "now"
}

TEST(UnlockAttempts, WaitTableClampAndFloor) {
  struct Case {
    const char* content;  // nullptr: no file
    int64_t now;
    int64_t wait;
  };
  const std::vector<Case> cases = {
      {nullptr, kT, 0},
      {"5 1700000000000", kT, 0},           // five failures: the sixth try goes ahead
      {"6 1700000000000", kT, 5},           // just failed
      {"6 1700000000000", kT + 4000, 1},    // 1,000 ms left
      {"6 1700000000000", kT + 4001, 0},    // 999 ms left never blocks
      {"7 1700000000000", kT + 2500, 12},   // 12,500 ms left
      {"8 1700000000000", kT, 30},
      {"9 1700000000000", kT, 60},
      {"20 1700000000000", kT + 1, 59},
      {"4294967295 1700000000000", kT, 60},
      {"9 1700003600000", kT, 60},          // an hour in the future: one full wait, not 3,660 s
      {"9 9223372036854775807", kT, 60},    // no overflow on absurd times
      {"9 -9223372036854775808", kT, 0},
      {"7", kT, 0},                         // no time: the wait is long over
      {"+7 +1700000000000", kT, 15},        // a leading plus is allowed
      {"  7\t\n1700000000000 extra  ", kT, 15},
      {"7\xe2\x80\x83" "1700000000000", kT, 15},  // any Unicode blank separates
      {"abc 1700000000000", kT, 0},
      {"4294967296 1700000000000", kT, 0},  // above the count's range: no failures
      {"-7 1700000000000", kT, 0},
      {"6 -1000", 3000, 1},               // a time before 1970 counts like any other
      {"6 +-1000", 3000, 2},              // two signs are no time: it reads as 0
      {"7.0 1700000000000", kT, 0},
      {"", kT, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.content) write_file_atomic(dir / "unlock-attempts", c.content);
    EXPECT_EQ(unlock_wait_seconds(dir.path(), c.now), c.wait) << (c.content ? c.content : "<none>") << " at +"
                                                              << c.now - kT;
  }
}

TEST(UnlockAttempts, FailuresGrowTheWaitAndSurviveARestart) {
  ScratchDir dir;
  int64_t now = kT;
  const std::vector<int64_t> expected_after = {0, 0, 0, 0, 0, 5, 15, 30, 60, 60};
  for (size_t i = 0; i < expected_after.size(); ++i) {
    record_failed_unlock(dir.path(), now);
    // Nothing is kept in memory: every read comes from the file, as after a restart.
    UnlockAttempts a = read_unlock_attempts(dir.path());
    EXPECT_EQ(a.failures, i + 1);
    EXPECT_EQ(a.last_failure_ms, now);
    EXPECT_EQ(unlock_wait_seconds(dir.path(), now), expected_after[i]) << i + 1 << " failures";
    now += 100'000;  // every wait is over before the next try
  }
  EXPECT_EQ(read_whole_file(dir / "unlock-attempts"), "10 " + std::to_string(now - 100'000));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "unlock-attempts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  clear_unlock_attempts(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "unlock-attempts"));
  clear_unlock_attempts(dir.path());  // already gone: no error
  record_failed_unlock(dir.path(), now);
  EXPECT_EQ(read_unlock_attempts(dir.path()).failures, 1u);
}

TEST(UnlockAttempts, CountStopsAtItsLimitAndDamageRestartsIt) {
  ScratchDir dir;
  write_file_atomic(dir / "unlock-attempts", "4294967295 5");
  record_failed_unlock(dir.path(), kT);
  EXPECT_EQ(read_whole_file(dir / "unlock-attempts"), "4294967295 1700000000000");

  write_file_atomic(dir / "unlock-attempts", "garbage");
  record_failed_unlock(dir.path(), kT);
  EXPECT_EQ(read_whole_file(dir / "unlock-attempts"), "1 1700000000000");
}
