/*
 * Stores and reads notes, each tied to one asset or one pair, with an importance level kept in the
 * database as a text code. Saving checks the input before it takes the connection's lock, then
 * updates or inserts inside a transaction. Listing turns the codes back into levels and puts the
 * final order together in memory. Both directions go through one code table, so a level written by
 * a save reads back as the same level.
 */
#include "db/notes.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "api_error.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

constexpr std::array<std::pair<Importance, std::string_view>, 4> kCodes{{
    {Importance::very_important, "VERY_IMPORTANT"},
    {Importance::important, "IMPORTANT"},
    {Importance::todo, "TODO"},
    {Importance::normal, "NORMAL"},
}};

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
size_t char_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 and they are
  // skipped: "é" is two bytes, C3 A9, and counts as one.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string_view importance_code(Importance level) { return kCodes[static_cast<size_t>(level)].second; }

Importance importance_from_code(std::string_view code) {
  for (const auto& [level, c] : kCodes)
    if (c == code) return level;
  throw ApiError::validation("unknown Importance: {}", Shown{code});
}

std::vector<Note> list_notes(Db& db) {
  std::vector<Note> notes;
  {
    // The inner block ends the lock before the sort, which needs only the copied rows.
    auto guard = db.lock();
    sql::Stmt st(guard.handle(),
                 "SELECT n.id, n.importance, n.asset_id, n.pair_id, "
                 "       CASE WHEN n.asset_id IS NOT NULL THEN a.symbol ELSE b.symbol || '/' || q.symbol END, "
                 "       n.body, n.created_at, n.updated_at "
                 "  FROM notes n "
                 "  LEFT JOIN assets a ON a.id = n.asset_id "
                 "  LEFT JOIN trading_pairs p ON p.id = n.pair_id "
                 "  LEFT JOIN assets b ON b.id = p.base_asset_id "
                 "  LEFT JOIN assets q ON q.id = p.quote_asset_id "
                 " ORDER BY n.updated_at DESC");
    while (st.step()) {
      Note n;
      n.id = st.int64(0);
      // An unknown code throws here, so a single such row fails the whole listing.
      n.importance = importance_from_code(st.text(1));
      n.asset_id = st.opt_int64(2);
      n.pair_id = st.opt_int64(3);
      n.subject = st.opt_text(4).value_or("");
      n.body = st.text(5);
      n.created_at = st.int64(6);
      n.updated_at = st.int64(7);
      notes.push_back(std::move(n));
    }
  }
  // SQL can't rank the levels by their text, as IMPORTANT would come before VERY_IMPORTANT. Being
  // stable, the sort leaves notes equal in level and time in the order the query gave.
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.importance != b.importance) return a.importance < b.importance;
    return a.updated_at > b.updated_at;
  });
  return notes;
}

int64_t save_note(Db& db, std::optional<int64_t> asset_id, std::optional<int64_t> pair_id, std::string_view body,
                  Importance importance) {
  // Equal flags mean both ids were given or neither was; exactly one must be set.
  if (asset_id.has_value() == pair_id.has_value()) {
    throw ApiError::validation("a note is about one coin or one market");
  }
  const std::string_view words = trim_unicode(body);
  if (words.empty()) throw ApiError::validation("the note is empty");
  if (char_count(words) > kNoteMaxChars) {
    throw ApiError::validation("a note runs to at most {} characters", kNoteMaxChars);
  }

  auto guard = db.lock();
  sqlite3* h = guard.handle();
  sql::Transaction tx(guard);
  // One reading serves both timestamps of a new note, as ?5 is used twice; an update leaves
  // created_at alone.
  const int64_t now = now_millis();
  // IS compares NULL with NULL as equal: the absent subject matches the empty column.
  auto existing = sql::query_opt_int64(h, "SELECT id FROM notes WHERE asset_id IS ?1 AND pair_id IS ?2",
                                       asset_id, pair_id);
  int64_t id = 0;
  if (existing) {
    sql::Stmt(h, "UPDATE notes SET body = ?1, updated_at = ?2, importance = ?3 WHERE id = ?4")
        .bind_all(words, now, importance_code(importance), *existing)
        .run();
    id = *existing;
  } else {
    sql::Stmt(h,
              "INSERT INTO notes (uuid, asset_id, pair_id, body, created_at, updated_at, importance) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)")
        .bind_all(new_uuid(), asset_id, pair_id, words, now, importance_code(importance))
        .run();
    id = sql::last_insert_id(h);
  }
  tx.commit();
  return id;
}

void delete_note(Db& db, int64_t id) {
  auto guard = db.lock();
  sql::Stmt(guard.handle(), "DELETE FROM notes WHERE id = ?1").bind(1, id).run();
  // Read under the same lock as the DELETE, so the count can't come from another user of this
  // connection.
  if (sql::changes(guard.handle()) == 0) throw ApiError::not_found("no such note");
}

}  // namespace trevla
