#include "support/sqlite_clock.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

#include "helpers.h"

namespace trevla::testing {
namespace {

// SQLite counts time in milliseconds since the Julian epoch; this is 1970-01-01 on that scale.
constexpr sqlite3_int64 kUnixEpochJulianMs = 210'866'760'000'000;

sqlite3_vfs g_vfs{};

int current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  *out = kUnixEpochJulianMs + now_millis();
  return SQLITE_OK;
}

int current_time(sqlite3_vfs*, double* out) {
  *out = static_cast<double>(kUnixEpochJulianMs + now_millis()) / 86'400'000.0;
  return SQLITE_OK;
}

}  // namespace

void route_sqlite_clock_through_test_clock() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* platform = sqlite3_vfs_find(nullptr);
    if (platform == nullptr) throw std::runtime_error("SQLite has no default file system");
    // The platform's own file system in every other respect (same methods, same app data).
    g_vfs = *platform;
    g_vfs.zName = "trevla-test-clock";
    g_vfs.pNext = nullptr;
    g_vfs.xCurrentTime = current_time;
    if (g_vfs.iVersion >= 2) g_vfs.xCurrentTimeInt64 = current_time_int64;
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) throw std::runtime_error("cannot register the test clock");
  });
}

}  // namespace trevla::testing
