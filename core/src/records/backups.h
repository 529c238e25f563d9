#pragma once
// Backups and restores as the page reads them.
#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "services/backup.h"
#include "services/restore.h"

namespace trevla {

nlohmann::ordered_json to_json(const ExportedFile& f);
nlohmann::ordered_json to_json(const BackupOutcome& outcome);
nlohmann::ordered_json to_json(const BackupEntry& entry);
nlohmann::ordered_json to_json(const RestoreOutcome& outcome);

}  // namespace trevla
