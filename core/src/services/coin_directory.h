#pragma once
// The coin directory (CoinGecko): the search by text and the coin markets list, the host and
// key rule they share, and the coin search built on them.
//
// Both requests run inside an online command's task and never hold the connection's lock
// while they wait: the key is read under the lock, the lock is let go, then the request goes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "services/http_client.h"

namespace trevla::coins {

// Total time for one request, from sending until the whole body has been read.
inline constexpr std::chrono::seconds kRequestTimeout{15};
inline constexpr const char* kDemoKeyHeader = "x-cg-demo-api-key";
inline constexpr const char* kProKeyHeader = "x-cg-pro-api-key";
// The price source whose stored key the directory uses.
inline constexpr const char* kSourceId = "coingecko";

struct Hosts {
  std::string public_origin;  // "https://host", no trailing slash
  std::string pro_origin;
};
// Fixed when the program is built; a test build's seam may point them elsewhere.
Hosts directory_hosts();

// A client builder with the 15-second total time-out and the User-Agent.
http::ClientBuilder directory_client_builder();

// The stored key of the "coingecko" price source, trimmed; none when missing, unreadable or
// blank. Takes the connection's lock for the one read.
std::optional<std::string> directory_key(Db& db);

struct SearchCoin {
  std::string id;
  std::string symbol;
  std::string name;
  std::optional<int64_t> market_cap_rank;
};

struct MarketCoin {
  std::string id;
  std::optional<std::string> image;
};

struct KeyHeader {
  std::string name;
  std::string key;
};

// The answers, read strictly: a missing required member, a member given twice, a value of
// another type (a fractional or out-of-range rank included) or anything but white space after
// the value throws ApiError::network "unreadable search response: …" / "unreadable market response: …".
std::vector<SearchCoin> read_search_response(std::string_view body);
std::vector<MarketCoin> read_market_response(std::string_view body);

// One request to `origin`. A status outside 200..299 fails with "the price provider answered
// {status}" (search) or "CoinGecko answered {status}" (markets), code and reason phrase.
std::vector<SearchCoin> search_request(http::HttpClient& client, const std::string& origin, const std::string& text,
                                       const std::optional<KeyHeader>& key);
std::vector<MarketCoin> markets_request(http::HttpClient& client, const std::string& origin, const std::string& ids,
                                        const std::optional<KeyHeader>& key);

// The host and key rule: without a key, one request to the public host. With one, the public
// host with the demo-key header first and, after any failure of it, the pro host with the
// pro-key header; the second attempt's outcome is the outcome.
std::vector<SearchCoin> search_coins_online(http::HttpClient& client, const std::string& text,
                                            const std::optional<std::string>& key);
std::vector<MarketCoin> markets_online(http::HttpClient& client, const std::string& ids,
                                       const std::optional<std::string>& key);

// One candidate of the coin search.
struct CoinMatch {
  std::string id;
  std::string symbol;  // upper-cased (full Unicode case mapping)
  std::string name;
  std::optional<int64_t> rank;
};

inline constexpr std::size_t kMaxMatches = 12;

// Turns the directory's coins into candidates: symbols upper-cased, sorted stably by rank
// (unranked last), at most 12 kept.
std::vector<CoinMatch> best_matches(const std::vector<SearchCoin>& coins);

// The search by text: trims it (nothing left: no key read, no request, empty list), reads the
// key, builds its own client and asks the directory. Failures are ApiError::network.
std::vector<CoinMatch> coingecko_search(Db& db, std::string_view text);

#ifdef TREVLA_TEST_SEAMS
// Test builds only, set from C++: other origins for the two hosts, and a shorter time-out.
// The CA the client trusts and the host-to-port mapping come from http::set_test_seam.
struct TestSeam {
  std::optional<Hosts> hosts;
  std::optional<std::chrono::milliseconds> timeout;
};
void set_test_seam(std::optional<TestSeam> seam);
#endif

}  // namespace trevla::coins
