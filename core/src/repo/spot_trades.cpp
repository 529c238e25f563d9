/*
 * Reads recorded spot trades back from SQLite and checks a draft trade against them and the
 * ledger. One column list, one join text and one positional row reader serve both the paged
 * listing and the look-alike search. SQL narrows the rows by pair, side, venue and time, while
 * tests on amounts run here on decimals parsed from the stored text. The overdraw preview works
 * from ledger entries instead, after the draft has gone through validate_spot_trade. The listing,
 * the search and the preview each hold the connection's lock from preparing or validating to the
 * last row read.
 */
#include "repo/spot_trades.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "api_error.h"
#include "db/ledger.h"
#include "db/sql.h"

namespace trevla {

// The order is a contract: read_spot_trade_row reads by position, and the amount tests below take
// the quantity at column 9. The listing adds its link quantities right after these, at column 19,
// so a column put in here shifts those numbers too.
const std::string_view kSpotTradeColumns =
    "t.id, t.uuid, t.pair_id, b.symbol, q.symbol, t.exchange_id, e.name, t.side, t.executed_at, t.quantity, "
    "t.price, t.gross_amount, t.fee_amount, t.fee_asset_id, fa.symbol, t.fee_value, t.external_id, t.note, "
    "t.recorded_by";

// The venue and the fee asset are left joins because their ids may be null; an inner join would
// drop such trades from every result.
const std::string_view kSpotTradeFrom =
    "spot_trades t JOIN trading_pairs p ON p.id = t.pair_id JOIN assets b ON b.id = p.base_asset_id "
    "JOIN assets q ON q.id = p.quote_asset_id LEFT JOIN exchanges e ON e.id = t.exchange_id "
    "LEFT JOIN assets fa ON fa.id = t.fee_asset_id";

SpotTrade read_spot_trade_row(const sql::Stmt& row, int c) {
  SpotTrade t;
  t.id = row.int64(c);
  t.uuid = row.text(c + 1);
  t.pair_id = row.int64(c + 2);
  t.base_symbol = row.text(c + 3);
  t.quote_symbol = row.text(c + 4);
  t.exchange_id = row.opt_int64(c + 5);
  t.exchange_name = row.opt_text(c + 6);
  t.side = parse_side(row.text(c + 7));
  t.executed_at = row.int64(c + 8);
  t.quantity = row.text(c + 9);
  t.price = row.text(c + 10);
  t.gross_amount = row.text(c + 11);
  t.fee_amount = row.text(c + 12);
  t.fee_asset_id = row.opt_int64(c + 13);
  t.fee_symbol = row.opt_text(c + 14);
  t.fee_value = row.opt_text(c + 15);
  t.external_id = row.opt_text(c + 16);
  t.note = row.opt_text(c + 17);
  const auto by = row.opt_text(c + 18);
  t.recorded_by = parse_recorded_by(by ? std::optional<std::string_view>(*by) : std::nullopt);
  return t;
}

int64_t trade_page_size(std::optional<int64_t> limit) {
  if (!limit) return 100;
  return std::clamp<int64_t>(*limit, 1, 1000);
}

namespace {

// The text of a column without a copy; valid until the statement steps again.
std::string_view column_view(const sql::Stmt& st, int col) {
  // sqlite3_column_text goes first, so that sqlite3_column_bytes counts the bytes of that UTF-8
  // text. NULL and empty text both give an empty view, which is why the listing asks is_null
  // before it reads the links.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.raw(), col))) : std::string_view();
}

// Whether a trade with this quantity and these comma-joined link quantities (none: no links)
// is in the state.
bool in_coverage(CoverageState state, std::string_view quantity, const std::optional<std::string_view>& links) {
  if (state == CoverageState::all) return true;
  // An unlinked trade has nothing matched, so it is decided without parsing any amount.
  if (!links) return state == CoverageState::open || state == CoverageState::unfinished;
  Decimal matched;
  std::string_view rest = *links;
  while (true) {
    // With no comma left, find gives npos and substr takes the whole remainder, so the last
    // quantity is added before the loop ends.
    const size_t comma = rest.find(',');
    add_to_total(matched, parse_decimal(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const Decimal qty = parse_decimal(quantity);
  // The states overlap: quantity 5 with links "1.5,2" has 3.5 matched, which is both partly and
  // unfinished. Links that add up to zero still count as open.
  switch (state) {
    case CoverageState::open: return matched.is_zero();
    case CoverageState::partly: return matched.signum() > 0 && matched < qty;
    case CoverageState::closed: return matched >= qty;
    case CoverageState::unfinished: return matched < qty;
    case CoverageState::all: break;
  }
  return true;
}

// a + b without leaving the 64-bit range.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                       : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace

TradePage list_spot_trades(Db& db, const TradeQuery& query) {
  const int64_t limit = trade_page_size(query.limit);
  // Only the filters given take part, so the planner can use the pair's and the time's indexes.
  // The fragments are fixed text; every value is bound.
  std::string where;
  auto add = [&where](std::string_view condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  };
  if (query.pair_id) add("t.pair_id = ?1");
  if (query.from) add("t.executed_at >= ?2");
  if (query.to) add("t.executed_at <= ?3");
  if (query.exchange_id) add("t.exchange_id = ?4");
  // For a cursor at moment 1000 and id 7, the trade (1000, 6) follows and (1000, 7) does not. The
  // first comparison is implied by the second, but gives the planner a plain upper bound on the
  // time.
  if (query.before) add("t.executed_at <= ?5 AND (t.executed_at < ?5 OR t.id < ?6)");
  // UNION ALL keeps two links of equal quantity, which UNION would merge into one. group_concat is
  // NULL when there are no links. There is no LIMIT, since the coverage filter drops rows only
  // after they are read.
  const std::string text = fmt::format(
      "SELECT {}, (SELECT group_concat(matched_qty, ',') FROM ("
      "SELECT l.matched_qty FROM trade_links l WHERE l.buy_trade_id = t.id "
      "UNION ALL SELECT l.matched_qty FROM trade_links l WHERE l.sell_trade_id = t.id)) "
      "FROM {}{} ORDER BY t.executed_at DESC, t.id DESC",
      kSpotTradeColumns, kSpotTradeFrom, where);

  auto g = db.lock();
  sql::Stmt st(g.handle(), text);
  // Parameter numbers are fixed per filter, and a value is bound only when its condition was
  // written; otherwise its number could lie beyond the statement's last parameter.
  if (query.pair_id) st.bind(1, *query.pair_id);
  if (query.from) st.bind(2, *query.from);
  if (query.to) st.bind(3, *query.to);
  if (query.exchange_id) st.bind(4, *query.exchange_id);
  if (query.before) st.bind(5, query.before->executed_at).bind(6, query.before->id);

  TradePage page;
  while (true) {
    if (!st.step()) {
      page.more = false;
      break;
    }
    // Tested after a successful step and before the filter, so under a coverage filter `more` can
    // be true although no later trade matches.
    if (static_cast<int64_t>(page.trades.size()) >= limit) {
      page.more = true;
      break;
    }
    if (query.coverage != CoverageState::all) {
      const std::optional<std::string_view> links =
          st.is_null(19) ? std::nullopt : std::optional<std::string_view>(column_view(st, 19));
      if (!in_coverage(query.coverage, column_view(st, 9), links)) continue;
    }
    page.trades.push_back(read_spot_trade_row(st));
  }
  return page;
}

std::vector<SpotTrade> similar_spot_trades(Db& db, const NewSpotTrade& draft, std::optional<int64_t> editing) {
  const Decimal qty = positive_decimal(draft.quantity, "quantity");
  static const Decimal kTolerance = *Decimal::parse("0.05");
  // Quantity 2 gives a margin of 0.1 and a band from 1.9 to 2.1, both ends included.
  const auto margin = qty.checked_mul(kTolerance);
  const auto low = margin ? qty.checked_sub(*margin) : std::nullopt;
  const auto high = margin ? qty.checked_add(*margin) : std::nullopt;
  if (!low || !high) throw ApiError::validation("quantity is too large to compare");

  auto g = db.lock();
  // Without the ?5 IS NULL test, a draft that edits nothing would compare ids with NULL and match
  // no row. The 200 rows are taken before the quantity test, so a look-alike further down is not
  // found.
  sql::Stmt st(g.handle(), fmt::format("SELECT {} FROM {} WHERE t.pair_id = ?1 AND t.side = ?2 "
                                       "AND t.executed_at BETWEEN ?3 AND ?4 AND (?5 IS NULL OR t.id <> ?5) "
                                       "ORDER BY t.executed_at DESC, t.id DESC LIMIT 200",
                                       kSpotTradeColumns, kSpotTradeFrom));
  constexpr int64_t kWindow = 86'400'000;
  st.bind_all(draft.pair_id, side_stored(draft.side), saturating_add(draft.executed_at, -kWindow),
              saturating_add(draft.executed_at, kWindow), editing);
  std::vector<SpotTrade> out;
  while (st.step()) {
    const Decimal stored = parse_decimal(column_view(st, 9));
    if (stored < *low || stored > *high) continue;
    out.push_back(read_spot_trade_row(st));
  }
  return out;
}

std::vector<Overdraw> preview_spot_trade(Db& db, const NewSpotTrade& draft, std::optional<int64_t> editing) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  const CheckedSpotTrade t = validate_spot_trade(h, draft);

  std::map<int64_t, Decimal> required;  // by ascending asset id
  // Amounts of one asset merge: a buy with gross 100 and a fee of 1 in the quote asset needs 101
  // of it, checked as one sum.
  auto need = [&required](int64_t asset, const Decimal& amount) { add_to_total(required[asset], amount); };
  if (t.side == Side::buy) {
    need(t.quote_asset_id, t.gross);
  } else {
    need(t.base_asset_id, t.quantity);
  }
  if (t.fee.signum() > 0 && t.fee_asset_id) need(*t.fee_asset_id, t.fee);

  // `exchange_id IS ?3` matches the venue's rows, or only venue-less rows for a venue-less trade.
  sql::Stmt rows(h,
                 "SELECT delta FROM ledger_entries WHERE asset_id = ?1 AND occurred_at <= ?2 AND exchange_id IS ?3 "
                 "AND NOT (?4 IS NOT NULL AND ref_table = 'spot_trades' AND ref_id = ?4)");
  std::vector<Overdraw> out;
  std::optional<std::optional<std::string>> venue_name;  // read once, when first needed
  for (const auto& [asset, amount] : required) {
    // One prepared statement serves every asset, so it is reset before new values are bound.
    // Entries at the draft's own moment count as available.
    rows.reset().bind_all(asset, t.executed_at, t.exchange_id, editing);
    Decimal available;
    while (rows.step()) add_to_total(available, parse_decimal(column_view(rows, 0)));
    if (available >= amount) continue;
    Overdraw line;
    line.asset_id = asset;
    line.symbol = sql::query_text(h, "SELECT symbol FROM assets WHERE id = ?1", asset);
    line.available = available;
    line.required = amount;
    // The balance may be below zero: with -2 available and 3 required, the shortfall is 5.
    line.short_by = subtract_totals(amount, available);
    if (!venue_name) {
      // Filled with an empty name before the lookup, so a venue without a readable name is not
      // looked up again for the next asset.
      venue_name.emplace();
      if (t.exchange_id) {
        try {
          *venue_name = sql::query_text(h, "SELECT name FROM exchanges WHERE id = ?1", *t.exchange_id);
        } catch (const ApiError&) {
          // A venue whose name cannot be read is shown without one.
        }
      }
    }
    line.exchange_name = *venue_name;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace trevla
