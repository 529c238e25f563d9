#pragma once
// An open journal in a scratch APPDATA and HOME, reachable through the real dispatcher and
// directly, for the backup, notes and clear-out tests. The journal is keyed with a test key
// (no Argon2 on the way in); restore tests that need a real key file create one themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/open.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/store_fixture.h"
#include "support/temp_app_env.h"

namespace trevla::test {

// Sets or clears environment variables for one scope, putting them back afterwards.
class EnvScope {
 public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DOCUMENTS_DIR", std::nullopt);
    std::filesystem::create_directories(app.folder());
    open_journal();
  }
  void TearDown() override { set_test_clock(std::nullopt); }

  void open_journal() {
    session.state().open(open_encrypted_db(app.file("trevla.db"), testing::test_key(1), app.file("trevla.key")));
  }
  OpenJournal journal() { return session.state().current_db(); }
  // Runs SQL on the open journal.
  void exec(const std::string& script) {
    auto j = journal();
    auto g = j.db->lock();
    sql::exec(g.handle(), script);
  }
  int64_t count(const std::string& table) {
    auto j = journal();
    auto g = j.db->lock();
    return sql::query_int64(g.handle(), "SELECT COUNT(*) FROM " + table);
  }
  // The default backup root of this scratch home (no Documents folder).
  std::filesystem::path default_root() const { return app.root() / "home" / "Trevla" / "backups"; }

  EnvScope env;
  ScratchAppData app;
  StoreSession session;
};

}  // namespace trevla::test
