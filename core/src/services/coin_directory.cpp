/*
 * Asks CoinGecko for coins by search text or by ids and turns its JSON answers into plain structs,
 * or fails with an ApiError. A call first goes through the choice of host and key; then the
 * request is built, sent and checked for a 2xx status, and its body is parsed strictly into coins.
 * Reading the body is part of an attempt, so with a key stored an unreadable answer from the
 * public host leads to the pro host just as a refusal does. No state is kept between calls apart
 * from the test builds' seam, which a mutex guards.
 */
#include "services/coin_directory.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "api_error.h"
#include "command_list.h"
#include "db/settings.h"
#include "helpers.h"
#include "services/strict_json.h"

#ifndef TREVLA_COINGECKO_PUBLIC
// Both origins can be set by a compile definition. They carry no trailing slash because the
// request paths are appended as they are and begin with one.
#define TREVLA_COINGECKO_PUBLIC "https://api.coingecko.com"
#endif
#ifndef TREVLA_COINGECKO_PRO
#define TREVLA_COINGECKO_PRO "https://pro-api.coingecko.com"
#endif

namespace trevla::coins {

namespace {

using json = nlohmann::json;

#ifdef TREVLA_TEST_SEAMS
std::mutex g_seam_mutex;
std::optional<TestSeam> g_seam;

// Returns a copy, so the lock is released before the caller looks at the values and a later
// set_test_seam cannot change them under it.
std::optional<TestSeam> seam() {
  std::lock_guard lk(g_seam_mutex);
  return g_seam;
}
#endif

// A fault in the shape of an answer, with where it was found.
struct ShapeError {
  // Not derived from std::exception: a reader that throws it has to run inside read_answer, which
  // turns it into an ApiError.
  std::string text;
};

// The reference points into `object` and lives as long as the parsed document. A member that is
// present but null is returned, so it then fails the caller's type check instead of counting as
// missing.
const json& required(const json& object, const char* member, const std::string& where) {
  auto it = object.find(member);
  if (it == object.end()) throw ShapeError{fmt::format("missing field `{}` at {}", member, where)};
  return *it;
}

std::string text_member(const json& object, const char* member, const std::string& where) {
  const json& v = required(object, member, where);
  if (!v.is_string()) throw ShapeError{fmt::format("{} for `{}` at {}", invalid_type(v, "a string"), member, where)};
  return v.get<std::string>();
}

const json& expect_object(const json& v, const std::string& where) {
  if (!v.is_object()) throw ShapeError{fmt::format("{} at {}", invalid_type(v, "an object"), where)};
  return v;
}

const json& expect_array(const json& v, const std::string& where) {
  if (!v.is_array()) throw ShapeError{fmt::format("{} at {}", invalid_type(v, "a sequence"), where)};
  return v;
}

// A whole number within signed 64 bits, or null / absent.
std::optional<int64_t> rank_member(const json& object, const std::string& where) {
  auto it = object.find("market_cap_rank");
  if (it == object.end() || it->is_null()) return std::nullopt;
  const json& v = *it;
  // Tested first because is_number_integer is also true for unsigned values. The parser stores
  // non-negative integers as unsigned, so 9223372036854775808 arrives here and is refused instead
  // of wrapping to a negative rank.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw ShapeError{fmt::format("{} for `market_cap_rank` at {}", invalid_value(v, "i64"), where)};
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  throw ShapeError{fmt::format("{} for `market_cap_rank` at {}", invalid_type(v, "i64"), where)};
}

// The document is local to this call, so `reader` must return values that own their data, never
// references into it. Syntax faults and shape faults leave as the same kind of error, with `what`
// naming the answer in the text.
template <typename F>
auto read_answer(std::string_view body, const char* what, F&& reader) -> decltype(reader(std::declval<const json&>())) {
  try {
    const json doc = parse_strict_json(body);
    return reader(doc);
  } catch (const StrictJsonError& e) {
    throw ApiError::network("unreadable {} response: {}", Shown{what}, Shown{e.what(), kMessageChars});
  } catch (const ShapeError& e) {
    throw ApiError::network("unreadable {} response: {}", Shown{what}, Shown{e.text, kMessageChars});
  }
}

// The root locale keeps the result independent of the machine's language settings. Full mapping
// can change the length: "ß" becomes "SS".
std::string upper_full(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

http::Request directory_request(const std::string& origin, const char* path, http::Query query,
                                const std::optional<KeyHeader>& key) {
  http::Request r;
  r.url = origin + path;
  r.query = std::move(query);
  // A key never follows a redirect: the client refuses to carry a secret header elsewhere.
  if (key) r.headers.push_back({key->name, key->key, /*secret=*/true});
  return r;
}

// Sends one request; a status outside 2xx fails with `refusal` and the status line, unread.
std::string fetch_body(http::HttpClient& client, const http::Request& request, const char* refusal) {
  const http::Response r = client.get(request);
  if (!r.success()) throw ApiError::network("{} {}", Shown{refusal}, Shown{http::status_line(r.status)});
  return r.body;
}

// Runs `attempt` once or twice, so it must be repeatable and must not use up what it captures. An
// exception other than ApiError passes straight through without a second try. The public host's
// error is dropped once the pro host is asked, and each request has its own time-out, so with a
// 15-second limit the two can take about 30 seconds.
template <typename Attempt>
auto with_host_and_key(const std::optional<std::string>& key, Attempt&& attempt)
    -> decltype(attempt(std::string(), std::optional<KeyHeader>())) {
  const Hosts hosts = directory_hosts();
  if (!key) return attempt(hosts.public_origin, std::nullopt);
  try {
    return attempt(hosts.public_origin, KeyHeader{kDemoKeyHeader, *key});
  } catch (const ApiError&) {
    // Any failure of the public host, not only a refused key: the pro host decides.
  }
  return attempt(hosts.pro_origin, KeyHeader{kProKeyHeader, *key});
}

}  // namespace

#ifdef TREVLA_TEST_SEAMS
void set_test_seam(std::optional<TestSeam> s) {
  std::lock_guard lk(g_seam_mutex);
  g_seam = std::move(s);
}
#endif

Hosts directory_hosts() {
#ifdef TREVLA_TEST_SEAMS
  if (auto s = seam(); s && s->hosts) return *s->hosts;
#endif
  return Hosts{TREVLA_COINGECKO_PUBLIC, TREVLA_COINGECKO_PRO};
}

http::ClientBuilder directory_client_builder() {
  // The constant is in seconds and converts to 15000 ms without loss; milliseconds let a test set
  // a shorter limit.
  std::chrono::milliseconds timeout = kRequestTimeout;
#ifdef TREVLA_TEST_SEAMS
  if (auto s = seam(); s && s->timeout) timeout = *s->timeout;
#endif
  return http::http_client_builder(http::ClientBuilder().timeout(timeout));
}

std::optional<std::string> directory_key(Db& db) {
  const auto stored = get_setting_locked(db, fmt::format("price_source_key.{}", kSourceId));
  if (!stored) return std::nullopt;
  // A view into `stored`, so the result is copied out before `stored` goes away.
  const std::string_view trimmed = trim_unicode(*stored);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// One malformed coin fails the whole answer; no partial list is returned. The position goes into
// the message, as in "missing field `id` at coins[3]".
std::vector<SearchCoin> read_search_response(std::string_view body) {
  return read_answer(body, "search", [](const json& doc) {
    const json& coins =
        expect_array(required(expect_object(doc, "the top level"), "coins", "the top level"), "`coins`");
    std::vector<SearchCoin> out;
    out.reserve(coins.size());
    for (std::size_t i = 0; i < coins.size(); ++i) {
      const std::string where = fmt::format("coins[{}]", i);
      const json& c = expect_object(coins[i], where);
      SearchCoin s;
      s.id = text_member(c, "id", where);
      s.symbol = text_member(c, "symbol", where);
      s.name = text_member(c, "name", where);
      s.market_cap_rank = rank_member(c, where);
      out.push_back(std::move(s));
    }
    return out;
  });
}

std::vector<MarketCoin> read_market_response(std::string_view body) {
  return read_answer(body, "market", [](const json& doc) {
    const json& coins = expect_array(doc, "the top level");
    std::vector<MarketCoin> out;
    out.reserve(coins.size());
    for (std::size_t i = 0; i < coins.size(); ++i) {
      const std::string where = fmt::format("[{}]", i);
      const json& c = expect_object(coins[i], where);
      MarketCoin m;
      m.id = text_member(c, "id", where);
      // An absent or null image leaves the field empty, while a value of another type refuses the
      // whole answer.
      auto image = c.find("image");
      if (image != c.end() && !image->is_null()) {
        if (!image->is_string())
          throw ShapeError{fmt::format("{} for `image` at {}", invalid_type(*image, "a string"), where)};
        m.image = image->get<std::string>();
      }
      out.push_back(std::move(m));
    }
    return out;
  });
}

std::vector<SearchCoin> search_request(http::HttpClient& client, const std::string& origin, const std::string& text,
                                       const std::optional<KeyHeader>& key) {
  const auto request = directory_request(origin, "/api/v3/search", {{"query", text}}, key);
  return read_search_response(fetch_body(client, request, "the price provider answered"));
}

std::vector<MarketCoin> markets_request(http::HttpClient& client, const std::string& origin, const std::string& ids,
                                        const std::optional<KeyHeader>& key) {
  // Asks for a single page of at most 250 coins and never requests another, so a caller with more
  // ids has to split them over several calls.
  const auto request = directory_request(origin, "/api/v3/coins/markets",
                                         {{"vs_currency", "usd"}, {"ids", ids}, {"per_page", "250"}}, key);
  return read_market_response(fetch_body(client, request, "CoinGecko answered"));
}

std::vector<SearchCoin> search_coins_online(http::HttpClient& client, const std::string& text,
                                            const std::optional<std::string>& key) {
  return with_host_and_key(key, [&](const std::string& origin, const std::optional<KeyHeader>& header) {
    return search_request(client, origin, text, header);
  });
}

std::vector<MarketCoin> markets_online(http::HttpClient& client, const std::string& ids,
                                       const std::optional<std::string>& key) {
  return with_host_and_key(key, [&](const std::string& origin, const std::optional<KeyHeader>& header) {
    return markets_request(client, origin, ids, header);
  });
}

std::vector<CoinMatch> best_matches(const std::vector<SearchCoin>& coins) {
  std::vector<CoinMatch> out;
  out.reserve(coins.size());
  for (const auto& c : coins) out.push_back(CoinMatch{c.id, upper_full(c.symbol), c.name, c.market_cap_rank});
  // Stands in for a missing rank while sorting, which puts those coins last. Ranks none, 5, 2,
  // none come out as 2, 5, none, none, with the two unranked coins still in the directory's order.
  static constexpr int64_t unranked = std::numeric_limits<int64_t>::max();
  std::stable_sort(out.begin(), out.end(), [](const CoinMatch& a, const CoinMatch& b) {
    return a.rank.value_or(unranked) < b.rank.value_or(unranked);
  });
  // Cut after sorting, or a well-ranked coin listed late in the answer would be lost. Callers see
  // just these: link_imported_coins looks for its exact ticker among the 12 kept.
  if (out.size() > kMaxMatches) out.resize(kMaxMatches);
  return out;
}

std::vector<CoinMatch> coingecko_search(Db& db, std::string_view text) {
  const std::string query(trim_unicode(text));
  if (query.empty()) return {};
  const auto key = directory_key(db);  // the lock is let go before anything goes online
  // One client serves both attempts of this search and is gone when the call returns.
  http::HttpClient client = directory_client_builder().build();
  return best_matches(search_coins_online(client, query, key));
}

}  // namespace trevla::coins
