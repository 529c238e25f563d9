#include "services/invested_fill.h"

#include <algorithm>
#include <map>
#include <set>

#include "api_error.h"
#include "db/assets.h"
#include "db/prices.h"
#include "db/sql.h"
#include "helpers.h"
#include "repo/rates.h"
#include "repo/reports_invested.h"
#include "services/fee_prices.h"
#include "services/http_client.h"
#include "services/price_hosts.h"
#include "services/rates.h"

namespace trevla {

namespace {

// Fixed when the program is built; the origin is the snapshot host of price_hosts().
constexpr std::string_view kSnapshotDayPath = "/npm/@fawazahmed0/currency-api@{day}/v1/currencies/usd.json";

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The day's file as a rate map, or none when it cannot be had or read.
std::optional<RateMap> fetch_day_file(http::HttpClient& client, const std::string& day) {
  try {
    const http::Response r = client.get(http::Request{snapshot_day_url(day), {}, {}});
    if (!r.success()) return std::nullopt;
    return read_rate_snapshot(r.body);
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

struct CoinGap {
  std::string symbol;
  int64_t count = 0;
  int64_t first = 0;
  int64_t last = 0;
};

}  // namespace

std::string snapshot_day_url(const std::string& day) {
  std::string url = price_hosts().snapshots + std::string(kSnapshotDayPath);
  const std::string_view mark = "{day}";
  for (size_t at = url.find(mark); at != std::string::npos; at = url.find(mark, at + day.size())) {
    url.replace(at, mark.size(), day);
  }
  return url;
}

std::vector<std::string> snapshot_days(const std::vector<std::string>& days) {
  std::vector<std::string> out;
  for (const auto& d : days) {
    if (d >= kFirstSnapshotDay) out.push_back(d);
  }
  return out;
}

std::vector<std::string> missing_rate_days(const Db::Guard& guard, int64_t usd) {
  std::set<std::string, std::greater<>> days;
  for (const auto& m : invested_movements(guard)) days.insert(day_key(m.occurred_at));
  auto st = sql::Stmt::cached(
      guard, "SELECT 1 FROM fiat_rates WHERE (base_asset_id = ?1 OR quote_asset_id = ?1) AND rate_date = ?2 LIMIT 1");
  std::vector<std::string> out;
  for (const auto& day : days) {
    st.reset().bind_all(usd, day);
    if (!st.step()) out.push_back(day);
  }
  return out;
}

InvestedFill fill_invested_gaps(Db& db) {
  InvestedFill out;
  const int64_t usd = usd_asset_id(db);
  std::vector<FiatAssetRow> currencies;
  std::vector<std::string> days;
  {
    auto g = db.lock();
    for (auto& f : fiat_assets(g)) {
      if (f.id != usd) currencies.push_back(std::move(f));
    }
    days = snapshot_days(missing_rate_days(g, usd));
  }

  if (!currencies.empty() && !days.empty()) {
    http::HttpClient client = refresh_client_builder().build();
    if (days.size() > kSnapshotDaysPerPress) days.resize(kSnapshotDaysPerPress);
    for (const auto& day : days) {
      const auto file = fetch_day_file(client, day);
      if (!file) continue;
      bool stored = false;
      for (const auto& c : currencies) {
        const auto it = file->find(ascii_upper(c.symbol));
        if (it == file->end()) continue;
        // A zero, a negative or a value the decimal type cannot hold makes no rate: the file
        // simply has none for this currency, so one bad number never blocks the day for good.
        const auto text = storable_text(it->second);
        if (!text) continue;
        insert_fiat_rate(db, usd, c.id, day, *text);
        stored = true;
      }
      if (stored) out.rate_days += 1;
    }
  }
  if (!currencies.empty()) {
    auto g = db.lock();
    out.rate_days_left = static_cast<int64_t>(missing_rate_days(g, usd).size());
  }

  const InvestedSummary summary = compute_invested_summary(db, std::nullopt);
  std::map<int64_t, CoinGap> coins;
  for (const auto& m : summary.missing) {
    if (m.needs != "price") continue;
    auto [it, fresh] = coins.try_emplace(m.asset_id, CoinGap{m.symbol, 0, m.occurred_at, m.occurred_at});
    CoinGap& gap = it->second;
    gap.count += 1;
    gap.first = std::min(gap.first, m.occurred_at);
    gap.last = std::max(gap.last, m.occurred_at);
  }
  if (coins.empty()) return out;

  // The most unpriced movements; among equals the larger asset id.
  auto pick = coins.begin();
  for (auto it = coins.begin(); it != coins.end(); ++it) {
    if (it->second.count >= pick->second.count) pick = it;
  }
  out.coin = pick->second.symbol;
  out.coins_left = static_cast<int64_t>(coins.size()) - 1;

  std::vector<RangeEntry> entries;
  try {
    entries = coingecko_price_range(db, pick->first, pick->second.first, pick->second.last);
  } catch (const ApiError& e) {
    out.coin_error = e.message();
    return out;
  }
  for (const auto& e : entries) {
    try {
      insert_price_point_locked(db, pick->first, usd, e.at, e.price, "coingecko", std::nullopt);
      out.prices += 1;
    } catch (const ApiError& refused) {
      // A price the writer does not take (zero, unreadable) is left out; a failing statement is not.
      if (refused.kind() != ApiError::Kind::validation) throw;
    }
  }
  return out;
}

}  // namespace trevla
