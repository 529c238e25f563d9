/*
 * Reads futures position histories and funding payments from an imported table, previews what an
 * import would add, and commits it. position_rows and funding_rows turn table rows into row
 * structs plus a list of problems; the preview and write functions then apply the same row checks
 * and the same duplicate keys, so both judge a row alike. A write holds the database lock and one
 * transaction from its first insert to its last. Positions have to be imported before funding,
 * because a payment is stored only when exactly one position of its market was open at its time.
 */
#include "services/import_positions.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "api_error.h"
#include "db/assets.h"
#include "db/futures.h"
#include "db/futures_engine.h"
#include "db/ledger.h"
#include "db/import_assets.h"
#include "db/pairs.h"
#include "db/recorded_by.h"
#include "db/spot_trades.h"
#include "db/sql.h"
#include "helpers.h"
#include "services/import/columns.h"
#include "services/import/text.h"

namespace trevla {

namespace {

// Contract sizes a row's result may be matched to. Neighbours are a factor of ten apart, so their
// 5 % windows never overlap and the order of the list does not affect the answer.
constexpr std::array<std::string_view, 10> kSizeCandidates{"0.000001", "0.00001", "0.0001", "0.001", "0.01",
                                                            "0.1",      "1",       "10",     "100",   "1000"};
// Tried in order, so BUSD must stand before USD: with USD first, BTCBUSD would split into BTCB and
// USD instead of BTC and BUSD.
constexpr std::array<std::string_view, 7> kQuoteSuffixes{"USDT", "USDC", "BUSD", "USD", "BTC", "ETH", "EUR"};

// True also for a row with no cells at all. Readers skip such rows silently instead of reporting
// them as problems.
bool is_blank_row(const TableRow& row) {
  for (const auto& c : row)
    if (!trim_unicode(c).empty()) return false;
  return true;
}

// The candidate within 5 % of the size this row reveals; none when the row reveals nothing.
std::optional<Decimal> learned_size(bool long_side, const Decimal& entry, const Decimal& exit, const Decimal& contracts,
                                    const std::optional<Decimal>& fee, const std::optional<Decimal>& stated) {
  try {
    // The move is signed so that a winning trade is positive on either side. Example: a long from
    // 100 to 110 with 5 contracts, stated result 0.48 and fee 0.02 gives 0.48 + 0.02 = 0.50 before
    // fees, 0.50 / 10 = 0.05 per unit of price, and 0.05 / 5 = 0.01 as the size.
    const Decimal move = long_side ? exit - entry : entry - exit;
    // With no price move the result says nothing about size, and the division below would be by
    // zero.
    if (move.is_zero() || contracts.signum() <= 0 || !stated) return std::nullopt;
    // The stated result is taken as net of the fee, so the fee is added back; a missing fee counts
    // as zero.
    const Decimal before_fees = *stated + fee.value_or(Decimal{});
    const Decimal per_unit = before_fees / move;
    // A negative quotient means the stated result and the price move disagree in sign, as when
    // fees or other costs outweigh a small gain, so no size is drawn from this row.
    if (per_unit.signum() <= 0) return std::nullopt;
    const Decimal size = per_unit / contracts;
    if (size.signum() <= 0) return std::nullopt;
    static const Decimal twenty = Decimal::from_int(20);
    for (std::string_view text : kSizeCandidates) {
      const Decimal c = *Decimal::parse(text);
      // One twentieth of the candidate is the tolerance: 0.0104 is accepted as 0.01 because it is
      // off by 0.0004 against 0.0005 allowed, while 0.0106 matches nothing.
      if ((size - c).abs() <= c / twenty) return c;
    }
  } catch (const DecimalOverflow&) {
    // A division that cannot be carried out teaches nothing.
  }
  return std::nullopt;
}

// A row that passed the first pass but still lacks base, quote, contract size and quantity. The
// parsed contract count is kept beside its text so the second pass can multiply without parsing
// again.
struct FirstPass {
  ClosedPositionRow row;
  Decimal contracts;
};

constexpr std::string_view kOutOfRange = "an amount of this position is out of the range of decimals";

// Base and quote are joined without a separator because position_keys builds its symbol part the
// same way in SQL; the two formats have to change together or stored positions stop being
// recognised as duplicates.
std::string key_of(const ClosedPositionRow& r) { return fmt::format("{}{}|{}|{}", r.base, r.quote, r.opened_at, r.closed_at); }

}  // namespace

// Works in two passes: the first validates rows and learns each market's contract size where a row
// reveals one, the second fills in pair and quantity. A rejected row gets one problem, for the
// first check it fails.
PositionRows position_rows(const Table& table, const Mapping& mapping) {
  PositionRows out;
  const RoleReader r(mapping);
  // Keyed by the upper-cased market text as the file writes it, before any split into base and
  // quote.
  std::map<std::string, Decimal> sizes;
  std::vector<FirstPass> kept;
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    if (is_blank_row(row)) continue;
    const auto problem = [&](std::string reason) { out.problems.push_back({line, std::move(reason)}); };

    const std::string_view status = r.cell(row, ColumnRole::Status);
    // An empty status, or a mapping that yields none, is let through; otherwise the text must
    // contain "closed" in any letter case.
    if (!status.empty() && lower_text(status).find("closed") == std::string::npos) {
      problem(fmt::format("'{}' is not a closed position", shown_text(status)));
      continue;
    }
    const std::string_view market_cell = r.cell(row, ColumnRole::Pair);
    if (market_cell.empty()) {
      problem("no market named on this row");
      continue;
    }
    const std::string side = lower_text(r.cell(row, ColumnRole::Side));
    bool long_side;
    // Matching is by substring, so texts such as "Close Long" are understood. The long words are
    // tested first and win if a text holds both.
    if (side.find("long") != std::string::npos || side.find("buy") != std::string::npos) {
      long_side = true;
    } else if (side.find("short") != std::string::npos || side.find("sell") != std::string::npos) {
      long_side = false;
    } else if (side.empty()) {
      problem("nothing says whether this was long or short");
      continue;
    } else {
      problem(fmt::format("'{}' is neither long nor short", shown_text(side)));
      continue;
    }
    const auto opened = r.time(row, ColumnRole::Time);
    if (!opened) {
      problem("cannot read when this was opened");
      continue;
    }
    const auto closed = r.time(row, ColumnRole::ClosedAt);
    if (!closed) {
      problem("cannot read when this was closed");
      continue;
    }
    // Equal times are accepted, so a position opened and closed at the same instant is kept.
    if (*closed < *opened) {
      problem("this position closed before it opened");
      continue;
    }
    const auto entry = r.amount(row, ColumnRole::Price).amount;
    if (!entry) {
      problem("cannot read the entry price");
      continue;
    }
    const auto exit = r.amount(row, ColumnRole::ExitPrice).amount;
    if (!exit) {
      problem("cannot read the closing price");
      continue;
    }
    const auto contracts = r.amount(row, ColumnRole::Quantity).amount;
    if (!contracts) {
      problem("cannot read how much was closed");
      continue;
    }
    if (contracts->signum() <= 0) {
      problem("a closed position with nothing in it");
      continue;
    }
    const RoleAmount fee = r.amount(row, ColumnRole::Fee);
    std::optional<std::string> fee_asset;
    // A coin named in its own column wins over a symbol read together with the fee amount. With
    // neither, the coin stays unset and write_positions charges the fee in the quote asset.
    if (std::string named = upper_text(r.cell(row, ColumnRole::FeeAsset)); !named.empty()) {
      fee_asset = std::move(named);
    } else if (fee.symbol && !fee.symbol->empty()) {
      fee_asset = fee.symbol;
    }
    const auto stated = r.amount(row, ColumnRole::RealizedPnl).amount;

    FirstPass f;
    f.row.market = upper_text(market_cell);
    f.row.entry_price = entry->to_string();
    f.row.exit_price = exit->to_string();
    f.row.contracts = contracts->to_string();
    if (fee.amount) f.row.fee = fee.amount->to_string();
    f.row.fee_asset = fee_asset;
    if (stated) f.row.stated_result = stated->to_string();
    f.row.line = line;
    f.row.opened_at = *opened;
    f.row.closed_at = *closed;
    f.row.long_side = long_side;
    f.row.isolated = lower_text(r.cell(row, ColumnRole::MarginMode)).find("isolat") != std::string::npos;
    f.contracts = *contracts;
    // The first row that reveals a size settles it for the market; later rows are not consulted. A
    // row that reveals nothing leaves the entry absent so another row can still supply it.
    if (!sizes.contains(f.row.market))
      if (auto size = learned_size(long_side, *entry, *exit, *contracts, fee.amount, stated))
        sizes.emplace(f.row.market, *size);
    kept.push_back(std::move(f));
  }

  // This needs a separate pass because the size may have been learned from a row further down.
  // Problems found here therefore follow all those of the first pass, not the order of lines.
  for (auto& f : kept) {
    const auto size = sizes.find(f.row.market);
    if (size == sizes.end()) {
      out.problems.push_back(
          {f.row.line, fmt::format("cannot tell what one {} contract is worth: this position ended where it "
                                   "started, and no other row for it says either",
                                   shown_text(f.row.market))});
      continue;
    }
    const std::string letters = alnum_upper(f.row.market);
    bool split = false;
    for (std::string_view suffix : kQuoteSuffixes) {
      // The strict length comparison keeps the base from being empty: BTCUSDT becomes BTC and
      // USDT, but a bare USDT is not split and is reported below.
      if (letters.size() > suffix.size() && letters.ends_with(suffix)) {
        f.row.base = letters.substr(0, letters.size() - suffix.size());
        f.row.quote = std::string(suffix);
        split = true;
        break;
      }
    }
    if (!split) {
      out.problems.push_back({f.row.line, fmt::format("cannot read '{}' as a pair", shown_text(f.row.market))});
      continue;
    }
    // An overflow comes back as an empty result, which turns into a problem for this one row
    // instead of ending the whole read. Five contracts of size 0.01 give a quantity of 0.05.
    const auto quantity = f.contracts.checked_mul(size->second);
    if (!quantity) {
      out.problems.push_back({f.row.line, std::string(kOutOfRange)});
      continue;
    }
    f.row.contract_size = size->second.to_string();
    f.row.quantity = quantity->to_string();
    out.rows.push_back(std::move(f.row));
  }
  return out;
}

// Returns the first refusal, or nothing when the row may be written. Preview shows the text;
// write_positions uses just its presence, to skip the row.
std::optional<std::string> check_position_row(const ClosedPositionRow& row) {
  if (auto late = time_refusal(row.opened_at)) return late;
  if (auto late = time_refusal(row.closed_at)) return late;
  // Filled by the amount checks below through their last argument, then used for the overflow
  // checks, which is why those come after.
  Decimal quantity, entry, exit;
  if (auto bad = import_amount_refusal(row.quantity, "quantity", false, &quantity)) return bad;
  if (auto bad = import_amount_refusal(row.entry_price, "price", false, &entry)) return bad;
  if (auto bad = import_amount_refusal(row.exit_price, "price", false, &exit)) return bad;
  if (row.fee)
    if (auto bad = import_amount_refusal(*row.fee, "fee", true)) return bad;
  // What the replay multiplies: each fill's value, as the fill writer checks it, and the price
  // move over the quantity.
  for (const Decimal* price : {&entry, &exit}) {
    if (auto over = product_overflow(quantity, "quantity", *price, "price")) return ApiError::validation("{}", Shown{*over, kMessageChars}).message();
  }
  // Subtraction and multiplication are both checked, since two prices that are each in range can
  // still give a result that is not.
  const auto move = exit.checked_sub(entry);
  if (!move || !move->checked_mul(quantity)) return std::string(kOutOfRange);
  return std::nullopt;
}

std::optional<std::string> check_funding_row(const FundingRow& row) { return time_refusal(row.occurred_at); }

// Covers stored positions of all venues, however they were recorded. One that is still open gets 0
// as its closing time, so a closed row with a real closing time does not match it.
std::set<std::string> position_keys(sqlite3* db) {
  sql::Stmt st(db,
               "SELECT b.symbol || q.symbol, p.opened_at, IFNULL(p.closed_at, 0) FROM futures_positions p "
               "JOIN trading_pairs t ON t.id = p.pair_id JOIN assets b ON b.id = t.base_asset_id "
               "JOIN assets q ON q.id = t.quote_asset_id");
  std::set<std::string> out;
  while (st.step()) out.insert(fmt::format("{}|{}|{}", st.text(0), st.int64(1), st.int64(2)));
  return out;
}

// Writes nothing. Each row ends in exactly one of ready, duplicates or problems, and the total
// also counts the rows that could not be read.
ImportPreview preview_position_rows(Db& db, const std::vector<ClosedPositionRow>& rows,
                                    const std::vector<ImportProblem>& problems) {
  const std::set<std::string> known = known_symbols(db);
  std::set<std::string> keys;
  {
    // The lock is released at the end of this block; the checks below work on the copied keys.
    auto g = db.lock();
    keys = position_keys(g.handle());
  }
  ImportPreview p;
  p.rows = static_cast<int64_t>(rows.size() + problems.size());
  p.problems = problems;
  std::set<std::string> new_assets, new_pairs;
  for (const auto& row : rows) {
    if (auto problem = check_position_row(row)) {
      p.problems.push_back({row.line, std::move(*problem)});
      continue;
    }
    // Inserting tests and records at once, so the second of two equal rows in one file counts as a
    // duplicate just like one already stored.
    if (!keys.insert(key_of(row)).second) {
      ++p.duplicates;
      continue;
    }
    ++p.ready;
    const std::string base = normalize_symbol(row.base), quote = normalize_symbol(row.quote);
    if (!known.contains(base)) new_assets.insert(base);
    if (!known.contains(quote)) new_assets.insert(quote);
    // The commit makes the fee's own coin too, so the agreement must cover it.
    if (row.fee_asset) {
      const std::string fee = normalize_symbol(*row.fee_asset);
      if (!fee.empty() && !known.contains(fee)) new_assets.insert(fee);
    }
    new_pairs.insert(base + "/" + quote);
  }
  p.new_assets.assign(new_assets.begin(), new_assets.end());
  p.new_pairs.assign(new_pairs.begin(), new_pairs.end());
  return p;
}

// Stores each accepted row as a position with one opening and one closing fill. Rows are checked
// again here, so the result does not depend on a preview having run.
ImportOutcome write_positions(Db& db, std::optional<int64_t> venue, const std::vector<ClosedPositionRow>& rows,
                              bool create_missing) {
  auto guard = db.lock();
  sqlite3* h = guard.handle();
  std::set<std::string> keys = position_keys(h);
  // The commit comes after the last row and the contract sizes, so an exception on the way leaves
  // without committing a partly imported file.
  sql::Transaction tx(guard);
  AssetIdsBySymbol asset_ids = asset_ids_by_symbol(h);
  std::map<std::pair<int64_t, int64_t>, int64_t> pair_ids;
  // The size each pair ends the file with, pairs in the order the file first names them: the
  // upserts at the end leave the rows, their ids and order as one upsert per position would.
  std::vector<std::pair<int64_t, std::string>> sizes;
  std::unordered_map<int64_t, size_t> size_of_pair;
  ImportOutcome out;
  for (const auto& row : rows) {
    if (check_position_row(row)) {
      ++out.skipped;
      continue;
    }
    const std::string key = key_of(row);
    if (keys.contains(key)) {
      ++out.duplicates;
      continue;
    }
    const int64_t base = asset_for_import(asset_ids, create_missing, h, out.created_assets, row.base);
    const int64_t quote = asset_for_import(asset_ids, create_missing, h, out.created_assets, row.quote);
    std::optional<int64_t> fee_asset;
    // Three cases: a named coin is used, even if there is no fee; a fee without a coin falls back
    // to the quote asset; with neither, the fill gets no fee asset.
    if (row.fee_asset && !normalize_symbol(*row.fee_asset).empty())
      fee_asset = asset_for_import(asset_ids, create_missing, h, out.created_assets, *row.fee_asset);
    else if (row.fee)
      fee_asset = quote;
    // The 0 is a placeholder, replaced at once when the key is new, so ensure_pair runs once for
    // each distinct base and quote.
    auto [pair, fresh] = pair_ids.try_emplace({base, quote}, 0);
    if (fresh) pair->second = ensure_pair(h, base, quote);

    NewFuturesPosition pos;
    pos.pair_id = pair->second;
    pos.exchange_id = venue;
    pos.direction = row.long_side ? Direction::Long : Direction::Short;
    pos.margin_mode = row.isolated ? "ISOLATED" : "CROSS";
    pos.settle_asset_id = quote;
    pos.opened_at = row.opened_at;
    pos.stated_realized_pnl = row.stated_result;
    HeldPosition held = insert_held_position(h, pos, RecordedBy::import, base, quote);

    NewFuturesFill open;
    open.position_id = held.id;
    open.kind = FillKind::Open;
    open.executed_at = row.opened_at;
    open.quantity = row.quantity;
    open.price = row.entry_price;
    // One recompute once the position is whole: its rows are the newest, so the ids come out
    // as they would after recomputing at each fill.
    insert_fill(h, open, held);
    // The copy carries over the position and the full quantity, so the second fill closes exactly
    // what the first opened. The whole fee is put on this fill; the opening one has none.
    NewFuturesFill close = open;
    close.kind = FillKind::Close;
    close.executed_at = row.closed_at;
    close.price = row.exit_price;
    close.fee_amount = row.fee;
    close.fee_asset_id = fee_asset;
    insert_fill(h, close, held);
    recompute_held_position(h, held);

    const auto [size, first] = size_of_pair.try_emplace(pair->second, sizes.size());
    if (first) sizes.emplace_back(pair->second, row.contract_size);
    else sizes[size->second].second = row.contract_size;
    // Recorded after the position is written, so a later row with the same key is counted as a
    // duplicate.
    keys.insert(key);
    ++out.imported;
  }
  for (const auto& [pair, size] : sizes) {
    // SQLite treats NULLs as distinct in a unique index, hence the IFNULL in the conflict target:
    // an import without a venue updates its earlier size instead of adding another row.
    sql::Stmt::cached(h,
                      "INSERT INTO contract_sizes (pair_id, exchange_id, size, learned_at) VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT (pair_id, IFNULL(exchange_id, -1)) DO UPDATE SET size = excluded.size, "
                      "learned_at = excluded.learned_at")
        .bind_all(pair, venue, size, now_millis())
        .run();
  }
  // std::unique removes only neighbouring repeats, so the names have to be sorted first.
  std::sort(out.created_assets.begin(), out.created_assets.end());
  out.created_assets.erase(std::unique(out.created_assets.begin(), out.created_assets.end()), out.created_assets.end());
  tx.commit();
  return out;
}

// Picks the funding payments out of a table that may hold other flows. Their amounts stay text;
// which position a payment belongs to is decided later, against the database.
FundingRows funding_rows(const Table& table, const Mapping& mapping) {
  FundingRows out;
  const RoleReader r(mapping);
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    if (is_blank_row(row)) continue;
    // Other kinds of flow are passed over without a problem, so they do not appear in the
    // preview's row count.
    if (lower_text(r.cell(row, ColumnRole::FlowType)).find("funding") == std::string::npos) continue;
    const auto problem = [&](std::string reason) { out.problems.push_back({line, std::move(reason)}); };
    const std::string_view market = r.cell(row, ColumnRole::Pair);
    // Dashes are ignored when deciding whether a market is named, so "--" and "- -" both count as
    // empty. The test alone strips them; the stored market keeps the cell's text in upper case.
    const size_t first = market.find_first_not_of('-'), last = market.find_last_not_of('-');
    if (first == std::string_view::npos || trim_unicode(market.substr(first, last - first + 1)).empty()) {
      problem("funding with no market named");
      continue;
    }
    const auto at = r.time(row, ColumnRole::Time);
    if (!at) {
      problem(fmt::format("cannot read the time '{}'", shown_text(r.cell(row, ColumnRole::Time))));
      continue;
    }
    std::string_view text = r.cell(row, ColumnRole::Quantity);
    if (text.empty()) text = r.cell(row, ColumnRole::Gross);
    Decimal amount;
    try {
      amount = parse_decimal(text);
    } catch (const ApiError&) {
      problem(fmt::format("cannot read the amount '{}'", shown_text(text)));
      continue;
    }
    // A zero payment changes nothing and is dropped without being reported.
    if (amount.is_zero()) continue;
    // The amount keeps the scale the file wrote it at: the key of a payment uses it as stored.
    std::string written(trim_unicode(text));
    // A leading plus is removed, so "+0.50" is kept as "0.50".
    if (!written.empty() && written[0] == '+') written.erase(0, 1);
    out.rows.push_back({upper_text(market), std::move(written), line, *at});
  }
  return out;
}

namespace {

// The caller passes how many positions matched, which must not be 1: zero asks for the positions
// to be imported first, more than one says the payment is ambiguous.
std::string no_funding_position(std::string_view market, size_t open) {
  if (open == 0) return fmt::format("no {} position was open then; import the positions first", shown_text(market));
  return fmt::format("{} {} positions were open at once, so nothing here can say which paid this", open,
                     shown_text(market));
}

}  // namespace

// Both ends of the span are inclusive, and a position without a closing time matches from its
// opening on. The query upper-cases just the stored symbols, so the market has to arrive in upper
// case, as funding_rows makes it.
std::variant<int64_t, std::string> position_for_funding(sqlite3* db, std::string_view market, int64_t at) {
  sql::Stmt st(db,
               "SELECT p.id FROM futures_positions p JOIN trading_pairs t ON t.id = p.pair_id "
               "JOIN assets b ON b.id = t.base_asset_id JOIN assets q ON q.id = t.quote_asset_id "
               "WHERE UPPER(b.symbol || q.symbol) = ?1 AND p.opened_at <= ?2 AND (p.closed_at IS NULL OR p.closed_at >= ?2)");
  st.bind_all(market, at);
  std::vector<int64_t> ids;
  while (st.step()) ids.push_back(st.int64(0));
  if (ids.size() != 1) return no_funding_position(market, ids.size());
  return ids[0];
}

// Loads all positions once so that matching many payments needs no query for each. Spans are
// grouped by market, and where_ remembers the group and index of each position.
FundingPositions::FundingPositions(sqlite3* db) {
  // The market is made by the same UPPER as position_for_funding's, so both match alike.
  sql::Stmt st(db,
               "SELECT p.id, UPPER(b.symbol || q.symbol), p.opened_at, p.closed_at, p.settle_asset_id "
               "FROM futures_positions p JOIN trading_pairs t ON t.id = p.pair_id "
               "JOIN assets b ON b.id = t.base_asset_id JOIN assets q ON q.id = t.quote_asset_id");
  while (st.step()) {
    auto& group = by_market_[st.text(1)];
    // The size is taken before the push below, so it is the index the new span is about to get.
    // Swapping the two lines would make every lookup point one past its span.
    where_[st.int64(0)] = {st.text(1), group.size()};
    group.push_back({st.int64(0), st.int64(2), st.opt_int64(3), st.int64(4)});
  }
}

// Gives the same answer as position_for_funding, from memory. The id is meaningful only when
// exactly one span matched, as each match overwrites it.
std::variant<int64_t, std::string> FundingPositions::find(std::string_view market, int64_t at) const {
  const auto it = by_market_.find(std::string(market));
  size_t open = 0;
  int64_t id = 0;
  if (it != by_market_.end()) {
    for (const Span& s : it->second) {
      if (s.opened_at > at || (s.closed_at && *s.closed_at < at)) continue;
      ++open;
      id = s.id;
    }
  }
  if (open != 1) return no_funding_position(market, open);
  return id;
}

// The position must be one loaded by the constructor; for an unknown id, at() throws
// std::out_of_range.
int64_t FundingPositions::settle_asset(int64_t position) const {
  const auto& [market, place] = where_.at(position);
  return by_market_.at(market)[place].settle_asset;
}

// Rereads the span of one position after a recompute may have moved it. Market and settle asset
// keep their loaded values.
void FundingPositions::refresh(sqlite3* db, int64_t position) {
  const auto& [market, place] = where_.at(position);
  auto st = sql::Stmt::cached(db, "SELECT opened_at, closed_at FROM futures_positions WHERE id = ?1");
  st.bind(1, position).one();
  Span& s = by_market_.at(market)[place];
  s.opened_at = st.int64(0);
  s.closed_at = st.opt_int64(1);
}

namespace {

// The cashflow writer stores an amount in its canonical form, so both sides of the key are
// compared that way: -0.50 in a file is the -0.5 it wrote last time.
std::string funding_key(int64_t position, int64_t at, std::string_view amount) {
  return fmt::format("{}|{}|{}", position, at, parse_decimal(amount).to_string());
}

std::set<std::string> funding_keys(sqlite3* db) {
  sql::Stmt st(db, "SELECT position_id, occurred_at, amount FROM futures_cashflows WHERE kind = 'FUNDING'");
  std::set<std::string> out;
  while (st.step()) out.insert(funding_key(st.int64(0), st.int64(1), st.text(2)));
  return out;
}

}  // namespace

// The lock is held throughout, so keys and positions describe the same state of the database.
// Nothing is written.
ImportPreview preview_funding_rows(Db& db, const std::vector<FundingRow>& rows,
                                   const std::vector<ImportProblem>& problems) {
  auto guard = db.lock();
  sqlite3* h = guard.handle();
  std::set<std::string> keys = funding_keys(h);
  const FundingPositions positions(h);
  ImportPreview p;
  p.rows = static_cast<int64_t>(rows.size() + problems.size());
  p.problems = problems;
  for (const auto& row : rows) {
    if (auto problem = check_funding_row(row)) {
      p.problems.push_back({row.line, std::move(*problem)});
      continue;
    }
    const auto found = positions.find(row.market, row.occurred_at);
    if (const auto* message = std::get_if<std::string>(&found)) {
      p.problems.push_back({row.line, *message});
      continue;
    }
    // The key contains the matched position, so equal amounts at the same time in two markets
    // remain two payments, while a repeat on one position is a duplicate.
    if (!keys.insert(funding_key(std::get<int64_t>(found), row.occurred_at, row.amount)).second) {
      ++p.duplicates;
      continue;
    }
    ++p.ready;
  }
  return p;
}

namespace {

// Positions paid in this commit whose recompute waits for its end. Each is recomputed once, in
// the order of its last payment: recomputing puts a position's ledger rows (and its correction)
// after every row written before, so that order leaves all rows in the order that recomputing
// after each payment gives.
class PendingRecomputes {
 public:
  // Each payment is appended and its index remembered as the position's latest. Payments to 7, 9
  // and 7 give the order 7, 9, 7 with last indexes 2 for position 7 and 1 for position 9.
  void touch(int64_t position) {
    last_[position] = order_.size();
    order_.push_back(position);
  }
  void flush(sqlite3* db) {
    for (size_t i = 0; i < order_.size(); ++i) {
      // Entries that are not a position's last are passed over: in the order 7, 9, 7 this
      // recomputes 9 and then 7, once each.
      if (last_.at(order_[i]) == i) recompute_position(db, order_[i], true);
    }
    order_.clear();
    last_.clear();
  }

 private:
  std::vector<int64_t> order_;
  std::unordered_map<int64_t, size_t> last_;
};

}  // namespace

// Inserts payments in file order and delays recomputing where the position's span cannot change. A
// row that fails its check or has no single matching position is counted as skipped.
ImportOutcome write_funding_rows(Db& db, const std::vector<FundingRow>& rows) {
  auto guard = db.lock();
  sqlite3* h = guard.handle();
  sql::Transaction tx(guard);
  std::set<std::string> keys = funding_keys(h);
  FundingPositions positions(h);
  PendingRecomputes pending;
  std::unordered_set<int64_t> steady;  // positions whose span a recompute keeps
  ImportOutcome out;
  for (const auto& row : rows) {
    if (check_funding_row(row)) {
      ++out.skipped;
      continue;
    }
    const auto found = positions.find(row.market, row.occurred_at);
    if (std::holds_alternative<std::string>(found)) {
      ++out.skipped;
      continue;
    }
    const int64_t id = std::get<int64_t>(found);
    const std::string key = funding_key(id, row.occurred_at, row.amount);
    if (keys.contains(key)) {
      ++out.duplicates;
      continue;
    }
    NewFuturesCashflow c;
    c.position_id = id;
    c.kind = CashflowKind::Funding;
    c.occurred_at = row.occurred_at;
    c.amount = row.amount;
    c.asset_id = positions.settle_asset(id);
    // Recomputing is left to the branches below; without one of them the position's figures would
    // not include this payment.
    insert_cashflow(h, c, Recompute::later);
    // A payment never moves a position's span, unless the stored span is out of date or its
    // close comes from the clock: such a position is recomputed at once, as the next payments'
    // matching must see its new span.
    if (steady.contains(id) || (recompute_keeps_span(h, id) && steady.insert(id).second)) {
      // The payment that first proves a position steady also lands here, as the insert then
      // returns true; later ones find the id in the set and avoid asking again.
      pending.touch(id);
    } else {
      // Waiting positions received their payments earlier, so they are recomputed before this one
      // to keep the ledger rows in payment order.
      pending.flush(h);
      recompute_position(h, id, true);
      positions.refresh(h, id);
    }
    keys.insert(key);
    ++out.imported;
  }
  // Has to run before the commit, so that payments and the recomputed positions are stored
  // together.
  pending.flush(h);
  tx.commit();
  return out;
}

}  // namespace trevla
