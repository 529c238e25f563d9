/*
 * Opens a fresh encrypted journal with a fixed test key and puts a dispatcher in front of it.
 * Tests send commands through call, ok and err, while exec and query_int go past the dispatcher to
 * the same database under its lock. The make_ helpers build on ok.
 */
#include "support/journal_fixture.h"

#include "db/location.h"
#include "db/open.h"
#include "db/sql.h"

namespace trevla::testing {

JournalFixture::JournalFixture() {
  const auto path = env_.app_dir() / "trevla.db";
  OpenJournal journal = open_encrypted_db(path, test_key(7), key_path_for(path));
  // Taken before the journal is moved into state_ on the next line.
  db_ = journal.db;
  state_.open(std::move(journal));
  dispatcher_ = std::make_unique<Dispatcher>(state_, platform_);
}

JournalFixture::~JournalFixture() {
  // The dispatcher was built on state_ and platform_, so it goes first. env_ is declared first and
  // therefore destroyed last, after the database has been let go.
  dispatcher_.reset();
  state_.close();
  db_.reset();
}

Reply JournalFixture::call(const std::string& name, const nlohmann::json& args) {
  return dispatcher_->call(name, args);
}

ojson JournalFixture::ok(const std::string& name, const nlohmann::json& args) {
  Reply r = call(name, args);
  if (!r.ok) {
    // ADD_FAILURE records the failure but lets the test run on, so callers must be ready for null.
    ADD_FAILURE() << name << " " << args.dump() << " failed: " << r.value.dump();
    return nullptr;
  }
  return r.value;
}

ojson JournalFixture::err(const std::string& name, const nlohmann::json& args) {
  Reply r = call(name, args);
  if (r.ok) {
    ADD_FAILURE() << name << " " << args.dump() << " succeeded: " << r.value.dump();
    return nullptr;
  }
  return r.value;
}

void JournalFixture::exec(const std::string& sql) {
  auto g = db_->lock();
  sql::exec(g.handle(), sql);
}

int64_t JournalFixture::query_int(const std::string& sql) {
  auto g = db_->lock();
  return sql::query_int64(g.handle(), sql);
}

// Looks the row up and does not create it, so it relies on a new journal already holding USD.
int64_t JournalFixture::usd_id() { return query_int("SELECT id FROM assets WHERE symbol = 'USD' AND kind = 'FIAT'"); }

int64_t JournalFixture::make_asset(const std::string& symbol, const std::string& kind) {
  ojson a = ok("create_asset", {{"asset", {{"symbol", symbol}, {"kind", kind}, {"is_stablecoin", false}}}});
  // create_asset answers with a record, the two commands below with a bare id. After a failure ok
  // gives null, which becomes -1 here.
  return a.is_object() ? a["id"].get<int64_t>() : -1;
}

int64_t JournalFixture::make_venue(const std::string& name, const std::string& kind) {
  ojson id = ok("create_exchange", {{"name", name}, {"kind", kind}});
  return id.is_number() ? id.get<int64_t>() : -1;
}

int64_t JournalFixture::make_pair(int64_t base, int64_t quote) {
  ojson id = ok("create_pair", {{"baseId", base}, {"quoteId", quote}});
  return id.is_number() ? id.get<int64_t>() : -1;
}

}  // namespace trevla::testing
