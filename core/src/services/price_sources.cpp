/*
 * Turns asset rows into each service's own market codes, requests prices for them and reads the
 * answers into a map keyed by those same codes. Sources come from the settings; a caller collects
 * market_code results and passes them to fetch_prices, which hands the body to the matching
 * reader. The exchange readers get a whole ticker list and keep just the codes asked for, so their
 * keys must match what market_code built; for Kraken, kraken_pair_code brings the two forms
 * together. The sources hold no state beyond CoinGecko's optional key.
 */
#include "services/price_sources.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "api_error.h"
#include "db/app_settings.h"
#include "db/assets.h"
#include "db/settings.h"
#include "helpers.h"
#include "services/coin_directory.h"
#include "services/price_answers.h"
#include "services/price_hosts.h"

namespace trevla {

namespace {

using answers::expect_array;
using answers::expect_number;
using answers::expect_object;
using answers::expect_text;
using answers::json;
using answers::required;
using answers::ShapeError;

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from `a` alone and would
  // otherwise read past a shorter `b`. The casts matter too: std::tolower is undefined for a
  // negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string join(const std::vector<std::string>& codes, char sep) {
  std::string out;
  for (const auto& c : codes) {
    if (!out.empty()) out.push_back(sep);
    out += c;
  }
  return out;
}

// The body of an answer whatever its status (the exchanges' ticker lists).
std::string any_status_body(http::HttpClient& client, const std::string& url) {
  // The status is not looked at, so an error page fails in the reader as an unreadable answer, and
  // Kraken's own `error` list can still be reported when it comes with a failure status.
  http::Request r;
  r.url = url;
  return client.get(r).body;
}

}  // namespace

std::optional<double> read_price_text(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // The sign is applied by multiplication at the end, since `rest` no longer holds it: "-1.5e3" is
  // scanned and converted as "1.5e3", then becomes -1500.
  const double sign = negative ? -1.0 : 1.0;
  if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity")) return sign * std::numeric_limits<double>::infinity();
  if (iequals_ascii(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits with at most one point (at least one digit on either side), then an optional exponent.
  size_t i = 0, digits = 0;
  while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i, ++digits;
  }
  // Refuses the empty text, a lone sign, "." and "e5"; "1." and ".5" pass with one digit each.
  if (digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    const size_t start = i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are no price rather than 1.
    if (i == start) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  // from_chars takes no "+" and reads "1." and ".5" like the grammar above. A value beyond the
  // float's range is passed over like any other text that is no price.
  double value = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  return sign * value;
}

// ---- market codes

std::optional<std::string> CoinGeckoSource::market_code(const CryptoAssetRow& row) const {
  if (!row.coingecko_id) return std::nullopt;
  const std::string_view id = trim_unicode(*row.coingecko_id);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> BinanceSource::market_code(const CryptoAssetRow& row) const {
  const std::string symbol = normalize_symbol(row.symbol);
  if (symbol.empty() || symbol == "USDT") return std::nullopt;
  return symbol + "USDT";
}

std::optional<std::string> KrakenSource::market_code(const CryptoAssetRow& row) const {
  std::string symbol = normalize_symbol(row.symbol);
  if (symbol.empty() || symbol == "USD") return std::nullopt;
  // Kraken's own names for two coins.
  if (symbol == "BTC") symbol = "XBT";
  if (symbol == "DOGE") symbol = "XDG";
  return symbol + "USD";
}

std::string kraken_pair_code(std::string_view name) {
  // This name also has eight characters and a Z in fifth place, but it starts with U, so the
  // class-mark test below would return it unchanged.
  if (name == "USDTZUSD") return "USDTUSD";
  // Older pairs carry class marks: X before the coin, Z before the currency (XXBTZUSD).
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  if (u.countChar32() != 8) return std::string(name);
  std::vector<UChar32> cps;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) cps.push_back(u.char32At(i));
  // Both marks must be in place before anything is dropped. XETHZUSD has X at 0 and Z at 4, so
  // positions 1 to 3 and 5 to 7 remain, giving ETHUSD; an eight-character name without both marks
  // is kept whole.
  if (cps[0] != U'X' || cps[4] != U'Z') return std::string(name);
  icu::UnicodeString out;
  for (size_t k : {1u, 2u, 3u, 5u, 6u, 7u}) out.append(cps[k]);
  std::string text;
  out.toUTF8String(text);
  return text;
}

// ---- answers

PriceMap read_coingecko_prices(std::string_view body) {
  return answers::read_price_answer(body, [](const json& doc) {
    PriceMap out;
    for (const auto& [coin, currencies] : expect_object(doc, "the top level").items()) {
      const std::string where = fmt::format("`{}`", coin);
      expect_object(currencies, where);
      auto usd = currencies.find("usd");
      // A coin without a USD price is merely left out of the map, whereas a "usd" of another type
      // than number or null makes the whole answer unreadable.
      if (usd == currencies.end() || usd->is_null()) continue;
      out[coin] = expect_number(*usd, where + ".usd");
    }
    return out;
  });
}

PriceMap read_binance_prices(std::string_view body, const std::vector<std::string>& codes) {
  // The set holds views into the strings of `codes`, which the caller keeps alive for the whole
  // call.
  const std::set<std::string_view> asked(codes.begin(), codes.end());
  return answers::read_price_answer(body, [&](const json& doc) {
    PriceMap out;
    const json& tickers = expect_array(doc, "the top level");
    for (size_t i = 0; i < tickers.size(); ++i) {
      const std::string where = fmt::format("[{}]", i);
      const json& t = expect_object(tickers[i], where);
      const std::string& symbol = expect_text(required(t, "symbol", where), where + ".symbol");
      const std::string& price = expect_text(required(t, "price", where), where + ".price");
      // The filter comes after the shape checks, so a malformed ticker fails the answer even when
      // nobody asked for its symbol.
      if (!asked.contains(symbol)) continue;
      if (auto value = read_price_text(price)) out[symbol] = *value;  // a later listing wins
    }
    return out;
  });
}

PriceMap read_kraken_prices(std::string_view body, const std::vector<std::string>& codes) {
  const std::set<std::string_view> asked(codes.begin(), codes.end());
  // The pair name and its first "c" text, in the answer's order.
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  // Kept outside the reader and thrown only after it returns, so the whole document is checked
  // first: an answer with both a reported error and a malformed `result` fails as unreadable.
  std::optional<std::string> reported;
  answers::read_price_answer(body, [&](const json& doc) {
    const json& top = expect_object(doc, "the top level");
    const json& errors = expect_array(required(top, "error", "the top level"), "`error`");
    for (size_t i = 0; i < errors.size(); ++i) {
      const std::string& e = expect_text(errors[i], fmt::format("error[{}]", i));
      if (!reported) reported = e;
    }
    auto result = top.find("result");
    if (result == top.end() || result->is_null()) return 0;
    for (const auto& [name, ticker] : expect_object(*result, "`result`").items()) {
      const std::string where = fmt::format("result.`{}`", name);
      const json& c = expect_array(required(expect_object(ticker, where), "c", where), where + ".c");
      std::optional<std::string> first;
      for (size_t i = 0; i < c.size(); ++i) {
        const std::string& text = expect_text(c[i], fmt::format("{}.c[{}]", where, i));
        // Only the first element is used, yet the others must be text as well. An empty "c" list
        // leaves `first` unset, and the loop below passes that pair over.
        if (i == 0) first = text;
      }
      pairs.emplace_back(name, std::move(first));
    }
    return 0;
  });
  if (reported) throw ApiError::network("the exchange reported: {}", Shown{*reported, kMessageChars});
  PriceMap out;
  for (const auto& [name, first] : pairs) {
    // The name is converted before the lookup because `codes` hold the short form. When two names
    // give one code, such as XXBTZUSD and XBTUSD, the later readable price in `pairs` replaces the
    // earlier.
    const std::string code = kraken_pair_code(name);
    if (!first || !asked.contains(code)) continue;
    if (auto value = read_price_text(*first)) out[code] = *value;
  }
  return out;
}

// ---- requests

PriceMap CoinGeckoSource::fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const {
  const coins::Hosts hosts = coins::directory_hosts();
  const std::string ids = join(codes, ',');
  // One request with its checks, shared by both hosts. A non-null `key_header` requires `api_key_`
  // to be set, because the key is dereferenced without a further test.
  auto attempt = [&](const std::string& origin, const char* key_header) {
    http::Request r;
    r.url = origin + "/api/v3/simple/price";
    r.query = {{"ids", ids}, {"vs_currencies", "usd"}};
    // A key never follows a redirect: the client refuses to carry a secret header elsewhere.
    if (key_header) r.headers.push_back({key_header, *api_key_, /*secret=*/true});
    const http::Response answer = client.get(r);
    // The status is judged before the body is read, so a refused key or a rate limit is reported
    // by its status line and not as an unreadable answer.
    if (!answer.success())
      throw ApiError::network("the price provider answered {}", Shown{http::status_line(answer.status)});
    return read_coingecko_prices(answer.body);
  };
  if (!api_key_) return attempt(hosts.public_origin, nullptr);
  try {
    return attempt(hosts.public_origin, coins::kDemoKeyHeader);
  } catch (const ApiError&) {
    // Any failure of the public host, not only a refused key: the pro host decides.
  }
  // Standing outside the try block, this call lets its own failure reach the caller; the public
  // host's failure is dropped by then.
  return attempt(hosts.pro_origin, coins::kProKeyHeader);
}

PriceMap BinanceSource::fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const {
  return read_binance_prices(any_status_body(client, price_hosts().binance + "/api/v3/ticker/price"), codes);
}

PriceMap KrakenSource::fetch_prices(http::HttpClient& client, const std::vector<std::string>& codes) const {
  return read_kraken_prices(any_status_body(client, price_hosts().kraken + "/0/public/Ticker"), codes);
}

// ---- registry

std::unique_ptr<PriceSource> price_source_by_id(std::string_view id, std::optional<std::string> api_key) {
  if (id == "coingecko") return std::make_unique<CoinGeckoSource>(std::move(api_key));
  if (id == "binance") return std::make_unique<BinanceSource>();
  if (id == "kraken") return std::make_unique<KrakenSource>();
  return nullptr;
}

PriceSourceList price_sources_setting(const Db::Guard& guard) {
  PriceSourceList list;
  const std::string stored = get_setting(guard, "price_sources").value_or("");
  for (std::string_view piece : split_setting_list(stored)) {
    // An unknown id yields nullptr and is skipped without disturbing the order:
    // "kraken,foo,binance" gives Kraken, then Binance.
    auto source = price_source_by_id(piece, source_api_key(guard, piece));
    if (source) list.push_back(std::move(source));
  }
  if (list.empty()) {
    for (std::string_view id : kPriceSourceIds) list.push_back(price_source_by_id(id, source_api_key(guard, id)));
  }
  return list;
}

PriceSourceList price_sources_locked(Db& db) {
  // The guard lives until the list is built, so the order and the keys are read under a single
  // hold of the lock.
  auto guard = db.lock();
  return price_sources_setting(guard);
}

}  // namespace trevla
