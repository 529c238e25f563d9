// Import commands: choosing an export, learning what it holds, and the saved mappings.
#include "commands/import.h"

#include <fmt/format.h>

#include "db/import_mappings.h"
#include "db/sql.h"
#include "helpers.h"
#include "records/import.h"
#include "services/mapper.h"

namespace trevla {

namespace {

// csv, xlsx and xls as the dialog always offered them, then the other forms the readers take.
FileFilter exports_filter() {
  // These patterns only shape the picker. sniff and the two import pairs take any path they are
  // given, so an extension missing here is hidden in the dialog but not refused by the commands.
  return FileFilter{"Exports", {"*.csv", "*.xlsx", "*.xls", "*.xlsm", "*.xlsb", "*.ods"}, true};
}

ojson pick_import_file(CommandContext& ctx, const Args&) {
  const auto path = ctx.platform.pick_open_file("", {exports_filter()});
  // An empty pick is answered as null, not as an error, so the caller must check for null before
  // it passes the path on to sniff_import_file.
  if (!path) return nullptr;
  return *path;
}

// Works on the path alone and takes no journal handle, so a file can be examined while the store
// is locked. A missing offsetMinutes is passed on as an empty optional, not as zero.
ojson sniff(CommandContext&, const Args& args) {
  const std::string& path = args.str("path");
  const std::optional<int32_t> offset = args.opt_i32("offsetMinutes");
  return to_json(sniff_import_file(path, offset));
}

ojson list_mappings(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  // The rows are copied out in the inner block, whose end releases the connection. Decoding the
  // stored texts below then holds up no other command.
  std::vector<SavedMappingRow> rows;
  {
    auto g = journal.db->lock();
    rows = list_import_mapping_rows(g.handle());
  }
  ojson out = ojson::array();
  for (const auto& row : rows) {
    Mapping m;
    // The first row that cannot be decoded ends the whole command: with three saved mappings and a
    // bad second one, the caller gets the error and not the first row. The decoder's reason is
    // carried into a validation error.
    try {
      m = read_mapping_text(row.mapping);
    } catch (const DecodeError& e) {
      throw ApiError::validation("this saved mapping cannot be read: {}", Shown{e.reason, kMessageChars});
    }
    out.push_back(saved_mapping_json(row, m));
  }
  return out;
}

ojson save_mapping(CommandContext& ctx, const Args& args) {
  const Mapping mapping = args.record("mapping", read_mapping);
  // The trimmed name is what gets stored, so " My export " is saved as "My export", and a name of
  // spaces alone becomes empty and is refused below.
  const std::string name(trim_unicode(args.str("name")));
  const std::optional<int64_t> exchange_id = args.opt_i64("exchangeId");
  // Asked for before the name is checked, so when this call throws, its error wins over the one
  // about an empty name.
  auto journal = ctx.state.current_db_for_writing();
  if (name.empty()) throw ApiError::validation("give the mapping a name");
  std::string text;
  // The mapping is turned into text before the lock is taken, so a failure here is reported with
  // no transaction open and nothing written.
  try {
    text = mapping_text(mapping);
  } catch (const std::exception& e) {
    throw ApiError::validation("this mapping cannot be stored: {}", Shown{e.what(), kMessageChars});
  }
  auto g = journal.db->lock();
  // Declared after the guard, so it is destroyed before it: an uncommitted transaction is ended
  // while the connection is still locked. If the upsert throws, commit is not reached and nothing
  // is stored.
  sql::Transaction tx(g);
  const int64_t id = upsert_import_mapping(g.handle(), name, exchange_id, text, now_millis());
  tx.commit();
  return id;
}

// Takes the read handle, while commit_import takes the writing one. Path, venue and offset are the
// same three inputs in both, so the caller should send the same values to both for the preview to
// match the commit.
ojson preview_import(CommandContext& ctx, const Args& args) {
  const std::string& path = args.str("path");
  const std::optional<int64_t> venue = args.opt_i64("exchangeId");
  const std::optional<int32_t> offset = args.opt_i32("offsetMinutes");
  auto journal = ctx.state.current_db();
  return to_json(preview_binance_import(*journal.db, path, venue, offset));
}

ojson commit_import(CommandContext& ctx, const Args& args) {
  const std::string& path = args.str("path");
  const std::optional<int64_t> venue = args.opt_i64("exchangeId");
  const std::optional<int32_t> offset = args.opt_i32("offsetMinutes");
  const bool create_missing = args.boolean("createMissing");
  const bool skip_typed = args.boolean("skipTyped");
  auto journal = ctx.state.current_db_for_writing();
  // The whole OpenJournal is handed over, not just its Db as in the preview, and no lock or
  // transaction is opened here. Do not wrap this call in a guard without checking what the service
  // locks itself.
  return to_json(commit_binance_import(journal, path, venue, offset, create_missing, skip_typed));
}

ojson preview_mapped_import(CommandContext& ctx, const Args& args) {
  const std::string& path = args.str("path");
  // The mapping arrives in full with the request, not as the id of a saved one, so a file can be
  // imported with a mapping that was never stored.
  const Mapping mapping = args.record("mapping", read_mapping);
  const std::optional<int64_t> venue = args.opt_i64("exchangeId");
  auto journal = ctx.state.current_db();
  return to_json(preview_mapped_file(*journal.db, path, mapping, venue));
}

ojson commit_mapped_import(CommandContext& ctx, const Args& args) {
  const std::string& path = args.str("path");
  const Mapping mapping = args.record("mapping", read_mapping);
  const std::optional<int64_t> venue = args.opt_i64("exchangeId");
  const bool create_missing = args.boolean("createMissing");
  const bool accept_typed = args.boolean("acceptTyped");
  const bool skip_typed = args.boolean("skipTyped");
  auto journal = ctx.state.current_db_for_writing();
  // Three flags stand side by side in this call. Swapping two of them would still compile, so keep
  // the order create_missing, accept_typed, skip_typed.
  return to_json(commit_mapped_file(journal, path, mapping, venue, create_missing, accept_typed, skip_typed));
}

ojson delete_mapping(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  // Runs under the connection lock but with no transaction opened here, unlike save_mapping.
  delete_import_mapping_row(g.handle(), id);
  return nullptr;
}

}  // namespace

// The strings are the names callers use, and some differ from the functions behind them: sniff
// answers to sniff_import_file and list_mappings to list_import_mappings. Renaming a function is
// free, renaming a string breaks its callers.
void register_import_commands(CommandRegistry& registry) {
  registry.add("pick_import_file", pick_import_file);
  registry.add("sniff_import_file", sniff);
  registry.add("list_import_mappings", list_mappings);
  registry.add("save_import_mapping", save_mapping);
  registry.add("delete_import_mapping", delete_mapping);
  registry.add("preview_import", preview_import);
  registry.add("commit_import", commit_import);
  registry.add("preview_mapped_import", preview_mapped_import);
  registry.add("commit_mapped_import", commit_mapped_import);
}

}  // namespace trevla
