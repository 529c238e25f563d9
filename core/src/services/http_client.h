#pragma once
// The one HTTPS client of every online feature (version check, coin directory, prices, rates).
//
// Fixed for every request: User-Agent "Trevla", TLS verification, https only (also for every
// redirect hop), at most 10 redirects, proxies from the usual environment variables, a total
// time-out per client, and a cap on the body size enforced while it arrives. A request that
// carries a secret header (an API key) never follows a redirect, so the key cannot be carried
// to another host. Every failure is thrown as ApiError::network with the client's description.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trevla::http {

inline constexpr const char* kUserAgent = "Trevla";
inline constexpr long kMaxRedirects = 10;
inline constexpr std::size_t kDefaultMaxBody = 16u * 1024u * 1024u;

// Initialises libcurl for the whole process. Start-up calls it before any thread runs;
// every client also calls it, so a late first use is safe too. Idempotent.
void global_init();

// Aborts every transfer in flight and refuses new ones (the window is closing).
// Transfers notice it within about a second, through libcurl's progress callback.
void abort_all_transfers();
bool transfers_aborted();
#ifdef TREVLA_TEST_SEAMS
// Lets transfers run again after abort_all_transfers(). Test builds only.
void reset_transfer_abort();
#endif

struct Header {
  std::string name;
  std::string value;
  // A credential (an API key): a request carrying one never follows a redirect.
  bool secret = false;
};

// Pairs of a query string, in order; encoded the application/x-www-form-urlencoded way.
using Query = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;  // "https://host/path", without a query string
  Query query;
  std::vector<Header> headers;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, names as the server wrote them
  std::string body;             // for a status of 400 or more, at most the cap (the rest is dropped)
  std::string url;              // the address that answered (after redirects)

  bool success() const { return status >= 200 && status <= 299; }
  // First header with this name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// "429 Too Many Requests"; a code without a standard phrase gets "<unknown status code>".
std::string status_line(long status);
// The standard reason phrase, or nullopt.
std::optional<std::string_view> reason_phrase(long status);
// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", the rest %XX.
std::string form_encode(std::string_view text);
std::string encode_query(const Query& query);

class HttpClient;

// Settings of one client. Build it with http_client_builder(), which sets the User-Agent.
class ClientBuilder {
 public:
  ClientBuilder& timeout(std::chrono::milliseconds total) { timeout_ = total; return *this; }
  ClientBuilder& max_body(std::size_t bytes) { max_body_ = bytes; return *this; }
  ClientBuilder& user_agent(std::string agent) { user_agent_ = std::move(agent); return *this; }
  // Throws ApiError::network when libcurl cannot give a handle.
  HttpClient build() const;

 private:
  friend class HttpClient;
  std::chrono::milliseconds timeout_{30000};
  std::size_t max_body_ = kDefaultMaxBody;
  std::string user_agent_;
};

// Gives the builder back with the User-Agent "Trevla"; every online feature passes through it.
ClientBuilder http_client_builder(ClientBuilder builder = {});

// One client: one libcurl handle (connections are reused between its requests). Requests on
// one client run one at a time; use a client per task.
class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Any status is returned; transport failures, time-out, size cap, refused redirects throw.
  Response get(const Request& request);
  // Like get(), but a status from 400 to 599 throws too:
  // "HTTP status client error (404 Not Found) for url (https://…)".
  Response get_checked(const Request& request);

  std::chrono::milliseconds timeout() const;
  std::size_t max_body() const;
  const std::string& user_agent() const;

 private:
  friend class ClientBuilder;
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#ifdef TREVLA_TEST_SEAMS
// Test builds only, set from C++: sends the named hosts to 127.0.0.1:<port> (the address keeps
// its host name, so the certificate is checked against it), trusts only `ca_file`, and may
// shorten every client's time-out.
struct TestSeam {
  std::vector<std::pair<std::string, uint16_t>> hosts;
  std::string ca_file;
  std::optional<std::chrono::milliseconds> timeout_cap;
};
void set_test_seam(std::optional<TestSeam> seam);
std::optional<TestSeam> test_seam();
#endif

}  // namespace trevla::http
