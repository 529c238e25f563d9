/*
 * Writes and removes the ledger rows that record how a trade, transfer or futures event changed an
 * asset's balance, and does overflow-checked decimal sums and product tests. Each insert function
 * first checks that the entry kind suits its source, then stores the row with the source's table
 * name and id; delete_ledger_for_ref finds rows again by that pair. No transaction is opened here,
 * so making several rows one unit is up to the caller.
 */
#include "db/ledger.h"

#include <fmt/format.h>

#include "api_error.h"
#include "db/sql.h"

namespace trevla {

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

int64_t insert_row(sqlite3* db, int64_t occurred_at, int64_t asset_id, std::optional<int64_t> exchange_id,
                   const Decimal& delta, EntryType kind, std::string_view ref_table, int64_t ref_id) {
  // A trade posts two or three rows and an import thousands of trades: prepared once per connection.
  auto st = sql::Stmt::cached(db, kInsert);
  // The arguments are bound by position and must follow the column order in kInsert. The delta
  // goes in as decimal text, which avoids rounding through a binary float.
  st.bind_all(occurred_at, asset_id, exchange_id, delta.to_string(), entry_type_name(kind), ref_table,
              ref_id)
      .run();
  return sql::changes(db);
}

void require_kind(EntryType kind, std::initializer_list<EntryType> allowed, std::string_view owner) {
  for (EntryType k : allowed) {
    if (k == kind) return;
  }
  throw ApiError::validation("{} is not a ledger kind of {}", Shown{entry_type_name(kind)}, Shown{owner});
}

}  // namespace

// The enum value is used as an index, so kEntryTypeNames must list the names in enum order;
// parse_entry_type relies on the same order in reverse. A value beyond the table yields "?".
std::string_view entry_type_name(EntryType kind) {
  const auto i = static_cast<size_t>(kind);
  return i < kEntryTypeNames.size() ? kEntryTypeNames[i] : std::string_view("?");
}

// The match is exact, including case, and an unknown name throws rather than falling back to some
// kind.
EntryType parse_entry_type(std::string_view stored) {
  for (size_t i = 0; i < kEntryTypeNames.size(); ++i) {
    if (kEntryTypeNames[i] == stored) return static_cast<EntryType>(i);
  }
  throw ApiError::validation("unknown EntryType: {}", Shown{stored});
}

int64_t insert_trade_ledger_entry(sqlite3* db, int64_t occurred_at, int64_t asset_id,
                                  std::optional<int64_t> exchange_id, const Decimal& delta, EntryType kind,
                                  int64_t trade_id) {
  require_kind(kind,
               {EntryType::SpotBuyIn, EntryType::SpotBuyOut, EntryType::SpotSellIn, EntryType::SpotSellOut,
                EntryType::Fee},
               "a spot trade");
  // Fee is accepted for trades, transfers and futures alike, so it is the table name that tells
  // whose fee a row is.
  return insert_row(db, occurred_at, asset_id, exchange_id, delta, kind, "spot_trades", trade_id);
}

int64_t insert_transfer_ledger_entry(sqlite3* db, int64_t occurred_at, int64_t asset_id,
                                     std::optional<int64_t> exchange_id, const Decimal& delta, EntryType kind,
                                     int64_t transfer_id) {
  require_kind(kind, {EntryType::Fee, EntryType::TransferIn, EntryType::TransferOut}, "a transfer");
  return insert_row(db, occurred_at, asset_id, exchange_id, delta, kind, "transfers", transfer_id);
}

// ref_table must be spelled as the insert functions store it, for example "spot_trades". All rows
// of that source go at once, and 0 means there were none.
int64_t delete_ledger_for_ref(sqlite3* db, std::string_view ref_table, int64_t ref_id) {
  sql::Stmt st(db, "DELETE FROM ledger_entries WHERE ref_table = ?1 AND ref_id = ?2");
  st.bind_all(ref_table, ref_id).run();
  return sql::changes(db);
}

int64_t insert_futures_ledger_entries(sqlite3* db, std::optional<int64_t> exchange_id,
                                      std::span<const FuturesLedgerRow> rows) {
  // Every kind is checked before the first insert, so a wrong kind in the last row is refused with
  // nothing written.
  for (const auto& row : rows) {
    require_kind(row.kind, {EntryType::FuturesPnl, EntryType::Fee, EntryType::Funding, EntryType::Adjustment},
                 "a futures position");
  }
  if (rows.empty()) return 0;
  // A position re-posts all of its rows at every change, so the statement is prepared once.
  auto st = sql::Stmt::cached(db, kInsert);
  int64_t written = 0;
  for (const auto& row : rows) {
    // One position's rows may point to two tables, so clearing them takes the matching table name
    // for each source id.
    st.bind_all(row.occurred_at, row.asset_id, exchange_id, row.delta.to_string(), entry_type_name(row.kind),
                row.ref == FuturesRef::fill ? "futures_fills" : "futures_cashflows", row.ref_id)
        .run();
    written += sql::changes(db);
  }
  return written;
}

// The sum is assigned only after the check, so on overflow the total keeps its old value.
void add_to_total(Decimal& total, const Decimal& delta) {
  auto sum = total.checked_add(delta);
  if (!sum) throw ApiError::validation("decimal overflow while summing");
  total = *sum;
}

Decimal subtract_totals(const Decimal& total, const Decimal& other) {
  auto diff = total.checked_sub(other);
  if (!diff) throw ApiError::validation("decimal overflow while summing");
  return *diff;
}

// The product itself is discarded. The message uses the caller's labels, not the numbers: "price"
// and "quantity" give "price * quantity overflows".
std::optional<std::string> product_overflow(const Decimal& a, std::string_view left, const Decimal& b,
                                            std::string_view right) {
  if (a.checked_mul(b)) return std::nullopt;
  return fmt::format("{} * {} overflows", left, right);
}

// The throwing form of product_overflow, for callers that have no use for the message as a value.
void require_product_fits(const Decimal& a, std::string_view left, const Decimal& b, std::string_view right) {
  if (auto refusal = product_overflow(a, left, b, right)) throw ApiError::validation("{}", Shown{*refusal, kMessageChars});
}

}  // namespace trevla
