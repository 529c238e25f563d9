#include "db/journal_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "api_error.h"
#include "db/location.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

struct Held {
  int fd;
  pid_t owner;  // a forked child inherits this table but not the right to write
};

std::mutex g_mutex;
std::map<std::string, Held> g_held;  // by folder; the descriptors stay open until the process ends

std::string folder_key(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(dir, ec);
  return (ec ? dir.lexically_normal() : canon).string();
}

}  // namespace

bool holds_journal_lock(const fs::path& app_data_dir) {
  std::lock_guard lk(g_mutex);
  auto it = g_held.find(folder_key(app_data_dir));
  return it != g_held.end() && it->second.owner == ::getpid();
}

void ensure_journal_lock(const fs::path& app_data_dir) {
  std::lock_guard lk(g_mutex);
  const std::string key = folder_key(app_data_dir);
  auto it = g_held.find(key);
  if (it != g_held.end()) {
    if (it->second.owner == ::getpid()) return;
    g_held.erase(it);  // the parent's entry; its descriptor is the parent's lock, not ours
  }

  ensure_private_dir(app_data_dir);
  const fs::path file = app_data_dir / "trevla.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw ApiError::io_errno(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) throw ApiError::validation("the journal is open in another Trevla window");
    throw ApiError::io_errno(err);
  }
  g_held.emplace(key, Held{fd, ::getpid()});
}

}  // namespace trevla
