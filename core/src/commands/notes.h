#pragma once
// Notes about one coin or one market.

namespace trevla {

class CommandRegistry;

// list_notes, save_note, delete_note.
void register_note_commands(CommandRegistry& registry);

}  // namespace trevla
