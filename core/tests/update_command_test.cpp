// check_for_update through the dispatcher: the journal check, the stored permission read from
// an encrypted journal on disk, and the connection's lock left free while the request waits.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "dispatcher.h"
#include "support/fake_https.h"
#include "support/recording_platform.h"

namespace trevla {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttps;
using testing::FakeRoute;
using testing::ScopedSeam;

// A failed ASSERT leaves this helper only; the calling test carries on with the failure recorded.
// The message pointer stays null when SQLite gives no text, hence the fallback.
void exec(sqlite3* h, const char* sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

// The fake site is shared by the whole suite, while the folder, state and platform are new for
// each test. Tests open a journal into state_, call the dispatcher, then compare its reply with
// the requests the site recorded.
class UpdateCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new FakeHttps(FakeHttps::Options{.hosts = {"trevla.app"}}); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  void SetUp() override {
    char templ[] = "/tmp/trevla-update-cmd-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    fs::create_directories(root_ / "appdata");
    fs::create_directories(root_ / "home");
    // The environment belongs to the whole process, so each test has to point these at its own
    // folder before any command runs.
    setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    // Routes and recorded requests would otherwise carry over from the previous test and upset the
    // request counts.
    site_->set_routes({FakeRoute::json("/version.json", R"({"version":"1.0.7"})")});
    site_->clear_requests();
  }
  void TearDown() override {
    // The state lets go of its journal before the folder under it is deleted. The error_code
    // overload keeps a failed cleanup from throwing.
    state_.close();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // An encrypted journal with a settings table (or without one), installed as the open journal.
  DbHandle open_journal(bool with_settings_table) {
    sqlite3* h = nullptr;
    // With NOMUTEX, SQLite does not serialize use of this connection, so threads must take the Db
    // lock before touching it.
    EXPECT_EQ(sqlite3_open_v2((root_ / "appdata" / "trevla.db").c_str(), &h,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
              SQLITE_OK);
    // The key has to be set before any statement that reads or writes the database.
    exec(h, "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\";");
    if (with_settings_table) exec(h, "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    auto db = std::make_shared<Db>(h);
    // The state and the caller share one Db, so a test can change the settings that the next
    // command reads.
    state_.open(OpenJournal{std::nullopt, db});
    return db;
  }
  void set_update_check(const DbHandle& db, const std::string& value) {
    // The guard lasts until this function returns, so the lock is free again before the test calls
    // the dispatcher.
    auto g = db->lock();
    sqlite3_stmt* st = nullptr;
    // The key column is the primary key, so a repeated call replaces the row instead of adding a
    // second one.
    ASSERT_EQ(sqlite3_prepare_v2(g.handle(), "INSERT OR REPLACE INTO app_settings(key, value) VALUES('update_check', ?)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  static FakeHttps* site_;
  // Built with each fixture, after SetUpTestSuite has created the site and before
  // TearDownTestSuite deletes it, so the pointer is valid for the seam's whole life.
  ScopedSeam seam_{site_->seam()};
  fs::path root_;
  AppState state_;
  testing::RecordingPlatform platform_;
};
FakeHttps* UpdateCommandTest::site_ = nullptr;

TEST_F(UpdateCommandTest, LockedStoreIsRefusedWithoutARequest) {
  Dispatcher d(state_, platform_);
  const Reply r = d.call("check_for_update", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(), R"({"args":[],"kind":"bad_password","message":"database is locked or the password is wrong"})");
  EXPECT_TRUE(site_->requests().empty());
}

TEST_F(UpdateCommandTest, AnswersFromTheStoredPermission) {
  {
    // No settings table at all: the failed query reads as no value.
    open_journal(false);
    Dispatcher d(state_, platform_);
    const Reply r = d.call("check_for_update", nlohmann::json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    // Closing and deleting the journal makes the next open_journal start from an empty file.
    state_.close();
    fs::remove(root_ / "appdata" / "trevla.db");
  }
  auto db = open_journal(true);
  Dispatcher d(state_, platform_);
  EXPECT_EQ(d.call("check_for_update", nlohmann::json::object()).value, nullptr);  // no row
  // Just the exact text "1" grants permission; a trailing blank or a word does not. Refusal is a
  // successful null reply, not an error.
  for (const char* refused : {"0", "1 ", "true"}) {
    SCOPED_TRACE(refused);
    set_update_check(db, refused);
    const Reply r = d.call("check_for_update", nlohmann::json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
  }
  // Covers the missing table, the missing row and the three refused values together, so the final
  // count of 2 comes from the two permitted calls alone.
  EXPECT_TRUE(site_->requests().empty());

  set_update_check(db, "1");
  Reply r = d.call("check_for_update", nlohmann::json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "1.0.7");

  site_->set_routes({FakeRoute::json("/version.json", "{}", 503)});
  r = d.call("check_for_update", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.at("kind"), "network");
  EXPECT_EQ(r.value.at("message"),
            "network error: HTTP status server error (503 Service Unavailable) for url (https://trevla.app/version.json)");
  EXPECT_EQ(site_->requests().size(), 2u);
}

TEST_F(UpdateCommandTest, ConnectionIsFreeWhileTheRequestWaits) {
  auto db = open_journal(true);
  set_update_check(db, "1");
  FakeRoute slow = FakeRoute::json("/version.json", R"({"version":"2.0"})");
  // The 4,000 ms delay leaves a wide margin over the 2,000 ms allowed for taking the lock below.
  slow.delay_ms = 4000;
  site_->set_routes({slow});

  Dispatcher d(state_, platform_);
  // The flag is atomic because this thread reads it during the call. The reply is a plain object
  // and may be read only after join.
  std::atomic<bool> answered{false};
  Reply reply;
  std::thread caller([&] {
    reply = d.call("check_for_update", nlohmann::json::object());
    answered = true;
  });
  // Once the site has the request, the server still waits before answering.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A recorded request means the permission has already been read, so the lock is tested during
  // the network wait. The 10 second limit stops a request that never arrives from hanging the
  // test.
  while (site_->requests().empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(site_->requests().size(), 1u);
  {
    // Had the command kept the lock, this would wait out the server's whole delay.
    const auto asked = std::chrono::steady_clock::now();
    auto g = db->lock();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2000));
    // Shows that the lock was obtained while the call was still running, not because it had
    // finished early.
    EXPECT_FALSE(answered.load());
    exec(g.handle(), "SELECT count(*) FROM app_settings");
  }
  // Locking the store meanwhile does not cut the running check off.
  state_.close();
  caller.join();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "2.0");
}

}  // namespace
}  // namespace trevla
