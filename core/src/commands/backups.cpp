// Backups, restore, the backup folder picker, the storage location and clearing the records.
#include "commands/backups.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "api_error.h"
#include "db/location.h"
#include "db/migrations.h"
#include "db/sql.h"
#include "dispatcher.h"
#include "helpers.h"
#include "records/backups.h"
#include "services/backup.h"
#include "services/restore.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

// Emptied in this order: each before any table whose deletion would cascade into it, so every
// count is the table's own.
constexpr std::array<std::string_view, 8> kClearedTables{
    "trade_links", "ledger_entries",   "futures_fills", "futures_cashflows", "futures_positions",
    "spot_trades", "transfers",        "portfolio_snapshots",
};

int64_t count_rows(sqlite3* h, std::string_view table) {
  return sql::query_int64(h, fmt::format("SELECT COUNT(*) FROM {}", table));
}

}  // namespace

bool path_is_synced(const fs::path& folder) {
  static constexpr std::array<std::string_view, 6> kSyncNames{"onedrive", "dropbox", "google drive",
                                                             "googledrive", "icloud", "mega"};
  std::string text = folder.string();
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::any_of(kSyncNames.begin(), kSyncNames.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

ClearedRecords clear_records(const OpenJournal& journal, const fs::path& root) {
  // The safety copy first; without it nothing is deleted.
  BackupOutcome copy = write_backup(root, journal, BackupKind::pre_clear, now_millis());

  ClearedRecords out;
  auto guard = journal.db->lock();
  sqlite3* h = guard.handle();
  sql::Transaction tx(guard);
  for (std::string_view table : kClearedTables) {
    out.records += count_rows(h, table);
    sql::exec(h, fmt::format("DELETE FROM {}", table));
  }
  out.assets_kept = count_rows(h, "assets");
  out.pairs_kept = count_rows(h, "trading_pairs");
  out.venues_kept = count_rows(h, "exchanges");
  tx.commit();
  out.backup_path = copy.path;
  return out;
}

void register_backup_commands(CommandRegistry& registry) {
  registry.add("create_backup", [](CommandContext& ctx, const Args& args) -> ojson {
    const std::string kind_text = args.opt_str("kind").value_or("manual");
    OpenJournal journal = ctx.state.current_db();
    const fs::path root = backup_root_for(journal);
    auto kind = backup_kind_from_text(kind_text);
    if (!kind) throw ApiError::validation("unknown backup kind: {}", Shown{kind_text});

    // The copy runs on the task pool, so two of these can be asked at once (an entry copy after
    // each of two quick writes): one at a time, or both would pick the same free folder name and
    // prune the same old folders.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    BackupOutcome outcome = write_backup(root, journal, *kind, now_millis());
    if (auto limit = backup_keep_limit(*kind, read_backup_keep(*journal.db))) {
      outcome.pruned = prune_backups(root, *kind, *limit, outcome.path);
    }
    return to_json(outcome);
  });

  registry.add("list_backups", [](CommandContext& ctx, const Args&) -> ojson {
    return to_json_list(scan_backups(backup_root_dir(ctx.state)));
  });

  registry.add("delete_backup", [](CommandContext& ctx, const Args& args) -> ojson {
    const std::string& path = args.str("path");
    const auto entries = scan_backups(backup_root_dir(ctx.state));
    // Only a folder the list shows, named text for text: never the root, never anything else.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const BackupEntry& e) { return e.path == path; });
    if (it == entries.end()) throw ApiError::validation("that folder is not one of the backups");
    remove_backup_folder(it->path);
    return nullptr;
  });

  registry.add("pick_backup_folder", [](CommandContext& ctx, const Args&) -> ojson {
    auto chosen = ctx.platform.pick_folder("");
    if (!chosen) return nullptr;
    return *chosen;
  });

  registry.add("restore_backup", [](CommandContext& ctx, const Args& args) -> ojson {
    const std::string& path = args.str("path");
    const std::string& password = args.str("password");
    const fs::path root = backup_root_dir(ctx.state);
    const fs::path db_path = database_path();
    return to_json(restore_backup(ctx.state, root, db_path, path, password));
  });

  registry.add("storage_location", [](CommandContext& ctx, const Args&) -> ojson {
    OpenJournal journal = ctx.state.current_db();
    int64_t version = 0;
    try {
      auto guard = journal.db->lock();
      version = schema_version(guard.handle());
    } catch (const ApiError&) {
      version = 0;  // an unreadable version is shown as 0, not refused
    }
    const fs::path root = backup_root_for(journal);
    const fs::path db_path = database_path();
    const fs::path default_root = default_backup_root();
    ojson j;
    j["database_path"] = db_path.string();
    j["backup_root"] = root.string();
    j["backup_root_is_default"] = same_folder_path(root, default_root);
    j["backup_root_synced"] = path_is_synced(root);
    j["encrypted"] = true;
    j["schema_version"] = version;
    j["schema_expected"] = kSchemaVersion;
    return j;
  });

  registry.add("clear_records", [](CommandContext& ctx, const Args&) -> ojson {
    OpenJournal journal = ctx.state.current_db_for_writing();
    const fs::path root = backup_root_for(journal);
    ClearedRecords r = clear_records(journal, root);
    ojson j;
    j["records"] = r.records;
    j["assets_kept"] = r.assets_kept;
    j["pairs_kept"] = r.pairs_kept;
    j["venues_kept"] = r.venues_kept;
    j["backup_path"] = r.backup_path ? ojson(*r.backup_path) : ojson(nullptr);
    return j;
  });
}

}  // namespace trevla
