// Venue commands and the check of a venue's balances against a pasted holdings list.
#include "commands/venues.h"

#include <fmt/format.h>

#include "db/sql.h"
#include "helpers.h"
#include "records/venues.h"
#include "repo/reconcile.h"

namespace trevla {

namespace {

// Trims before testing, so a name of blanks alone is refused as empty. Create and rename store the
// returned copy, not the text as typed.
std::string required_name(const std::string& name) {
  std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) throw ApiError::validation("exchange name is required");
  return trimmed;
}

// Archived venues are filtered out in the query, so is_archived is false in each row returned. The
// lock is held until the last row has been read.
ojson list_exchanges(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  auto g = journal.db->lock();
  sql::Stmt st(g.handle(), "SELECT id, uuid, name, kind, is_archived FROM exchanges WHERE is_archived = 0 ORDER BY name");
  // Made an array from the start, so a journal without venues answers [] and not null.
  ojson out = ojson::array();
  while (st.step()) {
    ojson e = ojson::object();
    e["id"] = st.int64(0);
    e["uuid"] = st.text(1);
    e["name"] = st.text(2);
    e["kind"] = st.text(3);
    e["is_archived"] = st.int64(4) != 0;
    out.push_back(std::move(e));
  }
  return out;
}

ojson create_exchange(CommandContext& ctx, const Args& args) {
  const std::string& name = args.str("name");
  const std::string& kind = args.str("kind");
  auto journal = ctx.state.current_db_for_writing();
  const std::string trimmed = required_name(name);
  auto g = journal.db->lock();
  sql::Stmt(g.handle(), "INSERT INTO exchanges (uuid, name, kind, created_at) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(new_uuid(), trimmed, kind, now_millis())
      .run();
  // The last insert id belongs to the connection, so it is read before the guard lets another
  // insert in.
  return sql::last_insert_id(g.handle());
}

// Name and kind are written together, so a caller changing one must send the other as it stands.
ojson rename_exchange(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const std::string& name = args.str("name");
  const std::string& kind = args.str("kind");
  auto journal = ctx.state.current_db_for_writing();
  const std::string trimmed = required_name(name);
  auto g = journal.db->lock();
  try {
    sql::Stmt(g.handle(), "UPDATE exchanges SET name = ?2, kind = ?3 WHERE id = ?1").bind_all(id, trimmed, kind).run();
  } catch (const ApiError& e) {
    // SQLite words a broken unique constraint as "UNIQUE constraint failed", and only that text
    // becomes the message about a taken name. Other failures go on unchanged.
    if (e.detail().find("UNIQUE") != std::string::npos) {
      throw ApiError::validation("an exchange named {} already exists", Shown{trimmed});
    }
    throw;
  }
  // An update that matches no row still succeeds, so the change count is what reveals an unknown
  // id. SQLite counts matched rows even when the values stay the same, so saving an unchanged name
  // is not mistaken for a missing venue.
  if (sql::changes(g.handle()) == 0) throw ApiError::not_found("exchange {}", id);
  return nullptr;
}

// Counting the uses and deleting share one lock and one transaction, so no record can start using
// the venue in between.
ojson delete_exchange(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(h);
  // A transfer with the venue on both sides counts once, because the OR tests one row: two spot
  // trades and one such transfer make 3.
  const int64_t uses =
      sql::query_int64(h,
                       "SELECT (SELECT COUNT(*) FROM spot_trades WHERE exchange_id = ?1)"
                       " + (SELECT COUNT(*) FROM futures_positions WHERE exchange_id = ?1)"
                       " + (SELECT COUNT(*) FROM ledger_entries WHERE exchange_id = ?1)"
                       " + (SELECT COUNT(*) FROM transfers WHERE from_exchange_id = ?1 OR to_exchange_id = ?1)",
                       id);
  if (uses > 0) {
    const auto name = sql::query_opt_text(h, "SELECT name FROM exchanges WHERE id = ?1", id);
    throw ApiError::in_use(Shown{name.value_or("this exchange")}, uses);
  }
  // An unknown id has no uses and gets this far; it is the change count that turns it into
  // not_found, before the commit.
  sql::Stmt(h, "DELETE FROM exchanges WHERE id = ?1").bind(1, id).run();
  if (sql::changes(h) == 0) throw ApiError::not_found("exchange {}", id);
  tx.commit();
  return nullptr;
}

}  // namespace

void register_venues_commands(CommandRegistry& registry) {
  registry.add("list_exchanges", list_exchanges);
  registry.add("create_exchange", create_exchange);
  registry.add("rename_exchange", rename_exchange);
  registry.add("delete_exchange", delete_exchange);
  // The check against pasted text takes the journal for writing, while exchange_check below only
  // reads.
  registry.add("check_against_exchange", [](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t exchange_id = args.i64("exchangeId");
    const std::string& text = args.str("text");
    auto journal = ctx.state.current_db_for_writing();
    return to_json(check_against_exchange(*journal.db, exchange_id, text));
  });
  registry.add("exchange_check", [](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t exchange_id = args.i64("exchangeId");
    auto journal = ctx.state.current_db();
    return to_json(exchange_check_lines(*journal.db, exchange_id));
  });
}

}  // namespace trevla
