#pragma once
// Backups, restore, the backup folder picker, the storage location and clearing the records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"

namespace trevla {

class CommandRegistry;

// True when the folder's path, ASCII letters lowered, contains the name of a sync client's
// folder ("onedrive", "dropbox", "google drive", "googledrive", "icloud", "mega").
bool path_is_synced(const std::filesystem::path& folder);

struct ClearedRecords {
  int64_t records = 0;  // rows removed from the cleared tables together
  int64_t assets_kept = 0;
  int64_t pairs_kept = 0;
  int64_t venues_kept = 0;
  std::optional<std::string> backup_path;  // the pre-clear copy
};

// Takes a pre-clear copy under `root`, then empties the recorded activity in one transaction;
// assets, pairs, venues, notes, prices, rates, settings, mappings, contract sizes and venue
// balances stay. Nothing is deleted when the copy fails.
ClearedRecords clear_records(const OpenJournal& journal, const std::filesystem::path& root);

void register_backup_commands(CommandRegistry& registry);

}  // namespace trevla
