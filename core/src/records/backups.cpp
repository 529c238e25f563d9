/*
 * Builds the page's JSON for backup and restore results by plain key assignment, so keys come out
 * in the order the lines run; a backup's files go through to_json_list, which calls the
 * ExportedFile overload for each entry.
 */
#include "records/backups.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const ExportedFile& f) {
  ojson j;
  j["name"] = f.name;
  j["rows"] = f.rows;
  return j;
}

ojson to_json(const BackupOutcome& o) {
  ojson j;
  j["path"] = o.path;
  j["database_bytes"] = o.database_bytes;
  j["files"] = to_json_list(o.files);
  j["pruned"] = o.pruned;
  return j;
}

ojson to_json(const BackupEntry& e) {
  ojson j;
  j["path"] = e.path;
  j["kind"] = backup_kind_name(e.kind);
  j["taken_at"] = e.taken_at;
  j["database_bytes"] = e.database_bytes;
  j["restorable"] = e.restorable;
  return j;
}

ojson to_json(const RestoreOutcome& o) {
  ojson j;
  j["restored_from"] = o.restored_from;
  j["previous_state"] = o.previous_state;
  return j;
}

}  // namespace trevla
