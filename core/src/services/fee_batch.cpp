#include "services/fee_batch.h"

#include <algorithm>
#include <map>

#include "api_error.h"

namespace trevla {

namespace {

// Only these may take a USD price: the journal had nothing to suggest, and the quote is a
// stablecoin.
bool is_open(const FeeGap& row) { return !row.suggested && row.quote_is_usd_like; }

uint64_t distance(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

std::optional<Decimal> read_decimal(const std::string& text) {
  try {
    return parse_decimal(text);
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

// The range's readable entries, each price read once, for finding the entry nearest a moment
// as a walk over the answer would: the nearest, and of equally near ones the first in the
// answer's order. The answer comes in time order, but nothing here relies on it.
class NearestEntry {
 public:
  struct Entry {
    int64_t at = 0;
    size_t order = 0;  // position in the answer
    Decimal price;
  };

  explicit NearestEntry(const std::vector<RangeEntry>& range) {
    by_moment_.reserve(range.size());
    for (size_t i = 0; i < range.size(); ++i) {
      if (auto price = read_decimal(range[i].price)) by_moment_.push_back(Entry{range[i].at, i, std::move(*price)});
    }
    // Of entries at the same moment only the first in the answer's order can ever win.
    std::stable_sort(by_moment_.begin(), by_moment_.end(),
                     [](const Entry& a, const Entry& b) { return a.at < b.at; });
    by_moment_.erase(std::unique(by_moment_.begin(), by_moment_.end(),
                                 [](const Entry& a, const Entry& b) { return a.at == b.at; }),
                     by_moment_.end());
  }

  // None when no entry reads.
  const Entry* nearest(int64_t at) const {
    // The nearest is the last entry before `at` or the first at or after it.
    const auto after = std::lower_bound(by_moment_.begin(), by_moment_.end(), at,
                                        [](const Entry& e, int64_t moment) { return e.at < moment; });
    const Entry* best = after != by_moment_.end() ? &*after : nullptr;
    if (after != by_moment_.begin()) {
      const Entry* before = &*std::prev(after);
      if (!best) return before;
      const uint64_t d_before = distance(before->at, at), d_after = distance(best->at, at);
      if (d_before < d_after || (d_before == d_after && before->order < best->order)) best = before;
    }
    return best;
  }

 private:
  std::vector<Entry> by_moment_;
};

}  // namespace

std::optional<FeeBatchCoin> fee_batch_coin(const std::vector<FeeGap>& rows) {
  struct Group {
    int64_t count = 0;
    FeeBatchCoin coin;
  };
  std::map<int64_t, Group> groups;  // by fee asset id
  for (const auto& row : rows) {
    if (!is_open(row)) continue;
    auto [it, fresh] = groups.try_emplace(row.fee_asset_id);
    Group& g = it->second;
    if (fresh) g.coin = FeeBatchCoin{row.fee_asset_id, row.fee_symbol, row.executed_at, row.executed_at};
    ++g.count;
    g.coin.first = std::min(g.coin.first, row.executed_at);
    g.coin.last = std::max(g.coin.last, row.executed_at);
  }
  const Group* chosen = nullptr;
  for (const auto& [id, g] : groups) {
    // Ascending ids: of equal counts the later, larger id wins.
    if (!chosen || g.count >= chosen->count) chosen = &g;
  }
  if (!chosen) return std::nullopt;
  return chosen->coin;
}

PricedFees match_fee_batch(const std::vector<FeeGap>& rows, const FeeBatchCoin& coin,
                           const std::vector<RangeEntry>& range) {
  const NearestEntry entries(range);
  PricedFees out;
  out.symbol = coin.symbol;
  for (const auto& row : rows) {
    if (!is_open(row)) continue;
    if (row.fee_asset_id != coin.asset_id) {
      ++out.other_coins;
      continue;
    }
    const std::optional<Decimal> fee = read_decimal(row.fee_amount);
    const NearestEntry::Entry* entry = fee ? entries.nearest(row.executed_at) : nullptr;
    std::optional<Decimal> value;
    if (entry) value = fee->checked_mul(entry->price);
    if (!value) {
      ++out.unanswered;
      continue;
    }
    out.proposals.push_back(FeeProposal{row.trade_id, *value, entry->at});
  }
  return out;
}

std::optional<PricedFees> price_fee_batch(Db& db, const FeeRangeFetch& fetch) {
  const std::optional<FeeBatchCoin> coin = fee_batch_coin(fee_gap_rows(db));
  if (!coin) return std::nullopt;  // nothing to ask: the cool-down is neither read nor started
  const std::vector<RangeEntry> range = fetch(coin->asset_id, coin->first, coin->last);
  // Fee values may have been saved while the request was out.
  return match_fee_batch(fee_gap_rows(db), *coin, range);
}

std::optional<PricedFees> price_fee_batch(Db& db) {
  return price_fee_batch(db, [&db](int64_t asset_id, int64_t first, int64_t last) {
    return coingecko_price_range(db, asset_id, first, last);
  });
}

}  // namespace trevla
