#pragma once
// The unlock back-off: failed unlocks since the last success, kept in the file
// `unlock-attempts` beside the key file so that a restart does not reset them.
// Content: "<count> <last failure in Unix ms>", nothing else.
#include <cstdint>
#include <filesystem>

namespace trevla {

inline constexpr const char* kAttemptsFileName = "unlock-attempts";

struct UnlockAttempts {
  uint32_t failures = 0;
  int64_t last_failure_ms = 0;
};

// Never fails: a missing or unreadable file is {0, 0}.
UnlockAttempts read_unlock_attempts(const std::filesystem::path& folder);
// Whole seconds still to wait before the next attempt (0: go ahead).
int64_t unlock_wait_seconds(const std::filesystem::path& folder, int64_t now_ms);
// The wait of the table for a given state, without touching the disk.
int64_t unlock_wait_seconds(const UnlockAttempts& attempts, int64_t now_ms);
// Counts one more failure at `now_ms`. Throws ApiError::io (callers ignore it).
void record_failed_unlock(const std::filesystem::path& folder, int64_t now_ms);
// Forgets every failure (a missing file is fine). Throws ApiError::io (callers ignore it).
void clear_unlock_attempts(const std::filesystem::path& folder);

}  // namespace trevla
