// Notes about one coin or one market: list, save, delete.
#include "commands/notes.h"

#include "db/notes.h"
#include "dispatcher.h"
#include "records/notes.h"

namespace trevla {

void register_note_commands(CommandRegistry& registry) {
  registry.add("list_notes", [](CommandContext& ctx, const Args&) -> ojson {
    OpenJournal journal = ctx.state.current_db();
    return to_json_list(list_notes(*journal.db));
  });

  registry.add("save_note", [](CommandContext& ctx, const Args& args) -> ojson {
    // Checked against kImportances before the journal is asked for, so an unknown level is refused
    // with nothing written.
    const Importance level = enum_arg(args, "importance", kImportances);
    // Both ids are optional and are passed on as they came. Whether a note has one, both or
    // neither is not checked in this handler.
    const auto asset_id = args.opt_i64("assetId");
    const auto pair_id = args.opt_i64("pairId");
    const std::string& body = args.str("body");
    OpenJournal journal = ctx.state.current_db_for_writing();
    return save_note(*journal.db, asset_id, pair_id, body, level);
  });

  registry.add("delete_note", [](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t id = args.i64("id");
    OpenJournal journal = ctx.state.current_db_for_writing();
    // The journal local keeps the Db alive during the call, and the command then answers null.
    delete_note(*journal.db, id);
    return nullptr;
  });
}

}  // namespace trevla
