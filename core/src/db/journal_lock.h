#pragma once
// One writer per journal across processes: an exclusive, non-blocking flock on "trevla.lock"
// in the application-data folder, taken before the first write of create, unlock, recovery
// unlock and restore, and kept until the process ends (locking the store does not release it;
// it belongs to the process, not to a connection).
//
// A lock file rather than a POSIX lock on trevla.db: SQLite closing any descriptor of the
// database would drop fcntl locks. The descriptor is opened O_CLOEXEC, so a browser or a
// relaunched program started from here never inherits it.
#include <filesystem>

namespace trevla {

// Takes the lock for `app_data_dir` unless this process already holds it; creates the folder
// (0700) when missing. A second process fails with validation "the journal is open in another
// Trevla window"; an unusable lock file with an io error.
void ensure_journal_lock(const std::filesystem::path& app_data_dir);

// True when this process holds the lock for `app_data_dir`.
bool holds_journal_lock(const std::filesystem::path& app_data_dir);

}  // namespace trevla
