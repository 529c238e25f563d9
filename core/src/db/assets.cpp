/*
 * Reads and writes the assets table and keeps its rules on symbols, pegs, kinds and the USD row.
 * Functions given a raw handle leave the lock to their caller; those given the connection take it
 * themselves and cannot be called while it is held. An update first normalizes the symbol and
 * checks the request on its own, then locks, opens a transaction, checks against the stored rows,
 * writes and reads the result back. Rows are decoded by position, so the column lists and the row
 * reader have to agree.
 */
#include "db/assets.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "db/sql.h"
#include "helpers.h"

namespace trevla {

// The order is a contract with read_asset_row, which reads by offset. A column added here also
// goes into kAssetColumnNames and the reader, at the same place.
const std::string_view kAssetColumns =
    "id, uuid, symbol, name, kind, is_stablecoin, pegged_to_id, precision, coingecko_id, is_archived, icon";

namespace {

// The same columns as separate names, so that asset_columns can put an alias before each.
constexpr std::array<std::string_view, 11> kAssetColumnNames{
    "id", "uuid", "symbol", "name", "kind", "is_stablecoin", "pegged_to_id", "precision", "coingecko_id",
    "is_archived", "icon"};

}  // namespace

// ---- kind codec

AssetKind parse_asset_kind(std::string_view stored) {
  // The match is exact, so "crypto" is refused. An unknown kind throws instead of getting a
  // default, which makes reading such a row fail too.
  if (stored == "CRYPTO") return AssetKind::Crypto;
  if (stored == "FIAT") return AssetKind::Fiat;
  throw ApiError::validation("unknown AssetKind: {}", Shown{stored});
}

std::string_view asset_kind_stored(AssetKind kind) { return kind == AssetKind::Fiat ? "FIAT" : "CRYPTO"; }

// Trims and upper-cases, so " btc " becomes "BTC". Blank text comes back empty, and refusing it is
// left to the caller.
std::string normalize_symbol(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  // Nearly every symbol is plain ASCII, where the root locale's upper case is A-Z for a-z and
  // nothing else: an import normalizes one per row and should not build a UnicodeString for it.
  if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(t);
    for (char& c : out) {
      // Digits and punctuation pass through unchanged; 'b' becomes 'b' - 'a' + 'A', which is 'B'.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
  // The root locale: the same symbol upper-cases the same way whatever the machine's language.
  u.toUpper(icu::Locale::getRoot());
  // The result is built anew because upper-casing can change the length: "ß" becomes "SS".
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ---- columns and rows

std::string asset_columns(std::string_view alias) {
  // For joins, where names such as id or uuid may occur in several tables: alias "a" gives "a.id,
  // a.uuid, a.symbol" and so on, in the order read_asset_row expects.
  std::string out;
  for (size_t i = 0; i < kAssetColumnNames.size(); ++i) {
    if (i) out += ", ";
    out += alias;
    out += '.';
    out += kAssetColumnNames[i];
  }
  return out;
}

// c is the position of the asset's id, and the other ten columns must follow it directly. In a
// join with three columns in front, c is 3 and the icon is read from 13.
Asset read_asset_row(const sql::Stmt& row, int c) {
  Asset a;
  a.id = row.int64(c);
  a.uuid = row.text(c + 1);
  a.symbol = row.text(c + 2);
  a.name = row.opt_text(c + 3);
  a.kind = parse_asset_kind(row.text(c + 4));
  a.is_stablecoin = row.int64(c + 5) != 0;
  a.pegged_to_id = row.opt_int64(c + 6);
  a.precision = row.int64(c + 7);
  a.coingecko_id = row.opt_text(c + 8);
  a.is_archived = row.int64(c + 9) != 0;
  a.icon = row.opt_text(c + 10);
  return a;
}

// ---- lookups

Asset get_asset(sqlite3* db, int64_t id) {
  sql::Stmt st(db, fmt::format("SELECT {} FROM assets WHERE id = ?1", kAssetColumns));
  st.bind(1, id);
  if (!st.step()) throw ApiError::not_found("asset {}", id);
  return read_asset_row(st, 0);
}

// Returning normally is the yes; there is no result to test. A failed query is reported as
// not_found, just like a missing row.
void asset_exists(sqlite3* db, int64_t id) {
  try {
    // Every fill, cashflow and movement checks its assets: prepared once per connection.
    if (sql::Stmt::cached(db, "SELECT 1 FROM assets WHERE id = ?1").bind(1, id).step()) return;
  } catch (const ApiError&) {
  }
  throw ApiError::not_found("asset {}", id);
}

std::vector<Asset> list_assets_query(Db& db, bool include_archived) {
  auto g = db.lock();
  // With ?1 = 1 the first half of the condition holds for each row, so the archived ones come
  // along. Kinds sort by their stored text, which puts CRYPTO before FIAT.
  sql::Stmt st(g.handle(), fmt::format("SELECT {} FROM assets WHERE (?1 = 1 OR is_archived = 0) ORDER BY kind, symbol",
                                       kAssetColumns));
  st.bind(1, include_archived);
  std::vector<Asset> out;
  while (st.step()) out.push_back(read_asset_row(st, 0));
  return out;
}

// Symbol and kind must both match, so a crypto asset that happens to be called USD does not count.
// A failed query answers false.
bool is_usd_asset(sqlite3* db, int64_t id) {
  try {
    return sql::query_opt_int64(db, "SELECT 1 FROM assets WHERE id = ?1 AND symbol = ?2 AND kind = 'FIAT'", id,
                                "USD")
        .has_value();
  } catch (const ApiError&) {
    return false;
  }
}

int64_t usd_asset_id(Db& db) {
  try {
    auto g = db.lock();
    if (auto id = sql::query_opt_int64(g.handle(), "SELECT id FROM assets WHERE symbol = 'USD' AND kind = 'FIAT'")) {
      return *id;
    }
  } catch (const ApiError&) {
  }
  throw ApiError::not_found("USD is not defined as an asset");
}

// Each OR counts a row once: a transfer that moves the asset and also pays its fee in it adds 1,
// not 2. Assets pegged to this one count as uses as well.
int64_t asset_use_count(sqlite3* db, int64_t id) {
  return sql::query_int64(
      db,
      "SELECT (SELECT COUNT(*) FROM ledger_entries WHERE asset_id = ?1)"
      " + (SELECT COUNT(*) FROM trading_pairs WHERE base_asset_id = ?1 OR quote_asset_id = ?1)"
      " + (SELECT COUNT(*) FROM spot_trades WHERE fee_asset_id = ?1)"
      " + (SELECT COUNT(*) FROM transfers WHERE asset_id = ?1 OR fee_asset_id = ?1 OR cost_basis_asset_id = ?1)"
      " + (SELECT COUNT(*) FROM futures_positions WHERE settle_asset_id = ?1)"
      " + (SELECT COUNT(*) FROM futures_fills WHERE fee_asset_id = ?1)"
      " + (SELECT COUNT(*) FROM futures_cashflows WHERE asset_id = ?1)"
      " + (SELECT COUNT(*) FROM assets WHERE pegged_to_id = ?1)",
      id);
}

// Returns the error for the caller to throw.
ApiError usd_refusal() {
  return ApiError::validation(
      "USD is the currency every other rate is converted through, so it cannot be removed or renamed. It does not "
      "have to be displayed.");
}

ApiError asset_conflict_message(sqlite3* db, const ApiError& failure, std::string_view symbol, AssetKind kind) {
  // Only a broken unique constraint is reworded; any other failure is handed back as it came.
  if (failure.detail().find("UNIQUE") == std::string::npos) return failure;
  // The row in the way is the one with the same symbol and kind: a namesake of the other kind
  // being archived says nothing about it.
  std::optional<int64_t> archived;
  // A failure of this lookup is swallowed so that it cannot replace the conflict being reported.
  // archived then stays empty, is not equal to 1, and the plain message below is used.
  try {
    archived = sql::query_opt_int64(db, "SELECT is_archived FROM assets WHERE symbol = ?1 AND kind = ?2", symbol,
                                    asset_kind_stored(kind));
  } catch (const ApiError&) {
  }
  if (archived == 1) {
    return ApiError::validation("{} already exists but is archived \u2014 show archived assets and restore it",
                    Shown{symbol});
  }
  return ApiError::validation("{} already exists", Shown{symbol});
}

// ---- writers

namespace {

// No peg means nothing to check, and a peg to an unknown asset ends in get_asset's not_found. The
// test looks at the peg alone, whether or not the asset is marked as a stablecoin.
void check_peg(sqlite3* db, std::optional<int64_t> peg) {
  if (!peg) return;
  Asset p = get_asset(db, *peg);
  if (p.kind == AssetKind::Crypto) throw ApiError::validation("a stablecoin must be pegged to a fiat currency");
}

}  // namespace

// The symbol stored is the separate argument, not a.symbol, so the caller normalizes it first. The
// lock and any transaction are the caller's too.
Asset insert_asset(sqlite3* db, const NewAsset& a, std::string_view normalized_symbol) {
  check_peg(db, a.pegged_to_id);
  try {
    sql::Stmt st(db,
                 "INSERT INTO assets (uuid, symbol, name, kind, is_stablecoin, pegged_to_id, precision, coingecko_id, "
                 "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // A new asset without a precision gets 8, whereas an update without one keeps the stored
    // value.
    st.bind_all(new_uuid(), normalized_symbol, a.name, asset_kind_stored(a.kind), a.is_stablecoin, a.pegged_to_id,
                a.precision.value_or(8), a.coingecko_id, now_millis())
        .run();
  } catch (const ApiError& e) {
    throw asset_conflict_message(db, e, normalized_symbol, a.kind);
  }
  // Read back so that the result carries the new uuid and the columns the insert leaves to the
  // table, such as is_archived.
  return get_asset(db, sql::last_insert_id(db));
}

Asset update_asset_checked(Db& db, int64_t id, const NewAsset& a) {
  const std::string symbol = normalize_symbol(a.symbol);
  if (symbol.empty()) throw ApiError::validation("symbol is required");
  if (a.is_stablecoin) {
    if (a.kind == AssetKind::Fiat) throw ApiError::validation("only a crypto asset can be marked as a stablecoin");
    if (!a.pegged_to_id) throw ApiError::validation("a stablecoin must declare the fiat currency it is pegged to");
  }
  // A missing peg never equals an id, so this fires only for a real self-reference.
  if (a.pegged_to_id == id) throw ApiError::validation("an asset cannot be pegged to itself");

  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(h);
  const Asset stored = get_asset(h, id);
  // The symbol is compared after normalizing, so " usd " still passes. The name and precision of
  // the USD row stay editable.
  if (is_usd_asset(h, id) && (symbol != "USD" || a.kind == AssetKind::Crypto)) throw usd_refusal();
  check_peg(h, a.pegged_to_id);
  // Uses are counted only when the kind really changes. A fiat currency with a stablecoin pegged
  // to it has at least one use, so it cannot turn into crypto under that peg.
  if (a.kind != stored.kind && asset_use_count(h, id) > 0) {
    throw ApiError::validation("{} is already used by recorded activity, so its type cannot be changed", Shown{stored.symbol});
  }
  try {
    // uuid, is_archived and icon are not in the list, so an edit leaves them as they are.
    sql::Stmt st(h,
                 "UPDATE assets SET symbol = ?2, name = ?3, kind = ?4, is_stablecoin = ?5, pegged_to_id = ?6, "
                 "precision = ?7, coingecko_id = ?8 WHERE id = ?1");
    st.bind_all(id, symbol, a.name, asset_kind_stored(a.kind), a.is_stablecoin, a.pegged_to_id,
                a.precision.value_or(stored.precision), a.coingecko_id)
        .run();
  } catch (const ApiError& e) {
    throw asset_conflict_message(h, e, symbol, a.kind);
  }
  // Read before the commit, so a failure here throws with the transaction still uncommitted.
  Asset out = get_asset(h, id);
  tx.commit();
  return out;
}

}  // namespace trevla
