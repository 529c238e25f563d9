#pragma once
// The store's way in: opening the journal with the password or the recovery code through the
// key file, converting an older journal keyed with the password itself. Restore reuses these.
#include <filesystem>
#include <string_view>

#include "app_state.h"

namespace trevla {

class CommandRegistry;

struct KeyFileOpen {
  OpenJournal journal;
  bool converted = false;  // this open gave an older journal its key file
};

// Opens the journal at `db_path` with the password. Without trevla.key it first tries a
// trevla.key.tmp left by a creation or conversion that was cut short (used only when it
// unwraps with this password and its key opens the file), then converts an older journal.
KeyFileOpen open_with_key_file(const std::filesystem::path& db_path, std::string_view password);
// The same with the recovery code; a journal without a key file cannot be opened this way.
OpenJournal unlock_by_recovery(const std::filesystem::path& db_path, std::string_view recovery);

void register_store_commands(CommandRegistry& registry);

}  // namespace trevla
