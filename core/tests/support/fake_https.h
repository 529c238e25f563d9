#pragma once
// A fake HTTPS server on 127.0.0.1 for the tests of every online feature.
//
// Each server runs core/tests/support/fake_https_server.py with a certificate for a list of
// host names, signed by a test-only CA generated with the openssl program into a temporary
// folder (nothing is committed). Routes are written to a file the server reads on every
// request; every request it receives is logged and can be read back. The HTTP client reaches
// it only through its test seam (ScopedSeam), which maps the host names to the server's port.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "services/http_client.h"

namespace trevla::testing {

struct FakeRoute {
  std::string path;                 // "/version.json" (no query)
  std::optional<std::string> host;  // answer only for this Host
  std::optional<std::string> query;  // answer only for this raw query string
  int status = 200;
  std::string body;
  std::string body_file;  // served instead of `body`
  int64_t repeat = 1;     // the body sent this many times (oversized answers)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string location;  // a Location header (redirects)
  int delay_ms = 0;      // wait before answering (slow server)
  std::optional<int64_t> truncate_to;  // full length declared, only this many bytes sent
  bool no_length = false;              // no Content-Length: the body ends at close

  static FakeRoute json(std::string path, std::string body, int status = 200);
  static FakeRoute redirect(std::string path, std::string location, int status = 302);
};

struct RecordedRequest {
  std::string method;
  std::string host;
  std::string path;
  std::string query;  // raw, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // First header with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// The test CA, created once per test program (its file is what the seam trusts).
const std::filesystem::path& test_ca_file();

// Host names the server's certificate covers unless a test names its own.
std::vector<std::string> default_fake_hosts();

class FakeHttps {
 public:
  struct Options {
    std::vector<std::string> hosts = default_fake_hosts();
    // false: the certificate is signed by another CA, one the client does not trust.
    bool trusted = true;
    // The server stops by itself after this long in any case.
    std::chrono::seconds lifetime{300};
  };
  FakeHttps();
  explicit FakeHttps(Options options);
  ~FakeHttps();
  FakeHttps(const FakeHttps&) = delete;
  FakeHttps& operator=(const FakeHttps&) = delete;

  uint16_t port() const { return port_; }
  const std::vector<std::string>& hosts() const { return options_.hosts; }

  void set_routes(const std::vector<FakeRoute>& routes);
  void add_route(FakeRoute route);
  // Requests received so far, in order.
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  // The seam that sends this server's hosts to it and trusts the test CA.
  http::TestSeam seam(std::optional<std::chrono::milliseconds> timeout_cap = std::nullopt) const;
  // A folder of this server's own for fixture files a test writes.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void write_routes();
  void stop();
  Options options_;
  std::filesystem::path dir_;
  std::vector<FakeRoute> routes_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
};

// Installs a seam for the life of a scope and removes it afterwards.
class ScopedSeam {
 public:
  explicit ScopedSeam(http::TestSeam seam) { http::set_test_seam(std::move(seam)); }
  ~ScopedSeam() { http::set_test_seam(std::nullopt); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;
};

}  // namespace trevla::testing
