#include "fs_util.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include "api_error.h"

namespace trevla {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close() can report a late write error (NFS); the caller wants to know.
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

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

std::string read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw ApiError::io_errno(errno);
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

void replace_file(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = (folder / ".trevla-write-XXXXXX").string();
  // mkostemp makes the file 0600 and never opens one that exists.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) throw ApiError::io_errno(errno);
  const auto fail = [&](int err) {
    ::unlink(name.c_str());
    throw ApiError::io_errno(err);
  };
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 0777) != 0) {
    fail(errno);
  }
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
  if (::rename(name.c_str(), path.c_str()) != 0) fail(errno);
  sync_folder_of(path);
}

void remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ApiError::io_errno(errno);
}

}  // namespace trevla
