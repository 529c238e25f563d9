/*
 * Runs blocking HTTPS GET requests over libcurl and reports transport failures as
 * ApiError::network. A ClientBuilder makes a client that owns one curl handle; get() loads that
 * handle with the options of one request, and while curl_easy_perform runs, the callbacks fill a
 * Transfer on get()'s stack, whose headers and body are then moved into the Response. libcurl's
 * process-wide set-up has to come before the first handle, so build() runs it itself. One abort
 * flag is shared by all clients: get() tests it before a transfer and the progress callback polls
 * it during one.
 */
#include "services/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api_error.h"

namespace trevla::http {

namespace {

std::once_flag g_init_once;
// Written once inside call_once and kept, so a failed set-up is reported again to each later
// caller instead of being retried.
CURLcode g_init_result = CURLE_OK;
// Atomic because the thread that aborts is not the one running a transfer. Outside test builds
// nothing sets it back to false.
std::atomic<bool> g_aborted{false};

#ifdef TREVLA_TEST_SEAMS
std::mutex g_seam_mutex;
std::optional<TestSeam> g_seam;
#endif

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which a header
// byte of 0x80 or more can be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_https(std::string_view url) {
  return url.size() > 8 && iequals(url.substr(0, 8), "https://");
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head of the list, which is the same pointer again when the list
// was not empty. Ownership is therefore released before reset(); resetting directly would free the
// list just extended. On failure the old list is untouched and still owned by the Slist, so the
// throw leaks nothing.
void slist_append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) throw ApiError::network("out of memory while building a request");
  (void)list.release();
  list.reset(next);
}

// What one transfer collects while libcurl runs it.
struct Transfer {
  // Borrowed from the client, so that on_body can ask for the status in mid-transfer.
  CURL* curl = nullptr;
  std::size_t cap = 0;
  long status = 0;
  std::vector<Header> headers;
  std::string body;
  bool over_cap = false;        // a success body went past the cap: the request fails
  bool error_body_cut = false;  // an error body was cut at the cap: the status is what counts
};

// libcurl calls this once per header line, status lines included. The data has no terminating
// null, hence the view with an explicit length, and returning anything but the full count would
// fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer begins (after a redirect or a 100 Continue): keep only the last one's headers.
    t->headers.clear();
    const auto sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->headers.push_back({std::string(line.substr(0, colon)), std::string(value), false});
  }
  return n;
}

// Keeps the body within the cap chunk by chunk; a body of exactly the cap is accepted. With a cap
// of 10, 8 bytes held and 5 arriving, a 404 keeps 2 more and is marked as cut, while a 200 keeps
// nothing more and is marked over the cap. Since the body never exceeds the cap, the subtraction
// cannot wrap. Returning 0 makes libcurl end with CURLE_WRITE_ERROR, which get() sorts out by the
// two flags.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->body.size() + n > t->cap) {
    if (status >= 400) {
      t->body.append(data, t->cap - t->body.size());
      t->error_body_cut = true;
    } else {
      t->over_cap = true;
    }
    return 0;  // stops the transfer: nothing beyond the cap is read
  }
  t->body.append(data, n);
  return n;
}

// A non-zero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_aborted.load() ? 1 : 0; }

// Returns string literals, so the view reason_phrase() hands out stays valid for the whole run; a
// code not listed gives null, which both callers handle.
const char* reason_of(long s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

std::string full_url(const Request& r) {
  if (r.query.empty()) return r.url;
  return r.url + (r.url.find('?') == std::string::npos ? "?" : "&") + encode_query(r.query);
}

}  // namespace

void global_init() {
  std::call_once(g_init_once, [] { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_init_result != CURLE_OK) throw ApiError::network("{}", Shown{curl_easy_strerror(g_init_result), kMessageChars});
}

void abort_all_transfers() { g_aborted.store(true); }
bool transfers_aborted() { return g_aborted.load(); }
#ifdef TREVLA_TEST_SEAMS
void reset_transfer_abort() { g_aborted.store(false); }

void set_test_seam(std::optional<TestSeam> seam) {
  std::lock_guard lk(g_seam_mutex);
  g_seam = std::move(seam);
}
// Returns a copy, so get() can use the seam without holding the mutex.
std::optional<TestSeam> test_seam() {
  std::lock_guard lk(g_seam_mutex);
  return g_seam;
}
#endif

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::string_view> reason_phrase(long status) {
  const char* r = reason_of(status);
  if (!r) return std::nullopt;
  return std::string_view(r);
}

std::string status_line(long status) {
  const char* r = reason_of(status);
  return fmt::format("{} {}", status, r ? r : "<unknown status code>");
}

// Works on bytes, not characters. The unsigned loop variable keeps isalnum defined and both hex
// indexes within 0..15 for bytes from 0x80 up. "a b&c" gives "a+b%26c": "&" is 0x26, so the digits
// are 2 and 6. Three output bytes per input byte is the worst case, hence the reserve.
std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string encode_query(const Query& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    // Each pair adds at least "=", so the text is empty only before the first pair, even when keys
    // and values are empty.
    if (!out.empty()) out.push_back('&');
    out += form_encode(k);
    out.push_back('=');
    out += form_encode(v);
  }
  return out;
}

struct HttpClient::Impl {
  ~Impl() {
    // The handle is null when curl_easy_init failed and build() throws.
    if (curl) curl_easy_cleanup(curl);
  }
  CURL* curl = nullptr;
  std::mutex mutex;  // one transfer at a time on the handle
  std::chrono::milliseconds timeout{0};
  std::size_t max_body = 0;
  std::string user_agent;
};

// Replaces an agent set earlier on the builder; a different one has to be set on the builder this
// returns.
ClientBuilder http_client_builder(ClientBuilder builder) {
  builder.user_agent(kUserAgent);
  return builder;
}

HttpClient ClientBuilder::build() const {
  // Must precede curl_easy_init, which would otherwise do the global set-up implicitly, outside
  // the once flag.
  global_init();
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->curl = curl_easy_init();
  if (!impl->curl) throw ApiError::network("could not create an HTTP client handle");
  impl->timeout = timeout_;
  impl->max_body = max_body_;
  impl->user_agent = user_agent_;
  return HttpClient(std::move(impl));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to destroy
// it. A moved-from client has no Impl, so it may only be destroyed or assigned to.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::chrono::milliseconds HttpClient::timeout() const { return impl_->timeout; }
std::size_t HttpClient::max_body() const { return impl_->max_body; }
const std::string& HttpClient::user_agent() const { return impl_->user_agent; }

Response HttpClient::get(const Request& request) {
  const std::string url = full_url(request);
  if (!starts_with_https(request.url)) throw ApiError::network("only https addresses are allowed: {}", Shown{url, kMessageChars});
  // Checked before waiting for the lock; an abort that comes later is caught by on_progress.
  if (transfers_aborted()) throw ApiError::network("request for url ({}) was aborted", Shown{url, kMessageChars});

  // Held until the return, because the handle's options and its results, read after the transfer,
  // belong to this one request.
  std::lock_guard lk(impl_->mutex);
  CURL* c = impl_->curl;
  // Drops every option of the last request (and its pointers into that call's buffers),
  // keeping the connection cache.
  curl_easy_reset(c);

  const bool carries_secret =
      std::any_of(request.headers.begin(), request.headers.end(), [](const Header& h) { return h.secret; });

  Transfer t;
  t.curl = c;
  t.cap = impl_->max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  long timeout_ms = static_cast<long>(impl_->timeout.count());
  Slist headers;
  Slist connect_to;
  std::string noproxy;
  std::string ca_file;
#ifdef TREVLA_TEST_SEAMS
  if (auto seam = test_seam()) {
    for (const auto& [host, port] : seam->hosts) {
      // The form is host:port:new-host:new-port, and the empty port matches any port of that host.
      slist_append(connect_to, fmt::format("{}::127.0.0.1:{}", host, port));
      if (!noproxy.empty()) noproxy.push_back(',');
      // Keeps a proxy from the environment from taking requests meant for the local test server.
      noproxy += host;
    }
    ca_file = seam->ca_file;
    // Can only shorten: a time-out of 30000 ms with a cap of 500 becomes 500, with a cap of 60000
    // it stays 30000.
    if (seam->timeout_cap && seam->timeout_cap->count() < timeout_ms) timeout_ms = static_cast<long>(seam->timeout_cap->count());
  }
#endif

  // libcurl copies each line, so the temporary string may go, but the list itself must outlive the
  // transfer.
  for (const auto& h : request.headers) slist_append(headers, h.name + ": " + h.value);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Stops libcurl from using signals for its time-outs, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Without following, a 3xx answer comes back to the caller as an ordinary Response.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, carries_secret ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  // With an empty agent the option stays unset and libcurl sends no User-Agent header.
  if (!impl_->user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, impl_->user_agent.c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (!noproxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, noproxy.c_str());
  if (!ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    // Clears the default certificate directory, which would otherwise be consulted besides the
    // given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress reporting is off by default, and then on_progress would never be called and an abort
  // would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);

  const CURLcode rc = curl_easy_perform(c);

  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  // Copied at once, since the pointer belongs to the handle and lasts only until its next use.
  const std::string answered = effective ? effective : url;
  long redirects = 0;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);

  // An error body cut at the cap also ends in CURLE_WRITE_ERROR, but by on_body's own choice, so
  // it passes as a normal answer. The over-cap case has the same code and is told apart by its
  // flag.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.error_body_cut)) {
    if (t.over_cap) throw ApiError::network("response body for url ({}) is larger than {} bytes", Shown{answered, kMessageChars}, t.cap);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw ApiError::network("request for url ({}) was aborted", Shown{url, kMessageChars});
    // The first address is known to be https here, so this code after at least one redirect means
    // a hop to another scheme.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
      throw ApiError::network("redirect to url ({}) refused: only https addresses are followed", Shown{answered, kMessageChars});
    // The buffer holds the more specific message, but libcurl may leave it empty; then the general
    // text for the code serves.
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    throw ApiError::network("request for url ({}) failed: {}", Shown{url, kMessageChars}, Shown{detail, kMessageChars});
  }

  Response r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.url = answered;
  return r;
}

Response HttpClient::get_checked(const Request& request) {
  Response r = get(request);
  // A 3xx answer passes through without a throw, so callers that need a 2xx must still test
  // success().
  if (r.status >= 400 && r.status <= 599) {
    throw ApiError::network("HTTP status {} error ({}) for url ({})", r.status < 500 ? Fixed("client") : Fixed("server"),
                            Shown{status_line(r.status)}, Shown{r.url, kMessageChars});
  }
  return r;
}

}  // namespace trevla::http
