/*
 * Keeps the open journal in one slot behind a mutex; callers take a copy, so their handle does not
 * depend on the slot once the lock is released.
 */
#include "app_state.h"

#include "api_error.h"

namespace trevla {

OpenJournal AppState::current_db() const {
  std::lock_guard lk(mutex_);
  if (!slot_) throw ApiError::bad_password();
  return *slot_;
}

bool AppState::is_open() const {
  std::lock_guard lk(mutex_);
  return slot_.has_value();
}

void AppState::open(OpenJournal journal) {
  std::optional<OpenJournal> previous;
  {
    std::lock_guard lk(mutex_);
    previous = std::move(slot_);
    slot_ = std::move(journal);
  }
  // `previous` releases its reference outside the lock.
}

std::optional<OpenJournal> AppState::close() {
  std::lock_guard lk(mutex_);
  std::optional<OpenJournal> previous = std::move(slot_);
  // A moved-from optional still holds a value, so without this reset is_open would go on returning
  // true.
  slot_.reset();
  return previous;
}

}  // namespace trevla
