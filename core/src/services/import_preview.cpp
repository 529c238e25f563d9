#include "services/import_preview.h"

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "api_error.h"
#include "db/assets.h"
#include "db/import_assets.h"
#include "db/recorded_by.h"
#include "db/spot_trades.h"
#include "db/sql.h"
#include "fixed_point.h"
#include "repo/analysis_reports.h"
#include "services/binance.h"

namespace trevla {

namespace {

using fixed::i128;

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
    const i128 d = static_cast<i128>(a) - static_cast<i128>(b);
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

// Amounts in fixed point (fixed_point.h). Between two of them the decimal type's tolerance test is
// exact (the difference and the larger × 0.005 both fit its coefficient), so the same test in
// 128-bit integers gives the same answer without a single decimal operation.
// An amount that does not fit holds a value no fitting one has (they stay below 10^28 < 2^94 in
// magnitude), so the searches' entries carry no flag beside it and stay small.
struct Fixed {
  static constexpr i128 kNoFit = -(static_cast<i128>(1) << 120);
  i128 units = kNoFit;  // in 10^-12
  bool fits() const { return units != kNoFit; }
};

Fixed fixed_of(const Decimal& d) {
  Fixed f;
  if (!fixed::of(d, f.units)) f.units = Fixed::kNoFit;
  return f;
}

bool fixed_within_tolerance(i128 a, i128 b) {
  const i128 diff = a > b ? a - b : b - a;
  const i128 larger = std::max(a < 0 ? -a : a, b < 0 ? -b : b);
  return diff * 200 <= larger;  // |a − b| ≤ max(|a|, |b|) × 0.005
}

bool close_enough(const Decimal& a, const Fixed& fa, const Decimal& b, const Fixed& fb) {
  return fa.fits() && fb.fits() ? fixed_within_tolerance(fa.units, fb.units) : within_tolerance(a, b);
}

// Symbols as small numbers: a file names the same few coins on every row, so each distinct text
// is normalized once and every symbol of one key gets one id.
class SymbolIds {
 public:
  // A symbol as written (trimmed and upper-cased here).
  uint32_t operator()(std::string_view text) {
    // A row's few symbols come back on every row: a small table of recent texts, found by their
    // length and three of their bytes, answers most of them without hashing the whole text.
    Recent& recent = recent_[slot_of(text)];
    if (recent.known && recent.text == text) return recent.id;
    uint32_t id = 0;
    if (const auto it = by_text_.find(text); it != by_text_.end()) {
      id = it->second;
    } else {
      id = of_key(normalize_symbol(text));
      by_text_.emplace(std::string(text), id);
    }
    recent.text.assign(text);
    recent.id = id;
    recent.known = true;
    return id;
  }
  // A symbol already trimmed and upper-cased.
  uint32_t of_key(const std::string& key) {
    auto [it, fresh] = by_key_.try_emplace(key, static_cast<uint32_t>(keys_.size()));
    if (fresh) keys_.push_back(key);
    return it->second;
  }
  const std::string& key(uint32_t id) const { return keys_[id]; }
  size_t size() const { return keys_.size(); }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Recent {
    std::string text;
    uint32_t id = 0;
    bool known = false;
  };
  static size_t slot_of(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(text[i])); };
    return (text.size() * 31 + byte(0) * 7 + byte(text.size() / 2) * 131 + byte(text.size() - 1)) % kRecent;
  }
  static constexpr size_t kRecent = 64;
  std::array<Recent, kRecent> recent_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> by_text_;
  std::unordered_map<std::string, uint32_t> by_key_;
  std::vector<std::string> keys_;
};

// Base, quote and side in one number.
uint64_t market_key(uint32_t base, uint32_t quote, Side side) {
  return (static_cast<uint64_t>(base) << 33) | (static_cast<uint64_t>(quote) << 1) | (side == Side::buy ? 0 : 1);
}

// A row as the resemblance search reads it, parsed once.
struct Incoming {
  const TradeRow* row = nullptr;
  uint64_t key = 0;
  Decimal quantity, price;
  Fixed q, p;
};

std::vector<Incoming> incoming_rows(const std::vector<const TradeRow*>& rows, SymbolIds& ids) {
  std::vector<Incoming> in;
  in.reserve(rows.size());
  for (const TradeRow* r : rows) {
    Incoming x{r, market_key(ids(r->base), ids(r->quote), r->side), lenient(r->quantity), lenient(r->price), {}, {}};
    x.q = fixed_of(x.quantity);
    x.p = fixed_of(x.price);
    in.push_back(std::move(x));
  }
  return in;
}

std::vector<const TradeRow*> pointers(const std::vector<TradeRow>& rows) {
  std::vector<const TradeRow*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  return out;
}

// A recorded trade in its group: what the window and the quick test read, side by side.
struct Entry {
  Fixed q, p;
  int64_t at = 0;
  int64_t week = 0;
  size_t index = 0;  // into the recorded trades
};

// A moment's week: the window of a moment covers three weeks at most.
int64_t week_of(int64_t at) {
  return at / kResemblanceWindowMs - (at % kResemblanceWindowMs < 0 ? 1 : 0);
}

// The recorded trades of one market and side. A row agrees in quantity with a few of the trades
// in its window at most, so besides the time order the trades are kept by week and quantity,
// and a row looks only at those of its window's weeks whose quantity is near enough to agree.
struct Group {
  std::vector<Entry> by_time;      // every trade, in time order and, at one time, in load order
  std::vector<Entry> by_quantity;  // the trades with a fixed-point quantity of at least 0, by week and quantity
  std::vector<i128> quantities;    // by_quantity's quantities alone: the searches in it read only these
  std::vector<std::pair<int64_t, size_t>> weeks;  // each week of by_quantity and where it starts there
  std::vector<Entry> others;       // the rest, in time order
  // An amount of 10^28 or more: a tolerance test against it may leave the decimal range, so the
  // trades are walked in time order as a plain scan would, and any error comes where it would.
  bool walk_all = false;
};

using Groups = std::unordered_map<uint64_t, Group>;

bool huge(const Decimal& d) {
  return d.scale() == 0 && d.coefficient() >= static_cast<DecimalCoefficient>(fixed::kLimit);
}

// The recorded trades typed by hand (or not), grouped by market and side.
Groups group_recorded(const std::vector<RecordedTrade>& recorded, bool by_hand, SymbolIds& ids) {
  Groups groups;
  for (size_t i = 0; i < recorded.size(); ++i) {
    const RecordedTrade& t = recorded[i];
    if (t.by_hand != by_hand) continue;
    Group& g = groups[market_key(ids.of_key(t.base), ids.of_key(t.quote), t.side)];
    g.by_time.push_back({fixed_of(t.quantity), fixed_of(t.price), t.executed_at, week_of(t.executed_at), i});
    g.walk_all = g.walk_all || huge(t.quantity) || huge(t.price);
  }
  for (auto& [key, g] : groups) {
    const auto earlier = [](const Entry& a, const Entry& b) { return a.at < b.at; };
    // Trades are mostly stored in time order already.
    if (!std::is_sorted(g.by_time.begin(), g.by_time.end(), earlier))
      std::stable_sort(g.by_time.begin(), g.by_time.end(), earlier);
    for (const Entry& e : g.by_time) (e.q.fits() && e.q.units >= 0 ? g.by_quantity : g.others).push_back(e);
    // Taken in time order, the trades are in week order already: each week is sorted alone.
    for (auto week = g.by_quantity.begin(); week != g.by_quantity.end();) {
      const auto next = std::find_if(week, g.by_quantity.end(), [&](const Entry& e) { return e.week != week->week; });
      std::sort(week, next, [](const Entry& a, const Entry& b) {
        return std::tie(a.q.units, a.index) < std::tie(b.q.units, b.index);
      });
      week = next;
    }
    g.quantities.reserve(g.by_quantity.size());
    for (size_t k = 0; k < g.by_quantity.size(); ++k) {
      g.quantities.push_back(g.by_quantity[k].q.units);
      if (k == 0 || g.by_quantity[k].week != g.weeks.back().first) g.weeks.push_back({g.by_quantity[k].week, k});
    }
  }
  return groups;
}

// The entries within the window of `at`, of a list in time order.
std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator> in_window(
    const std::vector<Entry>& entries, int64_t at) {
  const auto first = std::lower_bound(entries.begin(), entries.end(), window_start(at),
                                      [](const Entry& e, int64_t v) { return e.at < v; });
  const auto last = std::upper_bound(first, entries.end(), window_end(at),
                                     [](int64_t v, const Entry& e) { return v < e.at; });
  return {first, last};
}

// The first trade of the group in load order, not passed over by `skip`, within the row's window
// and agreeing with it in quantity and in price: the one a walk of every trade in order finds.
template <typename Skip>
std::optional<size_t> first_alike(const Group& g, const Incoming& x, const std::vector<RecordedTrade>& recorded,
                                  Skip skip) {
  std::optional<size_t> pick;
  const auto consider = [&](const Entry& e) {
    const size_t t = e.index;
    if ((pick && t > *pick) || skip(t)) return;
    if (close_enough(x.quantity, x.q, recorded[t].quantity, e.q) && close_enough(x.price, x.p, recorded[t].price, e.p))
      pick = t;
  };
  const int64_t at = x.row->executed_at;
  if (g.walk_all || !x.q.fits() || !x.p.fits() || x.q.units < 0) {
    const auto [first, last] = in_window(g.by_time, at);
    for (auto e = first; e != last; ++e) consider(*e);
    return pick;
  }
  // Both at least 0: a quantity b agrees with a only when |a − b| ≤ a / 199.
  const i128 slack = x.q.units / 199 + 1;
  const int64_t from = window_start(at), to = window_end(at);
  const int64_t last_week = week_of(to);
  for (auto w = std::lower_bound(g.weeks.begin(), g.weeks.end(), week_of(from),
                                 [](const std::pair<int64_t, size_t>& w, int64_t v) { return w.first < v; });
       w != g.weeks.end() && w->first <= last_week; ++w) {
    const size_t week_end = w + 1 == g.weeks.end() ? g.quantities.size() : (w + 1)->second;
    const auto q_begin = g.quantities.begin();
    for (size_t k = static_cast<size_t>(std::lower_bound(q_begin + static_cast<std::ptrdiff_t>(w->second),
                                                         q_begin + static_cast<std::ptrdiff_t>(week_end),
                                                         x.q.units - slack) -
                                        q_begin);
         k != week_end && g.quantities[k] <= x.q.units + slack; ++k) {
      const Entry& e = g.by_quantity[k];
      if (e.at >= from && e.at <= to) consider(e);
    }
  }
  const auto [first, last] = in_window(g.others, at);
  for (auto e = first; e != last; ++e) consider(*e);
  return pick;
}

// Slices in fixed point: the quantities of a run are summed in 128-bit integers, and the
// products and their average are worked out through the decimal type only for a run whose sum
// agrees, in the same order as a walk of every run would. This holds while the typed quantity
// is below 7 × 10^13 (its ceiling × 1.005 then stays exact) and every candidate's quantity and
// price lie in [0, 10^12]: no sum or product of a run can then leave the decimal range, so the
// runs never worked out exactly could not have thrown either.
constexpr i128 kSliceTypedLimit = static_cast<i128>(70'000'000'000'000) * 1'000'000'000'000;
constexpr i128 kSliceRowLimit = static_cast<i128>(1'000'000'000'000) * 1'000'000'000'000;

bool typed_fits_slices(const Fixed& q) { return q.fits() && q.units >= 0 && q.units < kSliceTypedLimit; }
bool row_fits_slices(const Incoming& x) {
  return x.q.fits() && x.p.fits() && x.q.units >= 0 && x.p.units >= 0 && x.q.units <= kSliceRowLimit &&
         x.p.units <= kSliceRowLimit;
}

std::vector<TwinMatch> resembling(const std::vector<Incoming>& in, const std::vector<RecordedTrade>& recorded,
                                  SymbolIds& ids) {
  // Only typed trades can be twins. They are grouped by market and side, each group in time
  // order, so a row looks only at the typed trades of its group within the window; of those it
  // takes the first in load order, the same one a scan of every trade in order would find.
  // Within a group base, quote and side are equal, so same_trade is down to the time.
  const Groups typed_by_key = group_recorded(recorded, true, ids);
  std::vector<Fixed> rec_q(recorded.size());
  for (const auto& [key, group] : typed_by_key)
    for (const Entry& e : group.by_time) rec_q[e.index] = e.q;

  // Bytes, not bits: the slice walk reads a row's flag at every step.
  std::vector<uint8_t> row_used(in.size(), 0), rec_used(recorded.size(), 0);
  std::vector<TwinMatch> out;

  // One to one.
  for (size_t r = 0; r < in.size(); ++r) {
    auto it = typed_by_key.find(in[r].key);
    if (it == typed_by_key.end()) continue;
    const std::optional<size_t> pick = first_alike(it->second, in[r], recorded, [&](size_t t) { return rec_used[t]; });
    if (!pick) continue;
    rec_used[*pick] = row_used[r] = true;
    out.push_back({recorded[*pick], in[r].row->line, 1, in[r].quantity, in[r].price});
  }

  // Slices: runs of rows that add up to one typed trade. Each group's rows are kept in the
  // candidates' order (time, then line, then file order), so a window of it needs no sort.
  // What the walk reads at every step (a row's quantity in fixed point and whether a run took
  // it) lies in the group by place, side by side; and for each place how many rows before it
  // are out of the fixed-point walk's bounds.
  struct Waiting {
    int64_t at = 0;
    uint64_t line = 0;
    size_t row = 0;
  };
  struct Waiters {
    std::vector<Waiting> rows;
    std::vector<int64_t> at;      // by place: the row's time
    std::vector<size_t> row;      // by place: the row
    std::vector<i128> units;      // by place: the row's quantity in fixed point
    std::vector<uint8_t> used;    // by place: taken by a run
    std::vector<uint32_t> misfits;
  };
  std::unordered_map<uint64_t, Waiters> rows_by_key;
  for (size_t r = 0; r < in.size(); ++r)
    if (!row_used[r]) rows_by_key[in[r].key].rows.push_back({in[r].row->executed_at, in[r].row->line, r});
  const auto before = [](const Waiting& a, const Waiting& b) { return a.at != b.at ? a.at < b.at : a.line < b.line; };
  for (auto& [key, group] : rows_by_key) {
    if (!std::is_sorted(group.rows.begin(), group.rows.end(), before))
      std::stable_sort(group.rows.begin(), group.rows.end(), before);
    const size_t n = group.rows.size();
    group.at.resize(n);
    group.row.resize(n);
    group.units.resize(n);
    group.used.assign(n, 0);
    group.misfits.assign(n + 1, 0);
    for (size_t k = 0; k < n; ++k) {
      const size_t r = group.rows[k].row;
      group.at[k] = group.rows[k].at;
      group.row[k] = r;
      group.units[k] = in[r].q.units;
      group.misfits[k + 1] = group.misfits[k] + (row_fits_slices(in[r]) ? 0 : 1);
    }
    group.rows = {};
  }
  std::vector<size_t> cand, run;  // places in the group
  for (size_t t = 0; t < recorded.size(); ++t) {
    if (rec_used[t] || !recorded[t].by_hand) continue;
    const RecordedTrade& rec = recorded[t];
    auto it = rows_by_key.find(market_key(ids.of_key(rec.base), ids.of_key(rec.quote), rec.side));
    if (it == rows_by_key.end()) continue;
    Waiters& group = it->second;
    const auto first = std::lower_bound(group.at.begin(), group.at.end(), window_start(rec.executed_at));
    const auto last = std::upper_bound(first, group.at.end(), window_end(rec.executed_at));
    const size_t from = static_cast<size_t>(first - group.at.begin()), to = static_cast<size_t>(last - group.at.begin());
    const std::vector<uint8_t>& used = group.used;
    // A run is accepted when its average price agrees too: its rows are marked used and listed.
    const auto accept = [&](const Decimal& qty, const Decimal& products) {
      const Decimal average = qty.is_zero() ? Decimal{} : products / qty;
      if (!within_tolerance(average, rec.price)) return false;
      rec_used[t] = true;
      for (size_t k : run) {
        group.used[k] = 1;
        out.push_back({rec, in[group.row[k]].row->line, static_cast<int64_t>(run.size()), qty, average});
      }
      return true;
    };
    bool accepted = false;
    if (typed_fits_slices(rec_q[t]) && group.misfits[to] == group.misfits[from]) {
      // The candidates are the group's unused rows of the window, walked where they lie.
      // A sum u is past the ceiling when u × 1000 > typed × 1005, that is (u being whole) when
      // u > ⌊typed × 1005 / 1000⌋. Up to there it agrees with the typed quantity exactly when
      // u ≥ ⌈typed × 199 / 200⌉: below the typed quantity that is the tolerance itself, and
      // above it the ceiling is the nearer bound (1.005 < 200 / 199).
      const i128 typed_units = rec_q[t].units, most = typed_units * 1005 / 1000;
      const i128 least = (typed_units * 199 + 199) / 200;
      const i128* units_at = group.units.data();
      for (size_t start = from; start < to && !accepted; ++start) {
        if (used[start]) continue;
        i128 units = 0;
        for (size_t end = start; end < to; ++end) {
          if (used[end]) continue;
          units += units_at[end];
          if (units > most) break;
          if (end == start || units < least) continue;
          // The run's sums as the decimal type makes them, in run order.
          run.clear();
          Decimal qty, products;
          for (size_t k = start; k <= end; ++k) {
            if (used[k]) continue;
            const Incoming& x = in[group.row[k]];
            run.push_back(k);
            qty += x.quantity;
            products += x.quantity * x.price;
          }
          if ((accepted = accept(qty, products))) break;
        }
      }
      continue;
    }
    cand.clear();
    for (size_t k = from; k < to; ++k)
      if (!used[k]) cand.push_back(k);
    const Decimal ceiling = rec.quantity * one_plus_tolerance();
    for (size_t start = 0; start < cand.size() && !accepted; ++start) {
      Decimal qty, products;
      for (size_t end = start; end < cand.size(); ++end) {
        const Incoming& x = in[group.row[cand[end]]];
        qty += x.quantity;
        products += x.quantity * x.price;
        if (qty > ceiling) break;
        if (end == start || !within_tolerance(qty, rec.quantity)) continue;
        run.assign(cand.begin() + static_cast<std::ptrdiff_t>(start), cand.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        if ((accepted = accept(qty, products))) break;
      }
    }
  }
  return out;
}

// For each row not skipped, in row order, the first untyped trade in load order that looks like it.
std::vector<LookAlike> look_alikes(const std::vector<Incoming>& in, const std::vector<RecordedTrade>& recorded,
                                   const std::vector<bool>& skip, SymbolIds& ids) {
  // Grouped as the typed trades are: in time order, the first in load order wins.
  const Groups untyped = group_recorded(recorded, false, ids);
  std::vector<LookAlike> out;
  for (size_t r = 0; r < in.size(); ++r) {
    if (skip[r]) continue;
    auto it = untyped.find(in[r].key);
    if (it == untyped.end()) continue;
    const std::optional<size_t> pick = first_alike(it->second, in[r], recorded, [](size_t) { return false; });
    if (pick) out.push_back({r, *pick});
  }
  return out;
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
  SymbolIds ids;
  return resembling(incoming_rows(pointers(rows), ids), recorded, ids);
}

std::vector<LookAlike> find_look_alikes(const std::vector<TradeRow>& rows, const std::vector<RecordedTrade>& recorded,
                                        const std::set<uint64_t>& skip_lines) {
  SymbolIds ids;
  std::vector<bool> skip(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) skip[r] = skip_lines.contains(rows[r].line);
  return look_alikes(incoming_rows(pointers(rows), ids), recorded, skip, ids);
}

namespace {

// Whether a stored amount is not zero; a plain one is read in fixed point, any other through
// the decimal type, which also refuses what is no amount.
bool has_amount(std::string_view text) {
  fixed::u128 units = 0;
  bool negative = false;
  uint32_t places = 0;
  if (fixed::parse(text, units, negative, places)) return units != 0;
  return !parse_decimal(text).is_zero();
}

}  // namespace

std::vector<RecordedTrade> load_recorded_trades(Db& db) {
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "SELECT b.symbol, q.symbol, t.side, t.executed_at, t.quantity, t.price, t.fee_amount, t.recorded_by "
               "FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
               "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id");
  std::vector<RecordedTrade> out;
  out.reserve(static_cast<size_t>(sql::query_int64(g.handle(), "SELECT COUNT(*) FROM spot_trades")));
  SymbolIds ids;
  while (st.step()) {
    RecordedTrade t;
    t.base = ids.key(ids(st.text_view(0)));
    t.quote = ids.key(ids(st.text_view(1)));
    t.side = parse_side(st.text_view(2));
    t.executed_at = st.int64(3);
    t.quantity = parse_decimal(st.text_view(4));
    t.price = parse_decimal(st.text_view(5));
    t.has_fee = has_amount(st.text_view(6));
    std::optional<std::string_view> by;
    if (!st.is_null(7)) by = st.text_view(7);
    t.by_hand = parse_recorded_by(by) == RecordedBy::hand;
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

namespace {

// The ledger's rows (asset id, symbol, delta) summed per symbol key through the decimal type,
// in the order they come.
std::map<std::string, Decimal> balances_exactly(sql::Stmt& st) {
  std::map<std::string, Decimal> out;
  // Each asset's symbol is normalized once.
  std::unordered_map<int64_t, Decimal*> total_of;
  while (st.step()) {
    auto [it, fresh] = total_of.try_emplace(st.int64(0), nullptr);
    if (fresh) it->second = &out[normalize_symbol(st.text_view(1))];
    *it->second += parse_decimal(st.text_view(2));
  }
  return out;
}

// The same sums in fixed point from the ledger alone ("asset_id, delta"), the symbols read apart
// (`symbols`: by asset id). While every delta is in fixed point and the magnitudes of a symbol's
// deltas add up to less than 2^96 units of 10^-12, the decimal type adds each delta exactly too,
// in any order, at the most places seen; so the sums and their scales are its own. A row whose
// asset is gone counts nowhere, as the join has it. False (and `out` untouched) on a delta or a
// sum outside that; the decimal type then sums them all again.
bool balances_fixed(sql::Stmt& st, const std::unordered_map<int64_t, std::string>& symbols,
                    std::map<std::string, Decimal>& out) {
  struct Sum {
    fixed::i128 units = 0;
    fixed::u128 magnitude = 0;
    uint32_t scale = 0;
  };
  // One sum per asset. A ledger row names a different asset from the row before most of the
  // time, so where the ids are small (as a journal's own are) each finds its sum by place.
  std::vector<Sum> sums(symbols.size());
  std::vector<int64_t> asset_of(symbols.size());
  std::unordered_map<int64_t, uint32_t> slot_by_id;
  constexpr int64_t kNone = -1;
  std::vector<int64_t> slot_by_place;  // by asset id: its sum's place, kNone for no asset
  int64_t largest = 0;
  bool small = true;
  for (const auto& [id, symbol] : symbols) {
    small = small && id >= 0 && id <= static_cast<int64_t>(4 * symbols.size() + 1024);
    largest = std::max(largest, id);
  }
  if (small) slot_by_place.assign(static_cast<size_t>(largest) + 1, kNone);
  {
    uint32_t slot = 0;
    for (const auto& [id, symbol] : symbols) {
      asset_of[slot] = id;
      if (small)
        slot_by_place[static_cast<size_t>(id)] = slot;
      else
        slot_by_id.emplace(id, slot);
      ++slot;
    }
  }
  std::vector<uint8_t> seen(symbols.size(), 0);
  while (st.step()) {
    const int64_t asset = st.int64(0);
    int64_t slot = kNone;
    if (small) {
      if (asset >= 0 && asset < static_cast<int64_t>(slot_by_place.size())) slot = slot_by_place[static_cast<size_t>(asset)];
    } else if (const auto it = slot_by_id.find(asset); it != slot_by_id.end()) {
      slot = it->second;
    }
    if (slot == kNone) continue;
    fixed::u128 units = 0;
    bool negative = false;
    uint32_t places = 0;
    if (!fixed::parse(st.text_view(1), units, negative, places)) return false;
    Sum& sum = sums[static_cast<size_t>(slot)];
    sum.units += negative ? -static_cast<fixed::i128>(units) : static_cast<fixed::i128>(units);
    sum.magnitude += units;
    sum.scale = std::max(sum.scale, places);
    seen[static_cast<size_t>(slot)] = 1;
  }
  // Assets whose symbols have one key add up.
  std::map<std::string, Sum> by_key;
  for (size_t slot = 0; slot < sums.size(); ++slot) {
    if (!seen[slot]) continue;
    const Sum& sum = sums[slot];
    Sum& total = by_key[normalize_symbol(symbols.at(asset_of[slot]))];
    total.units += sum.units;
    total.magnitude += sum.magnitude;
    total.scale = std::max(total.scale, sum.scale);
  }
  std::map<std::string, Decimal> totals;
  for (const auto& [key, sum] : by_key)
    if (sum.magnitude >= fixed::kDecimalLimit || !fixed::to_decimal(sum.units, sum.scale, totals[key])) return false;
  out = std::move(totals);
  return true;
}

}  // namespace

std::map<std::string, Decimal> balances_by_symbol(Db& db) {
  auto g = db.lock();
  {
    std::unordered_map<int64_t, std::string> symbols;
    sql::Stmt assets(g.handle(), "SELECT id, symbol FROM assets");
    while (assets.step()) symbols.emplace(assets.int64(0), assets.text(1));
    sql::Stmt ledger(g.handle(), "SELECT asset_id, delta FROM ledger_entries");
    std::map<std::string, Decimal> out;
    if (balances_fixed(ledger, symbols, out)) return out;
  }
  sql::Stmt st(g.handle(),
               "SELECT a.id, a.symbol, l.delta FROM ledger_entries l JOIN assets a ON a.id = l.asset_id");
  return balances_exactly(st);
}
namespace {

// balance_changes through the decimal type, row by row.
std::vector<BalanceAfter> balance_changes_exactly(const std::map<std::string, Decimal>& before,
                                                  const std::vector<const TradeRow*>& rows, SymbolIds& ids) {
  std::map<std::string, Decimal> after = before;
  for (const TradeRow* row : rows) {
    Decimal& base = after[ids.key(ids(row->base))];
    const uint32_t quote_id = ids(row->quote);
    const Decimal qty = parse_decimal(row->quantity);
    const Decimal gross = row->gross ? parse_decimal(*row->gross) : qty * parse_decimal(row->price);
    Decimal& quote = after[ids.key(quote_id)];
    if (row->side == Side::buy) {
      base += qty;
      quote -= gross;
    } else {
      base -= qty;
      quote += gross;
    }
    if (row->fee && row->fee_asset) {
      const std::string& fee_asset = ids.key(ids(*row->fee_asset));
      if (!fee_asset.empty()) after[fee_asset] -= parse_decimal(*row->fee);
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

// The same in fixed point, a sum per coin. While a coin's balance before and every change of it
// are in fixed point and their magnitudes add up to less than 2^96 units of 10^-12, the decimal
// type adds each change exactly too, in any order, at the most places seen; so the balances
// after and their scales are its own. False (and `out` untouched) on anything else: a text that
// is not plain, a product with more places, a sum that could leave that range.
// One row's changes in fixed point: its base, its quote and, when it names one, its fee's coin.
struct RowChanges {
  std::array<uint32_t, 3> coin{};
  std::array<i128, 3> units{};
  std::array<uint32_t, 3> places{};
  size_t count = 0;
};

// False when an amount is not plain or a product has more places.
bool row_changes(const TradeRow& row, SymbolIds& ids, RowChanges& out) {
  const auto parse = [](std::string_view text, i128& units, uint32_t& places) {
    fixed::u128 magnitude = 0;
    bool negative = false;
    if (!fixed::parse(text, magnitude, negative, places)) return false;
    units = negative ? -static_cast<i128>(magnitude) : static_cast<i128>(magnitude);
    return true;
  };
  i128 qty = 0, gross = 0;
  uint32_t qty_places = 0, gross_places = 0;
  if (!parse(row.quantity, qty, qty_places)) return false;
  if (row.gross) {
    if (!parse(*row.gross, gross, gross_places)) return false;
  } else {
    // Quantity × price as the decimal type makes it, rounding and all.
    const std::optional<Decimal> q = Decimal::parse(row.quantity), p = Decimal::parse(row.price);
    if (!q || !p) return false;
    const std::optional<Decimal> product = q->checked_mul(*p);
    if (!product || !fixed::of(*product, gross)) return false;
    gross_places = product->scale();
  }
  const bool buy = row.side == Side::buy;
  out = RowChanges{};
  out.coin[0] = ids(row.base);
  out.units[0] = buy ? qty : -qty;
  out.places[0] = qty_places;
  out.coin[1] = ids(row.quote);
  out.units[1] = buy ? -gross : gross;
  out.places[1] = gross_places;
  out.count = 2;
  if (row.fee && row.fee_asset) {
    const uint32_t fee_asset = ids(*row.fee_asset);
    if (!ids.key(fee_asset).empty()) {
      i128 fee = 0;
      if (!parse(*row.fee, fee, out.places[2])) return false;
      out.coin[2] = fee_asset;
      out.units[2] = -fee;
      out.count = 3;
    }
  }
  return true;
}

// The rows' changes of every row not skipped, summed per coin. While a coin's balance before
// is in fixed point and its magnitude and those of its changes add up to less than 2^96 units
// of 10^-12, the decimal type adds each change exactly too, in any order, at the most places
// seen; so the balances after and their scales are its own. False (and `out` untouched) when a
// sum could leave that range.
// A coin's changes summed in fixed point.
struct Change {
  i128 units = 0;
  fixed::u128 magnitude = 0;  // the sum of the changes' magnitudes
  uint32_t scale = 0;
  bool touched = false;
};

void add_changes(const RowChanges& row, std::vector<Change>& changes) {
  for (size_t k = 0; k < row.count; ++k) {
    if (row.coin[k] >= changes.size()) changes.resize(row.coin[k] + 1);
    Change& c = changes[row.coin[k]];
    c.units += row.units[k];
    c.magnitude += static_cast<fixed::u128>(row.units[k] < 0 ? -row.units[k] : row.units[k]);
    c.scale = std::max(c.scale, row.places[k]);
    c.touched = true;
  }
}

// The balances after of the summed changes. False (and `out` untouched) when a sum could leave
// the range where the decimal type adds exactly.
bool balances_of_changes(const std::map<std::string, Decimal>& before, const std::vector<Change>& changes,
                         const SymbolIds& ids, std::vector<BalanceAfter>& out) {
  std::vector<BalanceAfter> found;
  for (uint32_t id = 0; id < changes.size(); ++id) {
    const Change& c = changes[id];
    if (!c.touched) continue;
    const auto b = before.find(ids.key(id));
    const Decimal was = b == before.end() ? Decimal{} : b->second;
    i128 was_units = 0;
    if (!fixed::of(was, was_units)) return false;
    const fixed::u128 was_magnitude = static_cast<fixed::u128>(was_units < 0 ? -was_units : was_units);
    Decimal value;
    if (was_magnitude + c.magnitude >= fixed::kDecimalLimit ||
        !fixed::to_decimal(was_units + c.units, std::max(was.scale(), c.scale), value))
      return false;
    if (was != value) found.push_back({ids.key(id), was.to_string(), value.to_string()});
  }
  std::sort(found.begin(), found.end(), [](const BalanceAfter& a, const BalanceAfter& b) { return a.symbol < b.symbol; });
  out = std::move(found);
  return true;
}

// The rows' changes of every row not skipped, summed per coin. While a coin's balance before
// is in fixed point and its magnitude and those of its changes add up to less than 2^96 units
// of 10^-12, the decimal type adds each change exactly too, in any order, at the most places
// seen; so the balances after and their scales are its own. False (and `out` untouched) when a
// sum could leave that range.
bool sum_changes(const std::map<std::string, Decimal>& before, const std::vector<RowChanges>& rows,
                 const std::vector<bool>* skip, const SymbolIds& ids, std::vector<BalanceAfter>& out) {
  std::vector<Change> changes(ids.size());
  for (size_t r = 0; r < rows.size(); ++r)
    if (!skip || !(*skip)[r]) add_changes(rows[r], changes);
  return balances_of_changes(before, changes, ids, out);
}

// Each row's changes in fixed point; nullopt when one of them is not plain.
std::optional<std::vector<RowChanges>> fixed_changes(const std::vector<const TradeRow*>& rows, SymbolIds& ids) {
  std::vector<RowChanges> out(rows.size());
  for (size_t r = 0; r < rows.size(); ++r)
    if (!row_changes(*rows[r], ids, out[r])) return std::nullopt;
  return out;
}

// balance_changes over the rows not skipped: from their changes in fixed point where that holds,
// else through the decimal type.
std::vector<BalanceAfter> balance_changes_of(const std::map<std::string, Decimal>& before,
                                             const std::vector<const TradeRow*>& rows,
                                             const std::optional<std::vector<RowChanges>>& changes,
                                             const std::vector<bool>* skip, SymbolIds& ids) {
  std::vector<BalanceAfter> out;
  if (changes && sum_changes(before, *changes, skip, ids, out)) return out;
  std::vector<const TradeRow*> kept;
  for (size_t r = 0; r < rows.size(); ++r)
    if (!skip || !(*skip)[r]) kept.push_back(rows[r]);
  return balance_changes_exactly(before, kept, ids);
}

}  // namespace

std::vector<BalanceAfter> balance_changes(const std::map<std::string, Decimal>& before,
                                          const std::vector<TradeRow>& rows, const std::set<uint64_t>* skip_lines) {
  std::vector<const TradeRow*> kept;
  for (const auto& row : rows)
    if (!skip_lines || !skip_lines->contains(row.line)) kept.push_back(&row);
  SymbolIds ids;
  return balance_changes_of(before, kept, fixed_changes(kept, ids), nullptr, ids);
}

namespace {

// The external ids of a file's rows, each claimed once: open addressing over their hashes, the
// texts read where they lie in the rows. Half empty at most, so a probe ends soon.
class FileIds {
 public:
  explicit FileIds(size_t rows) {
    size_t capacity = 16;
    while (capacity < 2 * rows) capacity <<= 1;
    slots_.resize(capacity);
    mask_ = capacity - 1;
  }
  static size_t hash_of(const std::string& id) { return std::hash<std::string_view>{}(id); }
  // The table is far larger than a cache: the slot where an id's search starts is asked for
  // some rows ahead of its claim, so that it is there by then.
  void prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  // False when the id (of that hash) was claimed before. Never more ids than the rows it was
  // made for.
  bool claim(const std::string& id, size_t hash) {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.text == nullptr) {
        slot = {hash, &id};
        return true;
      }
      if (slot.hash == hash && *slot.text == id) return false;
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    const std::string* text = nullptr;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace

RecordedForPreview read_recorded_for_preview(Db& db, std::optional<int64_t> venue) {
  RecordedForPreview j;
  j.known_symbols = known_symbols(db);
  j.recorded_ids = venue_spot_external_ids(db, venue);
  j.balances = balances_by_symbol(db);
  j.trades = load_recorded_trades(db);
  return j;
}

ImportPreview preview_trade_rows(Db& db, std::optional<int64_t> venue, const std::vector<TradeRow>& rows,
                                 const std::vector<ImportProblem>& problems) {
  return preview_trade_rows(read_recorded_for_preview(db, venue), rows, problems);
}

ImportPreview preview_trade_rows(const RecordedForPreview& journal, const std::vector<TradeRow>& rows,
                                 const std::vector<ImportProblem>& problems) {
  const std::set<std::string>& known = journal.known_symbols;
  const std::unordered_set<std::string>& recorded_ids = journal.recorded_ids;
  const std::map<std::string, Decimal>& before = journal.balances;
  const std::vector<RecordedTrade>& recorded = journal.trades;

  SymbolIds ids;
  ImportPreview p;
  p.rows = static_cast<int64_t>(problems.size() + rows.size());
  p.problems = problems;
  // The file's own ids beside the venue's: a later row of the file with the same id is a duplicate.
  FileIds file_ids(rows.size());
  std::vector<size_t> id_hash(rows.size());
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].external_id) id_hash[r] = FileIds::hash_of(*rows[r].external_id);
  constexpr size_t kAhead = 16;
  std::set<std::string> new_assets;
  std::vector<bool> noted;  // by symbol id: looked up among the known symbols already
  const auto note_symbol = [&](uint32_t id) {
    if (id >= noted.size()) noted.resize(ids.size(), false);
    if (noted[id]) return;
    noted[id] = true;
    if (!known.contains(ids.key(id))) new_assets.insert(ids.key(id));
  };
  std::set<std::pair<uint32_t, uint32_t>> markets;
  std::vector<const TradeRow*> ready;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TradeRow& row = rows[r];
    if (r + kAhead < rows.size() && rows[r + kAhead].external_id) file_ids.prefetch(id_hash[r + kAhead]);
    const ImportRowCheck check = check_trade_row(row, recorded_ids);
    if (check.refusal) {
      p.problems.push_back({row.line, *check.refusal});
      continue;
    }
    if (check.already_imported || (row.external_id && !file_ids.claim(*row.external_id, id_hash[r]))) {
      ++p.duplicates;
      continue;
    }
    ++p.ready;
    const uint32_t base = ids(row.base), quote = ids(row.quote);
    note_symbol(base);
    note_symbol(quote);
    if (row.fee_asset) {
      const uint32_t fee = ids(*row.fee_asset);
      if (!ids.key(fee).empty()) note_symbol(fee);
    }
    markets.insert({base, quote});
    ready.push_back(&row);
  }
  // The claims are settled: their table goes before the searches build theirs.
  file_ids = FileIds(0);
  std::vector<size_t>().swap(id_hash);
  std::set<std::string> new_pairs;
  for (const auto& [base, quote] : markets) new_pairs.insert(ids.key(base) + "/" + ids.key(quote));

  std::vector<Incoming> in = incoming_rows(ready, ids);
  // The ready rows by line, and at one line in row order (a file's rows come in line order).
  std::vector<std::pair<uint64_t, size_t>> by_line(ready.size());
  for (size_t i = 0; i < ready.size(); ++i) by_line[i] = {ready[i]->line, i};
  if (!std::is_sorted(by_line.begin(), by_line.end())) std::sort(by_line.begin(), by_line.end());
  const auto rows_at = [&](uint64_t line) {
    return std::equal_range(by_line.begin(), by_line.end(), std::pair<uint64_t, size_t>{line, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
  };

  std::set<uint64_t> twin_lines;
  for (const TwinMatch& m : resembling(in, recorded, ids)) {
    twin_lines.insert(m.line);
    const TradeRow& row = *ready[rows_at(m.line).first->second];
    p.resembling.push_back({row.line, ids.key(ids(row.base)), ids.key(ids(row.quote)), row.side, row.executed_at,
                            row.quantity, row.price, m.recorded.executed_at, m.recorded.quantity.to_string(),
                            m.recorded.price.to_string(), m.recorded.has_fee, true, m.slices,
                            m.together_quantity.to_string(), m.together_price.to_string()});
  }

  // Look-alikes of trades that were not typed: shown only, never consumed.
  std::vector<bool> twin(ready.size(), false);
  for (const uint64_t line : twin_lines)
    for (auto [at, end] = rows_at(line); at != end; ++at) twin[at->second] = true;
  for (const LookAlike& l : look_alikes(in, recorded, twin, ids)) {
    const TradeRow& row = *ready[l.row];
    const RecordedTrade& rec = recorded[l.recorded];
    p.resembling.push_back({row.line, ids.key(ids(row.base)), ids.key(ids(row.quote)), row.side, row.executed_at,
                            row.quantity, row.price, rec.executed_at, rec.quantity.to_string(), rec.price.to_string(),
                            rec.has_fee, false, 1, row.quantity, row.price});
  }
  // By line, in the order found at one line: the lines and places are sorted, and each entry
  // moved once, rather than the entries themselves moved at every step of a sort.
  {
    std::vector<std::pair<uint64_t, size_t>> order(p.resembling.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = {p.resembling[k].line, k};
    std::sort(order.begin(), order.end());
    std::vector<Resembling> sorted;
    sorted.reserve(order.size());
    for (const auto& [line, k] : order) sorted.push_back(std::move(p.resembling[k]));
    p.resembling = std::move(sorted);
  }

  // Left out, a twin creates none of its coins: only those of the rows written are listed.
  if (!twin_lines.empty()) {
    std::set<std::string> written_new;
    std::vector<bool> seen(ids.size(), false);
    const auto written = [&](uint32_t id) {
      if (seen[id]) return;
      seen[id] = true;
      if (new_assets.contains(ids.key(id))) written_new.insert(ids.key(id));
    };
    for (size_t r = 0; r < ready.size(); ++r) {
      if (twin[r]) continue;
      written(ids(ready[r]->base));
      written(ids(ready[r]->quote));
      if (ready[r]->fee_asset) {
        const uint32_t fee = ids(*ready[r]->fee_asset);
        if (!ids.key(fee).empty()) written(fee);
      }
    }
    p.new_assets_skipping.emplace(written_new.begin(), written_new.end());
  }

  // The searches' rows are done with: they go before the balances are summed.
  std::vector<Incoming>().swap(in);
  std::vector<std::pair<uint64_t, size_t>>().swap(by_line);

  // Each row's changes are read once and summed into both lists at once, never all held.
  std::vector<Change> all(ids.size()), kept(ids.size());
  bool plain = true;
  for (size_t r = 0; r < ready.size() && plain; ++r) {
    RowChanges c;
    plain = row_changes(*ready[r], ids, c);
    if (!plain) break;
    add_changes(c, all);
    if (!twin[r]) add_changes(c, kept);
  }
  if (!plain || !balances_of_changes(before, all, ids, p.balances_after))
    p.balances_after = balance_changes_of(before, ready, std::nullopt, nullptr, ids);
  if (!plain || !balances_of_changes(before, kept, ids, p.balances_after_skipping))
    p.balances_after_skipping = balance_changes_of(before, ready, std::nullopt, &twin, ids);
  p.typed_twins = static_cast<int64_t>(twin_lines.size());
  p.new_assets.assign(new_assets.begin(), new_assets.end());
  p.new_pairs.assign(new_pairs.begin(), new_pairs.end());
  return p;
}

std::optional<std::string> time_refusal(int64_t millis) {
  if (millis > 0) return std::nullopt;
  const std::string read = utc_time_text(millis);
  if (read.empty()) return "the time is not after 1970-01-01: check how the file writes its dates";
  return fmt::format("the time reads as {} UTC, which is not after 1970-01-01: check how the file writes its dates",
                     read);
}

ImportRowCheck check_trade_row(const TradeRow& row, const std::unordered_set<std::string>& known_ids) {
  ImportTradeRow probe{row.base, row.quote, row.quantity, row.price, std::nullopt, std::nullopt, std::nullopt, {}};
  if (row.external_id) probe.external_id = *row.external_id;
  if (row.gross) probe.gross = *row.gross;
  if (row.fee) probe.fee = *row.fee;
  if (row.fee_asset) probe.fee_asset = *row.fee_asset;
  ImportRowCheck check = trade_input_from_import_row(probe, known_ids);
  if (!check.refusal) {
    if (auto late = time_refusal(row.executed_at)) {
      check.refusal = std::move(late);
      check.already_imported = false;
    }
  }
  return check;
}

ImportInspection preview_binance_import(Db& db, const std::string& path, std::optional<int64_t> venue,
                                        std::optional<int32_t> offset_minutes) {
  // The file is read on a thread of its own while the journal's side is read here: the two are
  // of a size on a large journal, and the preview waits for both. The file's failure is the
  // one reported when both fail, as when it was read first.
  std::future<TradeFile> reading =
      std::async(std::launch::async, [&path, offset_minutes] { return read_binance_trades(path, offset_minutes); });
  std::optional<RecordedForPreview> journal;
  std::exception_ptr journal_failed;
  try {
    journal = with_decimal_range([&] { return read_recorded_for_preview(db, venue); });
  } catch (...) {
    journal_failed = std::current_exception();
  }
  TradeFile file = reading.get();
  if (journal_failed) std::rethrow_exception(journal_failed);

  ImportInspection out;
  out.path = path;
  out.file_name = import_file_name(path);
  out.offset_minutes = file.offset_minutes;
  out.offset_from_name = file.offset_from_name;
  out.preview = with_decimal_range([&] { return preview_trade_rows(*journal, file.rows, file.problems); });
  return out;
}

}  // namespace trevla
