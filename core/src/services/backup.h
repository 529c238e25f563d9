#pragma once
// Backup folders: where they go, how they are named and read back, writing one, listing and
// pruning them.
//
// A backup is a folder of its own under the backup root, named by the UTC second it was taken
// and its kind ("2025-03-14_081502_manual", "-2" … "-50" when one kind repeats in a second).
// Nothing else records a backup: the list is the folders whose names read back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"

namespace trevla {

enum class BackupKind { startup, entry, manual, pre_restore, pre_clear, pre_import };

// "startup", "entry", "manual", "pre-restore", "pre-clear", "pre-import".
std::string_view backup_kind_name(BackupKind kind);
// Exact, case-sensitive match of the names above.
std::optional<BackupKind> backup_kind_from_text(std::string_view text);

struct ExportedFile {
  std::string name;
  uint64_t rows = 0;
};

struct BackupOutcome {
  std::string path;
  uint64_t database_bytes = 0;
  std::vector<ExportedFile> files;
  std::vector<std::string> pruned;
};

struct BackupEntry {
  std::string path;
  BackupKind kind = BackupKind::manual;
  int64_t taken_at = 0;  // Unix milliseconds, always a whole second
  uint64_t database_bytes = 0;
  bool restorable = false;  // a finished copy (backup_is_finished)
};

// ---- names -------------------------------------------------------------------------------

// The UTC second of `millis` (rounded towards minus infinity) as "%Y-%m-%d_%H%M%S". Years
// outside 0000..9999 would give a name that never reads back: validation "invalid timestamp".
std::string backup_time_text(int64_t millis);

// What a folder name says: its kind, its moment and the same-second number (1 without suffix).
struct BackupName {
  BackupKind kind;
  int64_t taken_at;
  int suffix;
};
// Reads a folder name back: the time part exactly "YYYY-MM-DD_HHMMSS" (a real calendar moment),
// "_", a kind name, optionally "-" and digits. Anything else: nullopt.
std::optional<BackupName> parse_backup_name(std::string_view name);

// README.txt for a copy taken at `taken` (the time text); every line ends with CR LF.
std::string backup_readme(std::string_view version, std::string_view taken, bool manual);

// ---- the root ----------------------------------------------------------------------------

// The documents folder: $XDG_DOCUMENTS_DIR when set and absolute, else the XDG_DOCUMENTS_DIR
// line of ~/.config/user-dirs.dirs, else ~/Documents when it exists, else the home folder;
// then "Trevla/backups". Validation "cannot resolve a place to write: {}" without a home.
std::filesystem::path default_backup_root();
// The `backup_root` setting of the open journal when it is non-empty text, else the default.
std::filesystem::path backup_root_dir(const AppState& state);
std::filesystem::path backup_root_for(const OpenJournal& journal);

// Paths compared component by component as written: a trailing separator does not count,
// letter case does, links are not resolved.
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- writing, listing, pruning -------------------------------------------------------------

// The journal's whole database copied to `copy` with VACUUM INTO: compacted and encrypted under
// the same key. Taken on a read connection of its own (when the journal keeps its source), so it
// is the journal as last committed when the copy began and the journal's connection is not held
// meanwhile. A failure is a database error.
void copy_database(Db& journal, const std::filesystem::path& copy);

#ifdef TREVLA_TEST_SEAMS
// Test builds: called once from inside each copy taken on a connection of its own, as soon as it
// reads the journal.
void set_backup_copy_hook(std::function<void()> hook);
#endif

// Writes one backup folder (never prunes): the encrypted database copy, the key file the
// journal was opened with, the nine CSV files for a manual copy, README.txt last, its
// modification time set to `moment`. Folders it creates are 0700, files 0600.
BackupOutcome write_backup(const std::filesystem::path& root, const OpenJournal& journal, BackupKind kind,
                           int64_t moment);

// The file every writer of copies has put in a copy's folder last, after the database, the key file
// and the CSV files: a folder without it is one the writer never finished (cut off by a crash or a
// kill), whatever else it holds.
inline constexpr const char* kFinishedMark = "README.txt";
// Whether `folder` holds a finished copy: trevla.db and the finishing mark, both regular files.
bool backup_is_finished(const std::filesystem::path& folder);

// The folders under `root` whose names read back, newest first: by the second in the name, then
// (copies of one second) by the time the copy carries in its finishing mark, then the higher
// suffix, then by name. A root that is not an existing folder lists nothing.
std::vector<BackupEntry> scan_backups(const std::filesystem::path& root);

// How many folders of `kind` create_backup keeps (nullopt: never pruned). `backup_keep` is the
// setting's value for startup copies.
std::optional<size_t> backup_keep_limit(BackupKind kind, int backup_keep);
// The `backup_keep` setting as the settings reader gives it (5, 10 or 20).
int read_backup_keep(Db& db);

// Removes the folders of `kind` beyond `limit`, keeping `fresh` (the folder just written) as
// the first kept one whatever its time. Returns the removed paths, newer before older.
std::vector<std::string> prune_backups(const std::filesystem::path& root, BackupKind kind, size_t limit,
                                       const std::filesystem::path& fresh);

// Removes one backup folder with everything in it; a folder that is a symbolic link loses the
// link only. Throws ApiError::io.
void remove_backup_folder(const std::filesystem::path& folder);

// Creates or truncates `path` (0600) and writes `text` as it is. Throws ApiError::io.
void write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace trevla
