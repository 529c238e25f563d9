#pragma once
// File helpers for the small files beside the journal (key file, look file, unlock attempts):
// whole-file reads, writes that a crash can never leave half done, private folders.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trevla {

// A file descriptor that is closed when it goes (-1: none).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // close() can report a late write error (NFS); the caller wants to know. 0 or -1 with errno.
  int close_now();

 private:
  int fd_ = -1;
};

// The one way to open a file the core reads by a path it did not make itself (an import, a key
// file, a copy's files, the marker and side files of the data folder): opening never waits (a FIFO
// with no writer would hold the command thread for ever), and only a regular file is read, a link
// to one included. Throws ApiError::io: "Is a directory (os error 21)" for a folder, "not a regular
// file" for a FIFO, a socket or a device, the OS reason for anything else (a missing file included).
UniqueFd open_regular_file(const std::filesystem::path& path);

// The whole file as bytes, opened by open_regular_file. Throws ApiError::io as it does.
std::string read_whole_file(const std::filesystem::path& path);
// The whole file, or nullopt on any failure.
std::optional<std::string> try_read_whole_file(const std::filesystem::path& path);

// `path` with ".tmp" appended to its file name ("trevla.key" -> "trevla.key.tmp").
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Writes `bytes` to `path` (created 0600, or truncated) and flushes them to stable storage.
// Not atomic by itself: used for a temporary file that is renamed into place later.
// Throws ApiError::io.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` (same folder) and flushes the folder so the rename survives a
// power cut. Throws ApiError::io; on failure `to` is unchanged.
void rename_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `path` so that a reader (or a crash) sees either the old content or the new one:
// a 0600 temporary file beside it (temp_path_for), write, fsync, rename, fsync of the folder.
// Throws ApiError::io; on failure the old file is unchanged and the temporary file removed.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Puts a file with `bytes` at `path` without ever opening what is there: a new temporary file in
// the same folder (a hidden name of its own, ".trevla-write-" and six characters, created 0600), written and flushed, then renamed
// over `path`. A regular file already at `path` is replaced by name (whatever else links to it
// keeps its content) and its permission bits go over to the new one. Throws ApiError::io; on
// failure `path` is unchanged and the temporary file removed.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// A folder held open, so that what is checked in it and what is written into it are the same
// folder, whatever happens to the names on the way to it meanwhile.
class HeldFolder {
 public:
  // Opens `folder` (links on the way followed). Throws ApiError::io with the OS reason ("Not a
  // directory" when it is a plain file).
  explicit HeldFolder(const std::filesystem::path& folder);
  int fd() const { return fd_.get(); }
  // The folder's own device and inode.
  const struct stat& identity() const { return identity_; }
  // What `name` is inside the folder, a link not followed: nullopt when nothing is there.
  // Throws ApiError::io for any other failure (a name too long).
  std::optional<struct stat> entry(const std::string& name) const;
  // Puts a file with `bytes` under `name` in this folder without opening what is there: a new
  // 0600 temporary file of its own (".trevla-write-" and six characters), written and flushed,
  // renamed over `name` and the folder flushed. A regular file already there keeps its permission
  // bits; anything else under the name (a link included) is replaced, never written through.
  // Throws ApiError::io; on failure `name` is unchanged and the temporary file removed.
  void replace(const std::string& name, std::string_view bytes) const;

 private:
  UniqueFd fd_;
  struct stat identity_ {};
};

// Removes a file; a missing file is no error. Throws ApiError::io for anything else.
void remove_file(const std::filesystem::path& path);

}  // namespace trevla
