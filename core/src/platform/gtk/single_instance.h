#pragma once
// One running instance per user without a session bus: a lock file and a Unix socket in a
// private folder (mode 0700) named after the application id under the user's runtime folder.
// The process that holds the lock listens on the socket; a later one asks it over the socket
// to present its window and then ends. The lock file holds the primary's process id.
#include <memory>
#include <string>

namespace trevla::shell {

class InstanceGuard {
 public:
  enum class Claim {
    primary,      // this process holds the lock and listens
    handed_over,  // another process holds it and was asked to present its window
    unavailable,  // the folder or lock could not be used; run without the fallback
  };
  struct Result {
    Claim claim;
    std::unique_ptr<InstanceGuard> guard;  // set for `primary`
    std::string detail;                    // why, for `unavailable`
  };

  // `folder` is created 0700 when missing; an existing one must be a directory of ours
  // (not a link), and is tightened to 0700. `wait_ms` bounds how long a later process tries
  // to reach a primary that holds the lock but is not listening yet.
  static Result claim(const std::string& folder, int wait_ms = 3000);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  int listen_fd() const { return listen_fd_; }
  // Accepts one waiting connection; true when it asked for the window (it is answered "ok").
  // Never blocks for long: a client that does not speak within half a second is dropped.
  bool serve_one();
  // Stops listening, removes the socket and lets go of the lock (also done by the destructor).
  void release();

  static constexpr const char* kLockName = "instance.lock";
  static constexpr const char* kSocketName = "instance.sock";

 private:
  InstanceGuard(std::string folder, int lock_fd, int listen_fd)
      : folder_(std::move(folder)), lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  std::string folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace trevla::shell
