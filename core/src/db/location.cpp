#include "db/location.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "api_error.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

// An environment folder counts only when it is set, non-empty and absolute.
const char* usable_env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || v[0] != '/') return nullptr;
  return v;
}

}  // namespace

fs::path app_data_dir() {
  if (const char* appdata = usable_env_dir("APPDATA")) return fs::path(appdata) / kAppIdentifier;
  if (const char* xdg = usable_env_dir("XDG_DATA_HOME")) return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    throw ApiError::validation("cannot resolve app data dir: HOME is not set");
  }
  if (home[0] != '/') throw ApiError::validation("cannot resolve app data dir: HOME is not an absolute path");
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
}

fs::path database_path() { return app_data_dir() / "trevla.db"; }
fs::path key_path() { return app_data_dir() / "trevla.key"; }
fs::path unlock_attempts_path() { return app_data_dir() / "unlock-attempts"; }
fs::path look_path() { return app_data_dir() / "trevla.look"; }
fs::path journal_lock_path() { return app_data_dir() / "trevla.lock"; }

fs::path key_path_for(const fs::path& db_path) { return db_path.parent_path() / "trevla.key"; }

fs::path write_target(const fs::path& written) {
  fs::path path = written;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

namespace {

bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

bool lands_on_journal_files(const fs::path& path) {
  const fs::path target = write_target(path);
  try {
    if (within(target, write_target(app_data_dir()))) return true;
  } catch (const ApiError&) {
    // No data folder can be named: only the names below can be told.
  }
  const std::string name = target.filename().string();
  std::error_code ec;
  return (name.starts_with("trevla.db") || name.starts_with("trevla.key")) && fs::exists(target, ec);
}

namespace {

bool same_identity(const fs::path& candidate, const struct stat& known) {
  struct stat st {};
  return ::stat(candidate.c_str(), &st) == 0 && st.st_dev == known.st_dev && st.st_ino == known.st_ino;
}

}  // namespace

bool same_file_as_journal_files(const struct stat& file, const std::vector<fs::path>& copy_folders) {
  // Every name in the folder is looked at, so a file the store adds later is covered too.
  const auto any_in = [&](const fs::path& folder, bool journal_names_only) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (journal_names_only && !name.starts_with("trevla.db") && !name.starts_with("trevla.key")) continue;
      if (same_identity(it->path(), file)) return true;
    }
    return false;
  };
  try {
    if (any_in(app_data_dir(), false)) return true;
  } catch (const ApiError&) {
    // No data folder can be named: only the copies are left to compare with.
  }
  for (const fs::path& folder : copy_folders) {
    if (any_in(folder, true)) return true;
  }
  return false;
}

bool is_journal_folder(const struct stat& folder, const std::vector<fs::path>& copy_folders) {
  try {
    if (same_identity(app_data_dir(), folder)) return true;
  } catch (const ApiError&) {
    // No data folder can be named: only the copies are left to compare with.
  }
  return std::any_of(copy_folders.begin(), copy_folders.end(),
                     [&](const fs::path& copy) { return same_identity(copy, folder); });
}

void ensure_private_dir(const fs::path& dir) {
  // Walk down from the root, making only what is missing.
  fs::path partial;
  for (const auto& part : dir.lexically_normal()) {
    partial /= part;
    if (part.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      throw ApiError::io_errno(ENOTDIR);
    }
    throw ApiError::io_errno(err);
  }
}

fs::path ensure_app_data_dir() {
  fs::path dir = app_data_dir();
  ensure_private_dir(dir);
  return dir;
}

}  // namespace trevla
