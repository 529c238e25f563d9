#pragma once
// The store's commands: create, unlock (password or recovery code), lock, the key file's
// password, recovery code and hint. Opening a journal through its key file is in
// db/journal_open.h, which restore shares.

namespace trevla {

class CommandRegistry;

void register_store_commands(CommandRegistry& registry);

}  // namespace trevla
