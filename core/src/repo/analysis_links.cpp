#include "repo/analysis_links.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include <fmt/format.h>

#include "api_error.h"
#include "db/ledger.h"
#include "db/sql.h"

namespace trevla {

namespace {

// The trade's fee share of a matched quantity, when its quote value is known. The fee is
// multiplied by the matched quantity first and divided once: a share taken as a rounded quotient
// first (12.6 × (0.05 ÷ 0.3)) would carry that rounding into a figure that is exactly 2.1.
void add_fee_share(const TradeForLink& t, const Decimal& matched, Decimal& fee, bool& outside) {
  if (t.fee_amount.is_zero()) return;
  if (t.quantity.is_zero()) {
    throw ApiError::validation("spot trade {} has a fee but no quantity to share it over", t.id);
  }
  if (t.fee_asset_id && *t.fee_asset_id == t.quote_asset_id) {
    add_to_total(fee, t.fee_amount * matched / t.quantity);
  } else if (t.fee_value) {
    add_to_total(fee, *t.fee_value * matched / t.quantity);
  } else {
    outside = true;
  }
}

}  // namespace

namespace {

// The text of a column without a copy; valid until the statement steps again. A column of
// another type fails as Stmt::text does.
std::string_view column_view(const sql::Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) st.text(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.raw(), col))) : std::string_view();
}

// The nine columns of a trade from `first` on (id to fee_value), read as load_trade_for_link
// reads them, with the quote asset of its pair found elsewhere.
TradeForLink trade_fields(const sql::Stmt& st, int first, int64_t quote_asset_id) {
  TradeForLink t;
  t.id = st.int64(first);
  t.pair_id = st.int64(first + 1);
  t.side = parse_side(column_view(st, first + 2));
  t.executed_at = st.int64(first + 3);
  t.quantity = parse_decimal(column_view(st, first + 4));
  t.price = parse_decimal(column_view(st, first + 5));
  t.fee_amount = parse_decimal(column_view(st, first + 6));
  t.fee_asset_id = st.opt_int64(first + 7);
  if (!st.is_null(first + 8)) t.fee_value = parse_decimal(column_view(st, first + 8));
  t.quote_asset_id = quote_asset_id;
  return t;
}

// The ten columns of a trade from `first` on, the quote asset of its pair last.
TradeForLink trade_at(const sql::Stmt& st, int first) {
  TradeForLink t = trade_fields(st, first, 0);
  t.quote_asset_id = st.int64(first + 9);
  return t;
}

constexpr const char* kTradeFields =
    "{0}.id, {0}.pair_id, {0}.side, {0}.executed_at, {0}.quantity, {0}.price, {0}.fee_amount, {0}.fee_asset_id, "
    "{0}.fee_value";
constexpr const char* kTradeColumns =
    "{0}.id, {0}.pair_id, {0}.side, {0}.executed_at, {0}.quantity, {0}.price, {0}.fee_amount, {0}.fee_asset_id, "
    "{0}.fee_value, {1}.quote_asset_id";

// The stored matched quantities of every link, per trade on either side, in link id order: one
// read instead of a sum statement per trade.
std::unordered_map<int64_t, std::vector<std::string>> link_quantities_by_trade(sqlite3* db) {
  std::unordered_map<int64_t, std::vector<std::string>> out;
  sql::Stmt st(db, "SELECT buy_trade_id, sell_trade_id, matched_qty FROM trade_links ORDER BY id");
  while (st.step()) {
    std::string qty = st.text(2);
    out[st.int64(0)].push_back(qty);
    out[st.int64(1)].push_back(std::move(qty));
  }
  return out;
}

// What matched_qty_on_trade sums, from the texts read above.
Decimal matched_of(const std::unordered_map<int64_t, std::vector<std::string>>& texts, int64_t trade_id) {
  Decimal sum;
  auto it = texts.find(trade_id);
  if (it == texts.end()) return sum;
  for (const std::string& t : it->second) add_to_total(sum, parse_decimal(t));
  return sum;
}

}  // namespace

TradeLinkView link_result(const TradeForLink& self, const TradeForLink& counterpart, int64_t link_id,
                          const Decimal& matched_qty) {
  const TradeForLink& buy = self.side == Side::buy ? self : counterpart;
  const TradeForLink& sell = self.side == Side::buy ? counterpart : self;
  TradeLinkView v;
  v.link_id = link_id;
  v.counterpart_id = counterpart.id;
  v.counterpart_side = counterpart.side;
  v.counterpart_at = counterpart.executed_at;
  v.counterpart_price = counterpart.price;
  v.matched_qty = matched_qty;
  v.counterpart_closes = counterpart.executed_at > self.executed_at ||
                         (counterpart.executed_at == self.executed_at && counterpart.id > self.id);
  v.gross_pnl = (sell.price - buy.price) * matched_qty;
  add_fee_share(buy, matched_qty, v.fee_quote, v.fees_outside_quote);
  add_fee_share(sell, matched_qty, v.fee_quote, v.fees_outside_quote);
  v.net_pnl = subtract_totals(v.gross_pnl, v.fee_quote);
  return v;
}

namespace {

// The coverage of each listed trade, worked out in one pass over the ids: each trade and its
// links (as the BUY, as the SELL) are read by id through the indexes, and a trade listed again
// reuses what its first turn worked out. What fails is raised at the first id it concerns, in
// the order working out one trade alone meets it: a missing trade, a text that does not read (the
// matched quantity before the counterpart), a fee without a quantity.
std::vector<TradeCoverage> coverage_of_ids(const Db::Guard& guard, const std::vector<int64_t>& trade_ids) {
  std::vector<TradeCoverage> out;
  if (trade_ids.empty()) return out;
  static const std::string kTrade =
      fmt::format("SELECT {} FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id WHERE t.id = ?1",
                  fmt::format(fmt::runtime(kTradeColumns), "t", "p"));
  static const std::array<std::string, 2> kLinks = [] {
    std::array<std::string, 2> texts;
    const char* sides[] = {"buy", "sell"};
    for (size_t i = 0; i < 2; ++i) {
      texts[i] = fmt::format(
          "SELECT l.id, l.matched_qty, {2} FROM trade_links l "
          "JOIN spot_trades c ON c.id = l.{1}_trade_id JOIN trading_pairs cp ON cp.id = c.pair_id "
          "WHERE l.{0}_trade_id = ?1",
          sides[i], sides[1 - i], fmt::format(fmt::runtime(kTradeColumns), "c", "cp"));
    }
    return texts;
  }();
  struct LinkRow {
    int64_t link_id = 0;
    std::string matched_qty;
    TradeForLink other;
    std::exception_ptr matched_error, other_error;
  };

  auto trade_st = sql::Stmt::cached(guard, kTrade);
  std::array<sql::Stmt, 2> link_sts{sql::Stmt::cached(guard, kLinks[0]), sql::Stmt::cached(guard, kLinks[1])};
  std::unordered_map<int64_t, size_t> done;  // trade id -> its entry in `out`
  out.reserve(trade_ids.size());
  for (int64_t id : trade_ids) {
    if (const auto seen = done.find(id); seen != done.end()) {
      out.push_back(out[seen->second]);
      continue;
    }
    trade_st.reset().bind(1, id);
    if (!trade_st.step()) throw ApiError::not_found("spot trade {}", id);
    const TradeForLink t = trade_at(trade_st, 0);
    std::vector<LinkRow> rows;
    for (sql::Stmt& st : link_sts) {
      st.reset().bind(1, id);
      while (st.step()) {
        LinkRow& row = rows.emplace_back();
        row.link_id = st.int64(0);
        try {
          row.matched_qty = st.text(1);
        } catch (...) {
          row.matched_error = std::current_exception();
        }
        try {
          row.other = trade_at(st, 2);
        } catch (...) {
          row.other_error = std::current_exception();
        }
      }
    }
    std::sort(rows.begin(), rows.end(), [](const LinkRow& a, const LinkRow& b) { return a.link_id < b.link_id; });

    TradeCoverage& c = out.emplace_back();
    c.trade_id = t.id;
    c.side = t.side;
    c.quantity = t.quantity;
    for (const LinkRow& row : rows) {
      if (row.matched_error) std::rethrow_exception(row.matched_error);
      const Decimal matched = parse_decimal(row.matched_qty);
      if (row.other_error) std::rethrow_exception(row.other_error);
      TradeLinkView v = link_result(t, row.other, row.link_id, matched);
      add_to_total(c.matched_qty, matched);
      add_to_total(c.gross_pnl, v.gross_pnl);
      add_to_total(c.fee_quote, v.fee_quote);
      c.fees_outside_quote = c.fees_outside_quote || v.fees_outside_quote;
      c.links.push_back(std::move(v));
    }
    if (!t.quantity.is_zero()) c.percent = (c.matched_qty / t.quantity * Decimal::from_int(100)).round_half_even(2);
    c.remaining_qty = subtract_totals(t.quantity, c.matched_qty);
    c.net_pnl = subtract_totals(c.gross_pnl, c.fee_quote);
    done.emplace(id, out.size() - 1);
  }
  return out;
}

}  // namespace

std::vector<TradeCoverage> trades_coverage(Db& db, const std::vector<int64_t>& trade_ids) {
  auto g = db.lock();
  return coverage_of_ids(g, trade_ids);
}

std::vector<TradeCoverage> pair_coverage(Db& db, std::optional<int64_t> pair_id) {
  auto g = db.lock();
  std::vector<int64_t> ids;
  {
    sql::Stmt st(g.handle(),
                 "SELECT id FROM spot_trades WHERE (?1 IS NULL OR pair_id = ?1) ORDER BY executed_at DESC, id DESC");
    st.bind(1, pair_id);
    while (st.step()) ids.push_back(st.int64(0));
  }
  return coverage_of_ids(g, ids);
}

void for_each_round_trip(sqlite3* db, const std::function<void(const RoundTrip&)>& each) {
  // The pairs, symbols and venues are few: read once and looked up here, so the statement over
  // the links joins only their two trades. A pair whose asset is missing stays out, as a join
  // with the assets would leave its links out.
  std::unordered_map<int64_t, std::string> symbols;
  {
    sql::Stmt st(db, "SELECT id, symbol FROM assets");
    while (st.step()) symbols.emplace(st.int64(0), st.text(1));
  }
  struct PairInfo {
    int64_t quote = 0;
    const std::string* base_symbol = nullptr;
    const std::string* quote_symbol = nullptr;
  };
  std::unordered_map<int64_t, PairInfo> pairs;
  {
    sql::Stmt st(db, "SELECT id, base_asset_id, quote_asset_id FROM trading_pairs");
    while (st.step()) {
      const auto base = symbols.find(st.int64(1));
      const auto quote = symbols.find(st.int64(2));
      if (base == symbols.end() || quote == symbols.end()) continue;
      pairs.emplace(st.int64(0), PairInfo{quote->first, &base->second, &quote->second});
    }
  }
  std::unordered_map<int64_t, std::string> venues;
  {
    sql::Stmt st(db, "SELECT id, name FROM exchanges");
    while (st.step()) venues.emplace(st.int64(0), st.text(1));
  }

  // The links are taken a few thousand at a time, and the trades they name are read in one pass
  // over their range of ids: looking up both trades of every link costs as much again. Where the
  // range is mostly other trades, the named ones are looked up one by one instead.
  struct LinkRow {
    int64_t id = 0, buy = 0, sell = 0;
    std::string matched_qty;
    std::exception_ptr error;  // the quantity is no text: raised at the link's turn
  };
  // A trade as load_trade_for_link reads it; one that does not read keeps its error for the
  // first link that needs it, where loading the link's trades fails.
  struct Slot {
    TradeForLink trade;
    const PairInfo* pair = nullptr;  // none: the trade or its pair is missing
    std::optional<int64_t> venue;
    std::exception_ptr error;
  };
  const std::string trade_columns = fmt::format(fmt::runtime(kTradeFields), "t") + ", t.exchange_id";
  sql::Stmt links(db, "SELECT id, buy_trade_id, sell_trade_id, matched_qty FROM trade_links ORDER BY id");
  sql::Stmt range(db, "SELECT " + trade_columns + " FROM spot_trades t WHERE t.id BETWEEN ?1 AND ?2 ORDER BY t.id");
  sql::Stmt one(db, "SELECT " + trade_columns + " FROM spot_trades t WHERE t.id = ?1");
  int64_t last_pair_id = 0;
  const PairInfo* last_pair = nullptr;
  auto load = [&](const sql::Stmt& st, Slot& slot) {
    const int64_t pair_id = st.int64(1);
    if (last_pair == nullptr || pair_id != last_pair_id) {
      const auto it = pairs.find(pair_id);
      if (it == pairs.end()) return;
      last_pair = &it->second;
      last_pair_id = pair_id;
    }
    slot.pair = last_pair;
    try {
      slot.trade = trade_fields(st, 0, last_pair->quote);
    } catch (...) {
      slot.error = std::current_exception();
    }
    slot.venue = st.opt_int64(9);
  };

  constexpr size_t kChunk = 4096;
  std::vector<LinkRow> chunk(kChunk);
  std::vector<int64_t> ids;  // the trades the chunk names, ascending
  std::vector<Slot> slots;   // by position in ids
  ids.reserve(2 * kChunk);
  slots.reserve(2 * kChunk);
  RoundTrip r;
  for (bool more = true; more;) {
    size_t n = 0;
    while (n < kChunk && (more = links.step())) {
      LinkRow& l = chunk[n++];
      l.id = links.int64(0);
      l.buy = links.int64(1);
      l.sell = links.int64(2);
      l.error = nullptr;
      try {
        l.matched_qty.assign(column_view(links, 3));
      } catch (...) {
        l.error = std::current_exception();
      }
    }
    if (n == 0) break;
    ids.clear();
    for (size_t i = 0; i < n; ++i) {
      ids.push_back(chunk[i].buy);
      ids.push_back(chunk[i].sell);
    }
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    slots.clear();
    slots.resize(ids.size());
    const uint64_t span = static_cast<uint64_t>(ids.back()) - static_cast<uint64_t>(ids.front());
    if (span <= 8 * ids.size() + 1024) {
      range.reset();
      range.bind_all(ids.front(), ids.back());
      size_t k = 0;
      while (range.step()) {
        const int64_t id = range.int64(0);
        while (k < ids.size() && ids[k] < id) ++k;
        if (k == ids.size()) break;
        if (ids[k] == id) load(range, slots[k]);
      }
    } else {
      for (size_t k = 0; k < ids.size(); ++k) {
        one.reset();
        one.bind(1, ids[k]);
        if (one.step()) load(one, slots[k]);
      }
    }
    // Links mostly name the trades in the order of their ids: the place after the last one found
    // is tried first.
    size_t next = 0;
    auto slot_of = [&](int64_t id) -> const Slot& {
      if (next >= ids.size() || ids[next] != id) {
        next = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
      }
      return slots[next++];
    };
    for (size_t i = 0; i < n; ++i) {
      LinkRow& l = chunk[i];
      const Slot& b = slot_of(l.buy);
      const Slot& s = slot_of(l.sell);
      // A link whose trade or pair is missing is left out, as a join with them would leave it out.
      if (b.pair == nullptr || s.pair == nullptr) continue;
      if (l.error) std::rethrow_exception(l.error);
      r.link.id = l.id;
      r.link.buy_trade_id = l.buy;
      r.link.sell_trade_id = l.sell;
      r.link.matched_qty.swap(l.matched_qty);
      r.link.quote_asset_id = b.pair->quote;
      r.link.quote_symbol = *b.pair->quote_symbol;
      if (b.error) std::rethrow_exception(b.error);
      r.buy = b.trade;
      if (s.error) std::rethrow_exception(s.error);
      r.sell = s.trade;
      r.sell_base_symbol = *s.pair->base_symbol;
      r.sell_venue.reset();
      if (s.venue) {
        if (auto v = venues.find(*s.venue); v != venues.end()) r.sell_venue = v->second;
      }
      each(r);
    }
  }
}

std::vector<MatchedRealized> matched_realized(Db& db, const Window& window) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  std::map<int64_t, MatchedRealized> lines;
  auto line_of = [&](int64_t asset, const std::string& symbol) -> MatchedRealized& {
    auto [it, created] = lines.try_emplace(asset);
    if (created) {
      it->second.asset_id = asset;
      it->second.asset_symbol = symbol;
    }
    return it->second;
  };
  for_each_round_trip(h, [&](const RoundTrip& r) {
    if (!window.contains(std::max(r.buy.executed_at, r.sell.executed_at))) return;
    const TradeLinkView v = link_result(r.buy, r.sell, r.link.id, parse_decimal(r.link.matched_qty));
    MatchedRealized& line = line_of(r.link.quote_asset_id, r.link.quote_symbol);
    add_to_total(line.gross_pnl, v.gross_pnl);
    add_to_total(line.fee_quote, v.fee_quote);
    add_to_total(line.net_pnl, v.net_pnl);
    ++line.matches;
    line.fees_outside_quote = line.fees_outside_quote || v.fees_outside_quote;
  });
  struct TradeRow {
    int64_t id;
    std::string quantity;
    int64_t quote_asset_id;
    std::string quote_symbol;
  };
  std::vector<TradeRow> trades;
  {
    sql::Stmt st(h,
                 "SELECT t.id, t.quantity, p.quote_asset_id, q.symbol FROM spot_trades t "
                 "JOIN trading_pairs p ON p.id = t.pair_id JOIN assets q ON q.id = p.quote_asset_id ORDER BY t.id");
    while (st.step()) trades.push_back({st.int64(0), st.text(1), st.int64(2), st.text(3)});
  }
  const auto linked = link_quantities_by_trade(h);
  for (const TradeRow& t : trades) {
    const Decimal open = subtract_totals(parse_decimal(t.quantity), matched_of(linked, t.id));
    if (open.signum() > 0) ++line_of(t.quote_asset_id, t.quote_symbol).unmatched_trades;
  }
  std::vector<MatchedRealized> out;
  out.reserve(lines.size());
  for (auto& [id, line] : lines) out.push_back(std::move(line));
  return out;
}

std::vector<ProposedLink> fifo_proposals(Db& db, std::optional<int64_t> pair_id) {
  struct TradeRow {
    int64_t id;
    int64_t pair_id;
    std::string side;
    int64_t executed_at;
    std::string quantity;
    std::string price;
    std::string base_symbol;
    std::string quote_symbol;
  };
  struct Open {
    const TradeRow* row;
    Side side;
    Decimal price;
    Decimal open;
  };
  std::vector<TradeRow> rows;
  std::vector<Open> trades;
  {
    auto g = db.lock();
    sql::Stmt st(g.handle(),
                 "SELECT t.id, t.pair_id, t.side, t.executed_at, t.quantity, t.price, b.symbol, q.symbol "
                 "FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
                 "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id "
                 "WHERE (?1 IS NULL OR t.pair_id = ?1) ORDER BY t.pair_id, t.executed_at, t.id");
    st.bind(1, pair_id);
    while (st.step()) {
      rows.push_back({st.int64(0), st.int64(1), st.text(2), st.int64(3), st.text(4), st.text(5), st.text(6),
                      st.text(7)});
    }
    trades.reserve(rows.size());
    const auto linked = link_quantities_by_trade(g.handle());
    for (const TradeRow& r : rows) {
      const Decimal quantity = parse_decimal(r.quantity);
      const Decimal matched = matched_of(linked, r.id);
      const Side side = parse_side(r.side);
      const Decimal price = parse_decimal(r.price);
      trades.push_back({&r, side, price, subtract_totals(quantity, matched)});
    }
  }

  std::vector<ProposedLink> out;
  struct Entry {
    const Open* trade;
    Decimal free;
  };
  std::deque<Entry> queue;
  std::optional<int64_t> current_pair;
  for (const Open& t : trades) {
    if (t.row->pair_id != current_pair) {
      queue.clear();
      current_pair = t.row->pair_id;
    }
    Decimal r = t.open;
    if (r.signum() <= 0) continue;
    while (r.signum() > 0 && !queue.empty() && queue.front().trade->side != t.side) {
      Entry& f = queue.front();
      const Decimal m = r < f.free ? r : f.free;
      const Open& buy = t.side == Side::buy ? t : *f.trade;
      const Open& sell = t.side == Side::buy ? *f.trade : t;
      ProposedLink p;
      p.buy_trade_id = buy.row->id;
      p.sell_trade_id = sell.row->id;
      p.matched_qty = m;
      p.buy_at = buy.row->executed_at;
      p.sell_at = sell.row->executed_at;
      p.buy_price = buy.price;
      p.sell_price = sell.price;
      p.base_symbol = t.row->base_symbol;
      p.quote_symbol = t.row->quote_symbol;
      p.gross_pnl = (sell.price - buy.price) * m;
      out.push_back(std::move(p));
      r = r - m;
      if (f.free != m) {
        f.free = f.free - m;
      } else {
        queue.pop_front();
      }
    }
    if (r.signum() > 0) queue.push_back({&t, r});
  }
  return out;
}

}  // namespace trevla
