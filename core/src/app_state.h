#pragma once
// The application state handed to every command: the open journal, or nothing while locked.
#include <mutex>
#include <optional>
#include <string>

#include "db/connection.h"

namespace trevla {

struct OpenJournal {
  std::optional<std::string> key_path;  // the key file the journal was opened with
  DbHandle db;
};

class AppState {
 public:
  // The one way to take the open journal; throws ApiError::bad_password() while locked.
  // The state's lock is held only to copy the handle.
  OpenJournal current_db() const;
  // Same handle; the way in for commands that write.
  OpenJournal current_db_for_writing() const { return current_db(); }
  bool is_open() const;

  // Only create/unlock/recovery unlock (fill), lock (empty) and restore (both) change the slot.
  void open(OpenJournal journal);
  // Empties the slot and hands back what it held (running commands keep their own references).
  std::optional<OpenJournal> close();

 private:
  mutable std::mutex mutex_;
  std::optional<OpenJournal> slot_;
};

}  // namespace trevla
