#include "services/rates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "api_error.h"
#include "db/prices.h"
#include "db/settings.h"
#include "decimal.h"
#include "helpers.h"
#include "repo/rates.h"
#include "services/price_answers.h"
#include "services/price_hosts.h"
#include "services/price_sources.h"
#include "services/provider_cooldown.h"

namespace trevla {

namespace {

using answers::expect_number;
using answers::expect_object;
using answers::expect_text;
using answers::json;
using answers::required;

constexpr const char* kRateServiceId = "exchangerate";

std::string fetch_body(http::HttpClient& client, std::string url) {
  http::Request r;
  r.url = std::move(url);
  return client.get(r).body;  // the status is not looked at: the body says whether it worked
}

// Today's rates: the exchange-rate service, else the latest snapshot file, else none.
std::optional<RateMap> fetch_rates(http::HttpClient& client) {
  try {
    return read_exchange_rates(fetch_body(client, price_hosts().exchange_rate + "/v6/latest/USD"));
  } catch (const ApiError&) {
  }
  try {
    return read_rate_snapshot(fetch_body(client, snapshot_url("latest")));
  } catch (const ApiError&) {
  }
  return std::nullopt;
}

struct QueuedPrice {
  std::string price;
  std::string_view source;  // the source list outlives the queue
  int64_t asset_id = 0;
  bool quotes_usdt = false;
};

}  // namespace

RateMap read_exchange_rates(std::string_view body) {
  std::string result;
  RateMap rates = answers::read_price_answer(body, [&](const json& doc) {
    const json& top = expect_object(doc, "the top level");
    result = expect_text(required(top, "result", "the top level"), "`result`");
    RateMap out;
    for (const auto& [code, rate] : expect_object(required(top, "rates", "the top level"), "`rates`").items())
      out[code] = expect_number(rate, fmt::format("rates.`{}`", code));
    return out;
  });
  if (result != "success") throw ApiError::network("the exchange-rate service answered {}", Shown{result});
  return rates;
}

RateMap read_rate_snapshot(std::string_view body) {
  return answers::read_price_answer(body, [](const json& doc) {
    const json& top = expect_object(doc, "the top level");
    RateMap out;
    for (const auto& [code, rate] : expect_object(required(top, "usd", "the top level"), "`usd`").items()) {
      std::string upper = code;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out[upper] = expect_number(rate, fmt::format("usd.`{}`", code));
    }
    return out;
  });
}

std::string shortest_decimal_text(double value) {
  // Wide enough for the longest fixed form of a double (about 330 characters for the smallest).
  char buf[512];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);  // never happens for a double
  return std::string(buf, end);
}

std::optional<std::string> storable_text(double value) {
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  std::string text = shortest_decimal_text(value);
  try {
    // The writers read the text this way too: a price below the decimal type's smallest step
    // would be refused as zero there, one too large as no decimal.
    if (parse_decimal(text).signum() <= 0) return std::nullopt;
  } catch (const ApiError&) {
    return std::nullopt;
  }
  return text;
}

RefreshOutcome refresh_rates(Db& db) {
  refuse_inside_cooldown(db, ProviderCall::refresh);
  http::HttpClient client = refresh_client_builder().build();
  RefreshOutcome out;
  out.at = now_millis();
  store_provider_attempt(db, out.at);

  std::vector<FiatAssetRow> fiats;
  {
    auto guard = db.lock();
    fiats = fiat_assets(guard);
  }
  auto usd = std::find_if(fiats.begin(), fiats.end(), [](const FiatAssetRow& f) { return f.symbol == "USD"; });
  if (usd == fiats.end()) throw ApiError::not_found("USD is not defined as an asset");
  const int64_t usd_id = usd->id;

  std::set<std::string> failed;

  // Fiat rates, stored as soon as the answer is in.
  if (const auto rates = fetch_rates(client); !rates) {
    failed.insert(kRateServiceId);
  } else {
    const std::string today = day_key(now_millis());
    {
      auto guard = db.lock();
      fiats = fiat_assets(guard);
    }
    for (const auto& currency : fiats) {
      if (currency.symbol == "USD") continue;
      const auto rate = rates->find(currency.symbol);
      if (rate == rates->end()) continue;
      // A rate the journal cannot hold (zero, negative, not finite, too small or too large for the
      // decimal type) is passed over like a missing one, so one bad value costs neither the other
      // currencies nor the coins.
      const auto text = storable_text(rate->second);
      if (!text) continue;
      insert_fiat_rate(db, usd_id, currency.id, today, *text);
      ++out.fiat_rates_updated;
    }
  }

  // Coin prices: each source is asked for the coins still pending, by code.
  std::vector<CryptoAssetRow> pending;
  {
    auto guard = db.lock();
    pending = crypto_asset_rows(guard);
  }
  const PriceSourceList sources = price_sources_locked(db);
  std::map<int64_t, std::string> last_code;  // asset id -> the code it was last asked under
  std::vector<QueuedPrice> queue;
  for (const auto& source : sources) {
    if (pending.empty()) break;
    std::map<std::string, std::vector<size_t>> groups;  // code -> positions in `pending`
    for (size_t i = 0; i < pending.size(); ++i) {
      auto code = source->market_code(pending[i]);
      if (!code) continue;
      last_code[pending[i].id] = *code;
      groups[*code].push_back(i);
    }
    if (groups.empty()) continue;  // nothing to ask: neither asked nor failed
    std::vector<std::string> codes;
    codes.reserve(groups.size());
    for (const auto& [code, members] : groups) codes.push_back(code);
    PriceMap prices;
    try {
      prices = source->fetch_prices(client, codes);
    } catch (const ApiError&) {
      failed.insert(std::string(source->source_id()));
      continue;
    }
    std::vector<bool> priced(pending.size(), false);
    for (const auto& [code, members] : groups) {
      const auto price = prices.find(code);
      if (price == prices.end()) continue;
      const auto text = storable_text(price->second);
      if (!text) continue;
      for (size_t i : members) {
        queue.push_back(QueuedPrice{*text, source->source_id(), pending[i].id, source->quotes_usdt()});
        priced[i] = true;
      }
    }
    std::vector<CryptoAssetRow> still;
    for (size_t i = 0; i < pending.size(); ++i)
      if (!priced[i]) still.push_back(std::move(pending[i]));
    pending = std::move(still);
  }
  std::set<std::string> skipped;
  for (const auto& coin : pending) {
    const auto code = last_code.find(coin.id);
    skipped.insert(code != last_code.end() ? code->second : coin.symbol);
  }
  out.skipped.assign(skipped.begin(), skipped.end());

  for (const auto& p : queue) {
    if (p.quotes_usdt) {
      auto guard = db.lock();
      insert_price_point(guard.handle(), p.asset_id, usd_id, out.at, p.price, p.source, "USDT");
    } else {
      insert_price_point_locked(db, p.asset_id, usd_id, out.at, p.price, p.source, std::nullopt);
    }
    ++out.prices_updated;
  }

  out.unavailable.assign(failed.begin(), failed.end());
  if (out.prices_updated > 0 || out.fiat_rates_updated > 0) set_setting(db, "last_rate_sync", std::to_string(out.at));
  return out;
}

}  // namespace trevla
