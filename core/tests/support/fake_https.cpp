/*
 * Runs a Python HTTPS server as a child process and steers it through files in a temporary folder.
 * The constructor makes a certificate with a process-wide test CA, writes an empty route list,
 * starts the server and waits until it reports its port. After that, routes go out through
 * routes.json and received requests come back through requests.log, so neither needs a connection
 * to the server. The seam joins the host names, the port and the CA file for the HTTP client. The
 * pipe to the server's input stays open as long as it should run.
 */
#include "support/fake_https.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/test_paths.h"

extern char** environ;

namespace trevla::testing {

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the six X in place, so templ holds the real folder name afterwards. An empty
// TMPDIR counts as unset.
fs::path make_temp_dir(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  return templ;
}

// Runs a program with its arguments (no shell), output discarded; throws unless it exits 0.
void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers but does not change the strings. They belong to argv,
  // which outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Searches PATH, so a bare "openssl" is enough. The error comes back as the return value, not in
  // errno.
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit code, so WIFEXITED is asked first and such an end
  // counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("command failed: " + line);
  }
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A CA made at test time; removed with the folder when the program ends.
struct Authority {
  fs::path key;
  fs::path cert;
};

// Makes a self-signed certificate that may sign others: a client accepts it as an issuer because
// of CA:TRUE and keyCertSign. With -nodes the key is stored without a passphrase, so later signing
// runs without a prompt.
Authority make_authority(const fs::path& dir, const std::string& name) {
  Authority a{dir / (name + ".key"), dir / (name + ".pem")};
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       a.key.string(), "-out", a.cert.string(), "-days", "2", "-subj", "/CN=" + name, "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  return a;
}

// The folder and both authorities shared by the servers of one test program. dir must stay
// declared before the authorities: members are initialised in order of declaration, and both write
// their files into it.
struct Pki {
  Pki() : dir(make_temp_dir("trevla-pki-")), trusted(make_authority(dir, "Trevla Test CA")),
          rogue(make_authority(dir, "Untrusted Test CA")) {}
  ~Pki() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  Authority trusted;
  Authority rogue;
  // Held while a server certificate is made, so servers started from several threads sign one
  // after another.
  std::mutex mutex;
};

// Built on the first call, which C++ makes safe between threads, and destroyed at normal program
// exit. A test that starts no server and asks for no CA file never runs openssl for it.
Pki& pki() {
  static Pki p;
  return p;
}

// A server certificate for `hosts` (and 127.0.0.1), signed by `ca`, written into `dir`.
void make_server_cert(const Authority& ca, const std::vector<std::string>& hosts, const fs::path& dir) {
  std::string san;
  for (const auto& h : hosts) san += "DNS:" + h + ",";
  san += "IP:127.0.0.1";
  write_file(dir / "ext.cnf", "subjectAltName=" + san +
                                  "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                  "extendedKeyUsage=serverAuth\n");
  run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (dir / "server.key").string(), "-out", (dir / "server.csr").string(), "-subj",
       "/CN=" + (hosts.empty() ? std::string("localhost") : hosts.front())});
  std::random_device rd;
  // Certificates of one CA should differ in their serial, and separate servers share no counter,
  // so it is random. The first 32 bits move up by 20 and the second draw fills the low end, giving
  // up to 52 bits; the cast keeps the shift from losing the upper ones.
  const std::string serial = std::to_string((static_cast<uint64_t>(rd()) << 20) ^ rd());
  run({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", ca.cert.string(), "-CAkey",
       ca.key.string(), "-set_serial", serial, "-out", (dir / "server.pem").string(), "-days", "2", "-extfile",
       (dir / "ext.cnf").string()});
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

FakeRoute FakeRoute::json(std::string path, std::string body, int status) {
  FakeRoute r;
  r.path = std::move(path);
  r.body = std::move(body);
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

FakeRoute FakeRoute::redirect(std::string path, std::string location, int status) {
  FakeRoute r;
  r.path = std::move(path);
  r.location = std::move(location);
  r.status = status;
  return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

const fs::path& test_ca_file() { return pki().trusted.cert; }

std::vector<std::string> default_fake_hosts() {
  return {"trevla.app", "api.coingecko.com", "pro-api.coingecko.com", "coin-images.coingecko.com",
          "assets.coingecko.com", "a.test", "b.test", "icons.test", "localhost"};
}

FakeHttps::FakeHttps() : FakeHttps(Options{}) {}

FakeHttps::FakeHttps(Options options) : options_(std::move(options)) {
  Pki& p = pki();
  dir_ = make_temp_dir("trevla-fake-https-");
  {
    std::lock_guard lk(p.mutex);
    make_server_cert(options_.trusted ? p.trusted : p.rogue, options_.hosts, dir_);
  }
  // The folder must exist by now, and the file is in place before the server is started with its
  // path.
  write_routes();

  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC also matters between servers: a child started later would otherwise inherit the
  // write end of this one's input, and closing it in stop() would no longer end this server.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  const std::string script = std::string(TREVLA_SOURCE_DIR) + "/core/tests/support/fake_https_server.py";
  std::vector<std::string> argv = {TREVLA_PYTHON3,
                                   script,
                                   "--cert",
                                   (dir_ / "server.pem").string(),
                                   "--key",
                                   (dir_ / "server.key").string(),
                                   "--routes",
                                   (dir_ / "routes.json").string(),
                                   "--log",
                                   (dir_ / "requests.log").string(),
                                   "--lifetime",
                                   std::to_string(options_.lifetime.count())};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, TREVLA_PYTHON3, &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  // With the parent's copy closed, a server that dies early shows up as end of file in the loop
  // below and not only at the deadline.
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error(std::string("cannot start python3: ") + strerror(rc));
  }
  stdin_fd_ = in_pipe[1];

  // Wait for "PORT <n>".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The text may arrive in pieces, so reading goes on until a newline. Each poll gets only what is
  // left of the 20 seconds; a timeout, an error or end of file leaves the loop and the check after
  // it decides.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{out_pipe[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  if (line.rfind("PORT ", 0) != 0) {
    // Called by hand because the destructor does not run for an object whose constructor throws.
    stop();
    throw std::runtime_error("the fake HTTPS server did not start");
  }
  // From "PORT 43127\n" the text after the fifth character is "43127\n", and stoi stops at the
  // newline.
  port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

FakeHttps::~FakeHttps() { stop(); }

// Ends the server first and removes the folder afterwards, as the server works with files in it.
// Each resource is marked as released, so a second call does nothing.
void FakeHttps::stop() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);  // the server ends when its input closes
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    bool gone = false;
    // Up to 100 looks with 20 ms between them give the server about two seconds to end by itself
    // before it is killed. The waitpid after SIGKILL reaps it, so no zombie remains.
    for (int i = 0; i < 100 && !gone; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) gone = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

// Writes the whole list anew on each change. Unset host, query and truncate_to, and an empty
// body_file or location, are left out of the object and not written as null or empty text.
void FakeHttps::write_routes() {
  nlohmann::json routes = nlohmann::json::array();
  for (const auto& r : routes_) {
    nlohmann::json j;
    j["path"] = r.path;
    if (r.host) j["host"] = *r.host;
    if (r.query) j["query"] = *r.query;
    j["status"] = r.status;
    j["body"] = r.body;
    if (!r.body_file.empty()) j["body_file"] = r.body_file;
    j["repeat"] = r.repeat;
    j["headers"] = r.headers;
    if (!r.location.empty()) j["location"] = r.location;
    j["delay_ms"] = r.delay_ms;
    if (r.truncate_to) j["truncate_to"] = *r.truncate_to;
    j["no_length"] = r.no_length;
    routes.push_back(std::move(j));
  }
  // Written aside and renamed, so the server never reads half a file.
  write_file(dir_ / "routes.json.tmp", nlohmann::json{{"routes", routes}}.dump());
  fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
}

void FakeHttps::set_routes(const std::vector<FakeRoute>& routes) {
  routes_ = routes;
  write_routes();
}

void FakeHttps::add_route(FakeRoute route) {
  routes_.push_back(std::move(route));
  write_routes();
}

std::vector<RecordedRequest> FakeHttps::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream f(dir_ / "requests.log", std::ios::binary);
  std::stringstream all;
  all << f.rdbuf();
  // A log that cannot be opened gives empty text here, and so an empty list of requests.
  const std::string text = all.str();
  // Only whole lines: the server may be writing the next one right now.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // From "A\nB\nC" this takes A and B; C has no newline yet and is left for a later call.
    const std::string line = text.substr(start, end - start);
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    RecordedRequest r;
    r.method = j.at("method").get<std::string>();
    r.host = j.at("host").get<std::string>();
    r.path = j.at("path").get<std::string>();
    r.query = j.at("query").get<std::string>();
    // Each header is a pair of name and value. Kept as a list, repeated names and their order
    // survive.
    for (const auto& h : j.at("headers")) r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

void FakeHttps::clear_requests() { write_file(dir_ / "requests.log", ""); }

http::TestSeam FakeHttps::seam(std::optional<std::chrono::milliseconds> timeout_cap) const {
  http::TestSeam s;
  for (const auto& h : options_.hosts) s.hosts.emplace_back(h, port_);
  // The trusted CA is named even if options_.trusted is false; that mismatch is what makes the
  // client refuse the other authority's certificate.
  s.ca_file = test_ca_file().string();
  s.timeout_cap = timeout_cap;
  return s;
}

}  // namespace trevla::testing
