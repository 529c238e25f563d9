/*
 * Lets one start per user keep running and turns later starts into a request to show its window.
 * claim prepares the folder and tries the file lock: the winner binds the socket and gets a guard,
 * while a loser sends kAsk and waits for kAnswer. The lock alone decides who is primary, so the
 * socket path may be removed or bound only while the lock is held. Requests are answered only when
 * the guard's owner calls serve_one.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace trevla::shell {

namespace {

constexpr std::string_view kAsk = "present\n";
constexpr std::string_view kAnswer = "ok\n";

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The folder exists afterwards, is ours, is not a link and is closed to everyone else.
bool prepare_folder(const std::string& folder, std::string& detail) {
  // The parent (the runtime folder) may be missing when it is a fallback location.
  auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = folder.substr(0, slash);
    struct stat ps {};
    if (::stat(parent.c_str(), &ps) != 0) {
      std::string partial;
      // Starts at 1 to skip the leading slash, then makes each level in turn: for /run/user/1000
      // it tries /run, /run/user and /run/user/1000. Levels that exist answer EEXIST and are
      // passed over.
      for (size_t pos = 1; pos <= parent.size(); ++pos) {
        if (pos == parent.size() || parent[pos] == '/') {
          partial = parent.substr(0, pos);
          if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            detail = errno_text("cannot create " + partial, errno);
            return false;
          }
        }
      }
    }
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    detail = errno_text("cannot create " + folder, errno);
    return false;
  }
  // mkdir also reports EEXIST for a file or a link, so what stands there is examined now. lstat
  // looks at a link itself, where stat would follow it to a folder elsewhere.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    detail = errno_text("cannot inspect " + folder, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    detail = folder + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    detail = errno_text("cannot restrict " + folder, errno);
    return false;
  }
  return true;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminating zero has to fit too: with Linux's 108-byte sun_path, 107 characters pass and
  // 108 are refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by default
    // end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 500) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until a newline or `limit` bytes, waiting at most `timeout_ms` in all.
std::string read_line(int fd, int timeout_ms, size_t limit = 64) {
  std::string got;
  // One deadline covers the whole line, so a peer sending single bytes cannot stretch the wait. A
  // partial line is returned as it is; callers notice by comparing the whole message.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < limit && (got.empty() || got.back() != '\n')) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Asks the lock holder to present its window; false when it could not be reached in time.
bool ask_primary(const std::string& socket_path, int wait_ms) {
  sockaddr_un addr{};
  if (!socket_address(socket_path, addr)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Only a failed connect is tried again, every 50 ms; once connected, the outcome is final. The
    // answer may take up to 2000 ms beyond wait_ms, and a wait_ms of 0 still gives one attempt.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = write_all(fd, kAsk) && read_line(fd, 2000) == kAnswer;
      ::close(fd);
      return ok;
    }
    ::close(fd);
    // The holder may have taken the lock but not be listening yet.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

InstanceGuard::Result InstanceGuard::claim(const std::string& folder, int wait_ms) {
  Result result{Claim::unavailable, nullptr, {}};
  if (!prepare_folder(folder, result.detail)) return result;
  const std::string lock_path = folder + "/" + kLockName;
  const std::string socket_path = folder + "/" + kSocketName;
  sockaddr_un addr{};
  if (!socket_address(socket_path, addr)) {
    result.detail = "the socket path is too long: " + socket_path;
    return result;
  }

  // flock belongs to the open file, so without O_CLOEXEC a child program could keep the lock held
  // after this process ends. O_TRUNC is left out because the file may hold the running instance's
  // id.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    result.detail = errno_text("cannot open " + lock_path, errno);
    return result;
  }
  // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file does
  // not block a new start.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      result.detail = errno_text("cannot lock " + lock_path, err);
      return result;
    }
    ask_primary(socket_path, wait_ms);
    // Whatever the running instance does, this start has been handed over.
    result.claim = Claim::handed_over;
    return result;
  }

  // The lock is ours; anything left at the socket path is from an instance that has ended.
  std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, or writing "987\n" over "12345\n" would leave a stray "5\n" behind.
  if (::ftruncate(lock_fd, 0) == 0) {
    [[maybe_unused]] ssize_t w = ::pwrite(lock_fd, pid.data(), pid.size(), 0);
  }
  ::unlink(socket_path.c_str());
  // Non-blocking, so accept4 in serve_one returns at once when nobody is waiting.
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    result.detail = errno_text("cannot listen on " + socket_path, errno);
    if (listen_fd >= 0) ::close(listen_fd);
    // Keep the lock anyway: later starts still find an instance and end.
    listen_fd = -1;
  }
  result.claim = Claim::primary;
  result.guard.reset(new InstanceGuard(folder, lock_fd, listen_fd));
  return result;
}

InstanceGuard::~InstanceGuard() { release(); }

bool InstanceGuard::serve_one() {
  if (listen_fd_ < 0) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool asked = false;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid()) {
    if (read_line(fd, 500) == kAsk) {
      asked = true;
      write_all(fd, kAnswer);
    }
  }
  ::close(fd);
  return asked;
}

// The socket path is removed while the lock is still held; otherwise a new primary could bind its
// socket in between and lose it to this unlink. Descriptors set to -1 make a second call, such as
// the destructor's, do nothing.
void InstanceGuard::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink((folder_ + "/" + kSocketName).c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace trevla::shell
