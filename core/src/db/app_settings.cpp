/*
 * Turns the text kept in settings into flags, numbers, lists, API keys and asset or venue ids, and
 * mostly treats text it cannot use as a setting that is not there. The parsers touch no database.
 * Readers that take a guard run under the caller's lock, while those that take the connection lock
 * it themselves and must not be called with the lock held. An id read from a setting is looked up
 * in its table before it is returned, so a leftover id of a deleted row falls back.
 */
#include "db/app_settings.h"

#include <algorithm>
#include <charconv>

#include "api_error.h"
#include "db/assets.h"
#include "db/settings.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

std::optional<int64_t> parse_setting_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Only one sign has been removed, so "+-5" is refused here; from_chars would otherwise be given
  // "-5" and accept it. Past this test the text is not empty, which front() below relies on.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a leading "-" but not "+".
  std::string_view parsed = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is one past the largest value and yields
  // nullopt.
  if (ec != std::errc() || ptr != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

// The pieces are views into the caller's text and must not outlive it. " a,, b" gives "a" and "b".
std::vector<std::string_view> split_setting_list(std::string_view value) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string_view piece = trim_unicode(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

bool is_full_path(std::string_view path) {
  // Only an absolute path names the same folder whatever the working folder is. Drive
  // letters and \\server\share forms are not paths here and are refused like relative ones.
  return !path.empty() && path.front() == '/';
}

// Only the exact texts "1" and "0" decide. A missing value equals neither, so it takes the
// fallback, as "true" or " 1" does.
bool bool_setting(const Db::Guard& guard, std::string_view key, bool fallback) {
  auto v = get_setting(guard, key);
  if (v == "1") return true;
  if (v == "0") return false;
  return fallback;
}

std::optional<std::string> source_api_key(const Db::Guard& guard, std::string_view source_id) {
  auto v = get_setting(guard, std::string(kPriceSourceKeyPrefix) + std::string(source_id));
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> coingecko_key(Db& db) {
  auto guard = db.lock();
  return source_api_key(guard, "coingecko");
}

std::optional<int64_t> default_venue_setting(const Db::Guard& guard, std::string_view key) {
  auto v = get_setting(guard, key);
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  auto id = parse_setting_number(t);
  if (!id) return std::nullopt;
  try {
    sql::Stmt st = sql::Stmt::cached(guard, "SELECT id FROM exchanges WHERE id = ?1");
    st.bind(1, *id);
    if (st.step()) return st.int64(0);
  } catch (const ApiError&) {
    // A failed query reads as no venue.
  }
  return std::nullopt;
}

int64_t display_fiat_asset(Db& db) {
  if (auto stored = get_setting_locked(db, "display_fiat")) {
    if (auto id = parse_setting_number(*stored)) {
      try {
        // get_setting_locked has already released the lock, which is not re-entrant, so it can be
        // taken again here.
        auto guard = db.lock();
        sql::Stmt st(guard.handle(), "SELECT 1 FROM assets WHERE id = ?1");
        st.bind(1, *id);
        if (st.step()) return *id;
      } catch (const ApiError&) {
        // A failed query falls back to USD like a missing asset.
      }
    }
  }
  // The guard above went out of scope with its block; usd_asset_id takes the lock once more.
  return usd_asset_id(db);
}

}  // namespace trevla
