#pragma once
// Writing an export into the journal: after a pre-import safety copy, in one transaction,
// through the record writers of the rest of the core.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "services/import/mapping.h"
#include "services/import/table.h"
#include "services/import/trade_rows.h"
#include "services/import_preview.h"

namespace trevla {

struct ImportOutcome {
  int64_t imported = 0;
  int64_t duplicates = 0;
  int64_t skipped = 0;
  std::vector<std::string> created_assets;  // sorted, each once
  bool operator==(const ImportOutcome&) const = default;
};

// The trade rows as spot trades marked IMPORT, all or none. Rows the row check refuses and,
// with `skip_typed`, twins of typed trades are skipped; ids already recorded are duplicates.
ImportOutcome write_trade_rows(Db& db, std::optional<int64_t> venue, const std::vector<TradeRow>& rows,
                               bool create_missing, bool skip_typed);

// The pre-import safety copy of the open journal; its failure ends the import before anything
// is written.
void take_pre_import_copy(const OpenJournal& journal);

// A commit refuses a file its reader could not read as a whole (a problem at kWholeFileLine: the
// table reader's message, an empty file, a header no reader takes) with validation and the
// problem's own text, the line its preview shows. Rows' problems pass.
void refuse_unread_file(const std::vector<ImportProblem>& problems);

// commit_import's body: reads the file, refuses one nothing could be read from, takes the copy,
// writes.
ImportOutcome commit_binance_import(const OpenJournal& journal, const std::string& path,
                                    std::optional<int64_t> venue, std::optional<int32_t> offset_minutes,
                                    bool create_missing, bool skip_typed);

// The file at `path` as a table: io when it cannot be read, validation with the reader's
// message when it is no table or "the file is empty" when it has no rows.
Table read_mapped_table(const std::string& path);

// preview_mapped_import's body: the file read by the mapping's kind and set against the journal.
ImportInspection preview_mapped_file(Db& db, const std::string& path, const Mapping& mapping,
                                     std::optional<int64_t> venue);

// commit_mapped_import's body: reads the file and its rows by the mapping's kind, refuses a file
// nothing could be read from, takes the copy, writes the rows all or none.
ImportOutcome commit_mapped_file(const OpenJournal& journal, const std::string& path, const Mapping& mapping,
                                 std::optional<int64_t> venue, bool create_missing, bool accept_typed,
                                 bool skip_typed);

// The table's rows as the mapping reads them, written by its kind, all or none, with no copy and
// no refusal of the file: the commit's writing alone. The table is spent on the way.
ImportOutcome write_mapped_table(Db& db, Table&& table, const Mapping& mapping, std::optional<int64_t> venue,
                                 bool create_missing, bool accept_typed, bool skip_typed);

}  // namespace trevla
