#include "fs_util.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "api_error.h"

namespace trevla {

namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;

void sync_folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has already happened, and some file systems refuse fsync on folders.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::close_now() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

namespace {

ApiError not_regular(mode_t mode) {
  // A folder keeps the system's own words, as it always had them.
  if (S_ISDIR(mode)) return ApiError::io_errno(EISDIR);
  return ApiError::io("not a regular file");
}

}  // namespace

UniqueFd open_regular_file(const fs::path& path) {
  // The system would read the path only up to a NUL: another file than the one named.
  if (path.native().find('\0') != std::string::npos) throw ApiError::io("the path holds a NUL character");
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is then refused below.
  // O_NOCTTY: a terminal named here never becomes the program's.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    // A socket cannot be opened at all; say what it is rather than "No such device or address".
    struct stat st {};
    if ((err == ENXIO || err == EOPNOTSUPP) && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw not_regular(st.st_mode);
    }
    throw ApiError::io_errno(err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw ApiError::io_errno(errno);
  if (!S_ISREG(st.st_mode)) throw not_regular(st.st_mode);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw ApiError::io_errno(errno);
  return fd;
}

std::string read_whole_file(const fs::path& path) {
  Fd fd = open_regular_file(path);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ApiError::io_errno(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> try_read_whole_file(const fs::path& path) {
  try {
    return read_whole_file(path);
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

fs::path temp_path_for(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

void write_file_synced(const fs::path& path, std::string_view bytes) {
  // A leftover from an earlier run may have any mode; start from a fresh private file.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ApiError::io_errno(errno);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) throw ApiError::io_errno(errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::unlink(path.c_str());
      throw ApiError::io_errno(err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || fd.close_now() != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw ApiError::io_errno(err);
  }
}

void rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw ApiError::io_errno(errno);
  sync_folder_of(to);
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = temp_path_for(path);
  write_file_synced(tmp, bytes);
  try {
    rename_synced(tmp, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

namespace {

// ".trevla-write-" and six characters from the system's random source.
std::string temporary_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) throw ApiError::io_errno(errno);
  std::string name = ".trevla-write-";
  for (unsigned char c : random) name += kChars[c % (sizeof kChars - 1)];
  return name;
}

}  // namespace

HeldFolder::HeldFolder(const fs::path& folder) {
  const fs::path named = folder.empty() ? fs::path(".") : folder;
  fd_ = Fd(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.get() < 0) throw ApiError::io_errno(errno);
  if (::fstat(fd_.get(), &identity_) != 0) throw ApiError::io_errno(errno);
}

std::optional<struct stat> HeldFolder::entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  throw ApiError::io_errno(errno);
}

void HeldFolder::replace(const std::string& name, std::string_view bytes) const {
  std::string temp;
  Fd fd;
  // O_EXCL and O_NOFOLLOW: the temporary file is always a new one, never something already there.
  for (int tries = 0; fd.get() < 0; ++tries) {
    temp = temporary_name();
    fd = Fd(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && (errno != EEXIST || tries >= 100)) throw ApiError::io_errno(errno);
  }
  const auto fail = [&](int err) {
    ::unlinkat(fd_.get(), temp.c_str(), 0);
    throw ApiError::io_errno(err);
  };
  // The creation mode is masked by the umask; the file is private whatever the umask says.
  mode_t mode = 0600;
  if (const auto old = entry(name); old && S_ISREG(old->st_mode)) mode = old->st_mode & 0777;
  if (::fchmod(fd.get(), mode) != 0) fail(errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || fd.close_now() != 0) fail(errno);
  if (::renameat(fd_.get(), temp.c_str(), fd_.get(), name.c_str()) != 0) fail(errno);
  // Best effort: the rename has happened, and some file systems refuse fsync on folders.
  (void)::fsync(fd_.get());
}

void replace_file(const fs::path& path, std::string_view bytes) {
  HeldFolder(path.parent_path()).replace(path.filename().string(), bytes);
}

void remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ApiError::io_errno(errno);
}

}  // namespace trevla
