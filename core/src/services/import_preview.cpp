#include "services/import_preview.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "api_error.h"
#include "db/assets.h"
#include "db/import_assets.h"
#include "db/recorded_by.h"
#include "db/spot_trades.h"
#include "db/sql.h"
#include "services/binance.h"

namespace trevla {

namespace {

const Decimal& tolerance() {
  static const Decimal t = *Decimal::parse("0.005");
  return t;
}
const Decimal& one_plus_tolerance() {
  static const Decimal t = *Decimal::parse("1.005");
  return t;
}

// A row's amount as the resemblance search reads it: what does not parse counts as 0.
Decimal lenient(std::string_view text) {
  try {
    return parse_decimal(text);
  } catch (const ApiError&) {
    return Decimal{};
  }
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

bool close_in_time(int64_t a, int64_t b) {
  // Times far apart on both sides of zero must not wrap.
  if ((a >= 0) != (b >= 0)) {
    const __int128 d = static_cast<__int128>(a) - static_cast<__int128>(b);
    return (d < 0 ? -d : d) <= kResemblanceWindowMs;
  }
  return distance(a, b) <= kResemblanceWindowMs;
}

// The first and last moment within the window of `at`, clamped to the range of times.
int64_t window_start(int64_t at) {
  return at < std::numeric_limits<int64_t>::min() + kResemblanceWindowMs ? std::numeric_limits<int64_t>::min()
                                                                           : at - kResemblanceWindowMs;
}
int64_t window_end(int64_t at) {
  return at > std::numeric_limits<int64_t>::max() - kResemblanceWindowMs ? std::numeric_limits<int64_t>::max()
                                                                           : at + kResemblanceWindowMs;
}

// An amount as a double, to rule out most pairs of amounts before the exact comparison. Only
// amounts well inside the decimal range take the quick way: there the exact arithmetic can
// neither overflow nor round by more than the margin allows for.
struct Approx {
  double value = 0;
  bool quick = false;  // |value| below 1e10
};

Approx approx(const Decimal& d) {
  const std::string text = d.to_string();
  Approx a;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), a.value);
  a.quick = ec == std::errc() && end == text.data() + text.size() && std::fabs(a.value) < 1e10;
  return a;
}

// A relative margin far above a double's rounding over any sum of rows here.
constexpr double kMargin = 1e-9;

// True only when within_tolerance(a, b) is surely false.
bool surely_apart(const Approx& a, const Approx& b) {
  if (!a.quick || !b.quick) return false;
  const double x = std::fabs(a.value), y = std::fabs(b.value);
  return std::fabs(a.value - b.value) > 0.005 * std::max(x, y) + kMargin * (x + y);
}

bool close_enough(const Decimal& a, const Approx& qa, const Decimal& b, const Approx& qb) {
  return !surely_apart(qa, qb) && within_tolerance(a, b);
}

using GroupKey = std::tuple<std::string, std::string, Side>;

struct GroupKeyHash {
  size_t operator()(const GroupKey& k) const {
    return std::hash<std::string>{}(std::get<0>(k)) * 31 + std::hash<std::string>{}(std::get<1>(k)) * 7 +
           static_cast<size_t>(std::get<2>(k));
  }
};

// Symbols normalized once per distinct text: a file names the same few coins on every row.
class SymbolKeys {
 public:
  const std::string& operator()(std::string_view text) {
    auto [it, fresh] = keys_.try_emplace(std::string(text));
    if (fresh) it->second = normalize_symbol(text);
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> keys_;
};

// A recorded trade in its group: what the window and the quick test read, side by side.
struct Entry {
  int64_t at = 0;
  size_t index = 0;  // into the recorded trades
  Approx q, p;
};

using Groups = std::unordered_map<GroupKey, std::vector<Entry>, GroupKeyHash>;

// The recorded trades typed by hand (or not), grouped by market and side, each group in time
// order and, at one time, in load order.
Groups group_recorded(const std::vector<RecordedTrade>& recorded, bool by_hand) {
  Groups groups;
  for (size_t i = 0; i < recorded.size(); ++i) {
    const RecordedTrade& t = recorded[i];
    if (t.by_hand != by_hand) continue;
    groups[{t.base, t.quote, t.side}].push_back({t.executed_at, i, approx(t.quantity), approx(t.price)});
  }
  for (auto& [key, group] : groups)
    std::stable_sort(group.begin(), group.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
  return groups;
}

// The group's entries within the window of `at`.
std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator> in_window(
    const std::vector<Entry>& group, int64_t at) {
  const auto first = std::lower_bound(group.begin(), group.end(), window_start(at),
                                      [](const Entry& e, int64_t v) { return e.at < v; });
  const auto last = std::upper_bound(first, group.end(), window_end(at),
                                     [](int64_t v, const Entry& e) { return v < e.at; });
  return {first, last};
}

}  // namespace

bool within_tolerance(const Decimal& a, const Decimal& b) {
  if (a.is_zero() && b.is_zero()) return true;
  const Decimal larger = std::max(a.abs(), b.abs());
  return (a - b).abs() <= larger * tolerance();
}

bool same_trade(const RecordedTrade& recorded, const TradeRow& row) {
  return recorded.by_hand && normalize_symbol(row.base) == recorded.base &&
         normalize_symbol(row.quote) == recorded.quote && row.side == recorded.side &&
         close_in_time(row.executed_at, recorded.executed_at);
}

std::vector<TwinMatch> find_resembling(const std::vector<TradeRow>& rows, const std::vector<RecordedTrade>& recorded) {
  struct Incoming {
    Decimal quantity, price;
    GroupKey key;
    Approx q, p;
  };
  SymbolKeys symbol_key;
  std::vector<Incoming> in;
  in.reserve(rows.size());
  for (const auto& r : rows) {
    Incoming x{lenient(r.quantity), lenient(r.price), {symbol_key(r.base), symbol_key(r.quote), r.side}, {}, {}};
    x.q = approx(x.quantity);
    x.p = approx(x.price);
    in.push_back(std::move(x));
  }

  // Only typed trades can be twins. They are grouped by market and side, each group in time
  // order, so a row looks only at the typed trades of its group within the window; of those it
  // takes the first in load order, the same one a scan of every trade in order would find.
  // Within a group base, quote and side are equal, so same_trade is down to the time.
  const Groups typed_by_key = group_recorded(recorded, true);
  std::vector<Approx> rec_q(recorded.size());
  for (const auto& [key, group] : typed_by_key)
    for (const Entry& e : group) rec_q[e.index] = e.q;

  std::vector<bool> row_used(rows.size(), false), rec_used(recorded.size(), false);
  std::vector<TwinMatch> out;

  // One to one.
  for (size_t r = 0; r < rows.size(); ++r) {
    auto it = typed_by_key.find(in[r].key);
    if (it == typed_by_key.end()) continue;
    std::optional<size_t> pick;
    const auto [first, last] = in_window(it->second, rows[r].executed_at);
    for (auto e = first; e != last; ++e) {
      const size_t t = e->index;
      if (rec_used[t] || (pick && t > *pick)) continue;
      if (!close_enough(in[r].quantity, in[r].q, recorded[t].quantity, e->q) ||
          !close_enough(in[r].price, in[r].p, recorded[t].price, e->p))
        continue;
      pick = t;
    }
    if (!pick) continue;
    rec_used[*pick] = row_used[r] = true;
    out.push_back({recorded[*pick], rows[r].line, 1, in[r].quantity, in[r].price});
  }

  // Slices: runs of rows that add up to one typed trade. Each group's rows are kept in the
  // candidates' order (time, then line, then file order), so a window of it needs no sort.
  std::unordered_map<GroupKey, std::vector<size_t>, GroupKeyHash> rows_by_key;
  for (size_t r = 0; r < rows.size(); ++r)
    if (!row_used[r]) rows_by_key[in[r].key].push_back(r);
  for (auto& [key, group] : rows_by_key)
    std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
      return std::tie(rows[a].executed_at, rows[a].line) < std::tie(rows[b].executed_at, rows[b].line);
    });
  std::vector<size_t> cand;
  for (size_t t = 0; t < recorded.size(); ++t) {
    if (rec_used[t] || !recorded[t].by_hand) continue;
    const RecordedTrade& rec = recorded[t];
    auto it = rows_by_key.find({rec.base, rec.quote, rec.side});
    if (it == rows_by_key.end()) continue;
    cand.clear();
    const auto first = std::lower_bound(it->second.begin(), it->second.end(), window_start(rec.executed_at),
                                        [&](size_t r, int64_t v) { return rows[r].executed_at < v; });
    for (auto k = first; k != it->second.end() && rows[*k].executed_at <= window_end(rec.executed_at); ++k)
      if (!row_used[*k]) cand.push_back(*k);
    const Decimal ceiling = rec.quantity * one_plus_tolerance();
    // The quick pass: with every amount positive and well inside the range, a start whose runs
    // are all surely apart from the typed quantity before they surely pass the ceiling finds
    // nothing, and its exact run cannot throw; only the others are walked exactly.
    bool quick = rec_q[t].quick && rec_q[t].value > 0;
    for (size_t k = 0; quick && k < cand.size(); ++k)
      quick = in[cand[k]].q.quick && in[cand[k]].q.value > 0 && in[cand[k]].p.quick && in[cand[k]].p.value >= 0;
    const double ceiling_value = rec_q[t].value * 1.005;
    for (size_t start = 0; start < cand.size(); ++start) {
      if (quick) {
        double sum = 0;
        bool maybe = false;
        for (size_t end = start; end < cand.size(); ++end) {
          sum += in[cand[end]].q.value;
          if (sum > ceiling_value * (1 + kMargin)) break;
          if (sum >= ceiling_value * (1 - kMargin) || (end > start && !surely_apart({sum, true}, rec_q[t]))) {
            maybe = true;
            break;
          }
        }
        if (!maybe) continue;
      }
      Decimal qty, products;
      bool accepted = false;
      for (size_t end = start; end < cand.size(); ++end) {
        const size_t r = cand[end];
        qty += in[r].quantity;
        products += in[r].quantity * in[r].price;
        if (qty > ceiling) break;
        const size_t length = end - start + 1;
        if (length < 2 || !within_tolerance(qty, rec.quantity)) continue;
        const Decimal average = qty.is_zero() ? Decimal{} : products / qty;
        if (!within_tolerance(average, rec.price)) continue;
        rec_used[t] = true;
        for (size_t k = start; k <= end; ++k) {
          row_used[cand[k]] = true;
          out.push_back({rec, rows[cand[k]].line, static_cast<int64_t>(length), qty, average});
        }
        accepted = true;
        break;
      }
      if (accepted) break;
    }
  }
  return out;
}

std::vector<LookAlike> find_look_alikes(const std::vector<TradeRow>& rows, const std::vector<RecordedTrade>& recorded,
                                        const std::set<uint64_t>& skip_lines) {
  // Grouped as the typed trades are above: in time order, the first in load order wins.
  const Groups untyped = group_recorded(recorded, false);
  SymbolKeys symbol_key;
  std::vector<LookAlike> out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TradeRow& row = rows[r];
    if (skip_lines.contains(row.line)) continue;
    auto it = untyped.find({symbol_key(row.base), symbol_key(row.quote), row.side});
    if (it == untyped.end()) continue;
    const Decimal qty = lenient(row.quantity), price = lenient(row.price);
    const Approx qty_approx = approx(qty), price_approx = approx(price);
    std::optional<size_t> pick;
    const auto [first, last] = in_window(it->second, row.executed_at);
    for (auto e = first; e != last; ++e) {
      if (pick && e->index > *pick) continue;
      if (close_enough(qty, qty_approx, recorded[e->index].quantity, e->q) &&
          close_enough(price, price_approx, recorded[e->index].price, e->p))
        pick = e->index;
    }
    if (pick) out.push_back({r, *pick});
  }
  return out;
}

std::vector<RecordedTrade> load_recorded_trades(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT b.symbol, q.symbol, t.side, t.executed_at, t.quantity, t.price, t.fee_amount, t.recorded_by "
               "FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
               "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id");
  std::vector<RecordedTrade> out;
  SymbolKeys symbol_key;
  while (st.step()) {
    RecordedTrade t;
    t.base = symbol_key(st.text(0));
    t.quote = symbol_key(st.text(1));
    t.side = parse_side(st.text(2));
    t.executed_at = st.int64(3);
    t.quantity = parse_decimal(st.text(4));
    t.price = parse_decimal(st.text(5));
    t.has_fee = !parse_decimal(st.text(6)).is_zero();
    const auto by = st.opt_text(7);
    t.by_hand = parse_recorded_by(by ? std::optional<std::string_view>(*by) : std::nullopt) == RecordedBy::hand;
    out.push_back(std::move(t));
  }
  return out;
}

std::unordered_set<std::string> venue_spot_external_ids(Db& db, std::optional<int64_t> venue) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT external_id FROM spot_trades WHERE external_id IS NOT NULL "
               "AND ((?1 IS NULL AND exchange_id IS NULL) OR exchange_id = ?1)");
  st.bind(1, venue);
  std::unordered_set<std::string> out;
  while (st.step()) out.insert(st.text(0));
  return out;
}

std::map<std::string, Decimal> balances_by_symbol(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT a.id, a.symbol, l.delta FROM ledger_entries l JOIN assets a ON a.id = l.asset_id");
  std::map<std::string, Decimal> out;
  // Each asset's symbol is normalized once; the rows still add up in the order they come.
  std::unordered_map<int64_t, Decimal*> total_of;
  while (st.step()) {
    auto [it, fresh] = total_of.try_emplace(st.int64(0), nullptr);
    if (fresh) it->second = &out[normalize_symbol(st.text(1))];
    *it->second += parse_decimal(st.text(2));
  }
  return out;
}

std::vector<BalanceAfter> balance_changes(const std::map<std::string, Decimal>& before,
                                          const std::vector<TradeRow>& rows, const std::set<uint64_t>* skip_lines) {
  std::map<std::string, Decimal> after = before;
  SymbolKeys symbol_key;
  for (const auto& row : rows) {
    if (skip_lines && skip_lines->contains(row.line)) continue;
    const std::string &base = symbol_key(row.base), &quote = symbol_key(row.quote);
    const Decimal qty = parse_decimal(row.quantity);
    const Decimal gross = row.gross ? parse_decimal(*row.gross) : qty * parse_decimal(row.price);
    if (row.side == Side::buy) {
      after[base] += qty;
      after[quote] -= gross;
    } else {
      after[base] -= qty;
      after[quote] += gross;
    }
    if (row.fee && row.fee_asset) {
      const std::string& fee_asset = symbol_key(*row.fee_asset);
      if (!fee_asset.empty()) after[fee_asset] -= parse_decimal(*row.fee);
    }
  }
  std::vector<BalanceAfter> out;
  for (const auto& [symbol, value] : after) {
    const auto b = before.find(symbol);
    const Decimal was = b == before.end() ? Decimal{} : b->second;
    if (was != value) out.push_back({symbol, was.to_string(), value.to_string()});
  }
  return out;
}

ImportPreview preview_trade_rows(Db& db, std::optional<int64_t> venue, const std::vector<TradeRow>& rows,
                                 const std::vector<ImportProblem>& problems) {
  const std::set<std::string> known = known_symbols(db);
  std::unordered_set<std::string> seen = venue_spot_external_ids(db, venue);
  const std::map<std::string, Decimal> before = balances_by_symbol(db);
  const std::vector<RecordedTrade> recorded = load_recorded_trades(db);

  SymbolKeys symbol_key;
  ImportPreview p;
  p.rows = static_cast<int64_t>(problems.size() + rows.size());
  p.problems = problems;
  std::set<std::string> new_assets, new_pairs;
  std::vector<TradeRow> ready;
  for (const auto& row : rows) {
    const ImportRowCheck check =
        trade_input_from_import_row({row.base, row.quote, row.quantity, row.price, row.external_id}, seen);
    if (check.refusal) {
      p.problems.push_back({row.line, *check.refusal});
      continue;
    }
    if (check.already_imported) {
      ++p.duplicates;
      continue;
    }
    ++p.ready;
    if (row.external_id) seen.insert(*row.external_id);
    const std::string &base = symbol_key(row.base), &quote = symbol_key(row.quote);
    if (!known.contains(base)) new_assets.insert(base);
    if (!known.contains(quote)) new_assets.insert(quote);
    if (row.fee_asset) {
      const std::string& fee = symbol_key(*row.fee_asset);
      if (!fee.empty() && !known.contains(fee)) new_assets.insert(fee);
    }
    new_pairs.insert(base + "/" + quote);
    ready.push_back(row);
  }

  std::unordered_map<uint64_t, size_t> by_line;
  for (size_t i = 0; i < ready.size(); ++i) by_line.emplace(ready[i].line, i);

  std::set<uint64_t> twin_lines;
  for (const TwinMatch& m : find_resembling(ready, recorded)) {
    twin_lines.insert(m.line);
    const TradeRow& row = ready[by_line.at(m.line)];
    p.resembling.push_back({row.line, symbol_key(row.base), symbol_key(row.quote), row.side,
                            row.executed_at, row.quantity, row.price, m.recorded.executed_at,
                            m.recorded.quantity.to_string(), m.recorded.price.to_string(), m.recorded.has_fee, true,
                            m.slices, m.together_quantity.to_string(), m.together_price.to_string()});
  }

  // Look-alikes of trades that were not typed: shown only, never consumed.
  for (const LookAlike& l : find_look_alikes(ready, recorded, twin_lines)) {
    const TradeRow& row = ready[l.row];
    const RecordedTrade& rec = recorded[l.recorded];
    p.resembling.push_back({row.line, symbol_key(row.base), symbol_key(row.quote), row.side,
                            row.executed_at, row.quantity, row.price, rec.executed_at, rec.quantity.to_string(),
                            rec.price.to_string(), rec.has_fee, false, 1, row.quantity, row.price});
  }
  std::stable_sort(p.resembling.begin(), p.resembling.end(),
                   [](const Resembling& a, const Resembling& b) { return a.line < b.line; });

  p.balances_after = balance_changes(before, ready);
  p.balances_after_skipping = balance_changes(before, ready, &twin_lines);
  p.typed_twins = static_cast<int64_t>(twin_lines.size());
  p.new_assets.assign(new_assets.begin(), new_assets.end());
  p.new_pairs.assign(new_pairs.begin(), new_pairs.end());
  return p;
}

ImportInspection preview_binance_import(Db& db, const std::string& path, std::optional<int64_t> venue,
                                        std::optional<int32_t> offset_minutes) {
  TradeFile file = read_binance_trades(path, offset_minutes);
  ImportInspection out;
  out.path = path;
  out.file_name = import_file_name(path);
  out.offset_minutes = file.offset_minutes;
  out.offset_from_name = file.offset_from_name;
  out.preview = with_decimal_range([&] { return preview_trade_rows(db, venue, file.rows, file.problems); });
  return out;
}

}  // namespace trevla
