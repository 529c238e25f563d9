#pragma once
// Where the journal lives: the application-data folder and the files the store keeps in it.
// One resolution serves start-up, the store commands and trevla-cmd.
#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace trevla {

inline constexpr const char* kAppIdentifier = "com.trevla.desktop";

// `APPDATA` when it is set to an absolute path, else `$XDG_DATA_HOME` likewise, else
// `$HOME/.local/share`; then "com.trevla.desktop". Creates nothing. Throws validation
// "cannot resolve app data dir: {}" when no base can be found ("HOME is not set").
std::filesystem::path app_data_dir();

// The files of the application-data folder. Create nothing.
std::filesystem::path database_path();         // trevla.db
std::filesystem::path key_path();              // trevla.key
std::filesystem::path unlock_attempts_path();  // unlock-attempts
std::filesystem::path look_path();             // trevla.look
std::filesystem::path journal_lock_path();     // trevla.lock

// The key file beside a database file: the same folder, "trevla.key".
std::filesystem::path key_path_for(const std::filesystem::path& db_path);

// Whether a file written at `path` (a place the user chose for a file of theirs) would land on
// the journal's own files: anywhere in the application-data folder, or on an existing trevla.db*
// or trevla.key* file in any folder (a backup copy's). Links are followed as opening the path
// would follow them, through the parts that exist.
bool lands_on_journal_files(const std::filesystem::path& path);

// Where writing at `path` would put the file: a link at the end is followed as opening the path
// would follow it (even to a target that does not exist yet), then the parts that exist are resolved.
std::filesystem::path write_target(const std::filesystem::path& path);

// Whether `file` (as fstat or fstatat gave it) is the very file (same device and inode) of one of
// the journal's files under another name, a hard link: any file directly in the application-data
// folder, or a trevla.db* or trevla.key* file directly in one of `copy_folders` (backup copies).
bool same_file_as_journal_files(const struct stat& file, const std::vector<std::filesystem::path>& copy_folders);

// Whether `folder` (as fstat gave it for an open folder) is the application-data folder or one of
// `copy_folders`, whatever name it was reached by.
bool is_journal_folder(const struct stat& folder, const std::vector<std::filesystem::path>& copy_folders);

// Creates `dir` and any missing parents with mode 0700; folders that already exist keep
// their mode. Throws ApiError::io when a folder cannot be made.
void ensure_private_dir(const std::filesystem::path& dir);

// app_data_dir(), created (0700) when missing.
std::filesystem::path ensure_app_data_dir();

}  // namespace trevla
