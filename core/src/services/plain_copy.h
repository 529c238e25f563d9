#pragma once
// The plain CSV copies that a backup taken by hand carries beside the encrypted database: one
// file per kind of record, readable by any spreadsheet without the program or a password.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "services/backup.h"

namespace trevla {

struct CsvExport {
  std::string_view name;   // "spot-trades.csv"
  std::string_view query;  // its result columns are the file's columns, in order
};

// The nine files, in the order they are written and reported.
std::span<const CsvExport> csv_exports();

// One field: written bare unless it holds a comma, a double quote, CR or LF; then between
// double quotes with inner quotes doubled.
std::string csv_field(std::string_view text);

// Writes the nine files into `folder` (which exists): byte order mark, header, one CR LF line
// per row. Each file holds the connection's lock only while its own query runs.
std::vector<ExportedFile> write_csv_copies(const std::filesystem::path& folder, Db& db);

}  // namespace trevla
