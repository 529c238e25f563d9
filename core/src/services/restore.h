#pragma once
// Putting a backup back in place of the live journal.
//
// The copy is proven with the typed password before anything is written; then a pre-restore
// copy is taken, the journal is closed, and the live files are replaced so that at every
// instant either the old journal or the restored one is whole:
//
//   trevla.db.restore (and trevla.key.restore) written and flushed beside the live files,
//   the marker "restore-pending" written, the old -wal/-shm removed, the database and then
//   the key file renamed into place, the folder flushed, the marker removed.
//
// A process that dies after the marker leaves the rest to finish_pending_restore(), which
// start-up and every unlock call before they look at the files.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app_state.h"

namespace trevla {

struct RestoreOutcome {
  std::string restored_from;   // the path argument as given
  std::string previous_state;  // the pre-restore folder
};

// `root` is where the pre-restore copy goes; `db_path` the live database.
RestoreOutcome restore_backup(AppState& state, const std::filesystem::path& root,
                              const std::filesystem::path& db_path, const std::string& backup_folder,
                              const std::string& password);

// Completes the renames of a restore that was cut short after its marker was written, or
// clears the staged files of one cut short before it. Does nothing when neither is there.
// Throws ApiError::io when a file cannot be moved.
void finish_pending_restore(const std::filesystem::path& db_path);

// Start-up: when a marker waits beside the journal of this user, takes the journal lock and
// finishes the restore. Failures are left for the next unlock, which runs the same step.
void finish_pending_restore_at_start();

// The marker beside a database.
std::filesystem::path restore_marker_path(const std::filesystem::path& db_path);

#ifdef TREVLA_TEST_SEAMS
// Test builds: called with the name of each step of the replacement as it is reached
// ("staged", "marked", "sides-removed", "database-renamed", "key-renamed", "done").
void set_restore_step_hook(std::function<void(std::string_view)> hook);
#endif

}  // namespace trevla
