#pragma once
// The reports of a period read from the ledger and the futures cashflows: fees, funding and each
// asset's statement. Reported figures are exact sums of the stored decimal text; nothing here
// converts between currencies or writes. Each function takes the connection's lock itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"

namespace trevla {

// A report window in Unix ms; an absent side is open, both bounds are inclusive.
struct ReportWindow {
  std::optional<int64_t> from;
  std::optional<int64_t> to;
};

// The fees of one coin on one kind of activity at one venue (or none).
struct FeeLine {
  std::string asset_symbol;
  std::string paid_on;  // "spot", "futures", "futuresOther", "transfer" or "other"
  std::optional<std::string> exchange_name;
  int64_t charges = 0;
  Decimal total;  // positive: the negated deltas
};

// The code of the activity a FEE row's ref_table names, by whole-text match.
std::string paid_on_code(std::string_view ref_table);

// Every FEE ledger row in the window, grouped by asset, ref_table and venue, summed exactly in
// one pass; by symbol, then the larger total first.
std::vector<FeeLine> fee_report(Db& db, const ReportWindow& window);

// The funding of one market, venue and settle coin.
struct FundingLine {
  std::string pair;  // "BASE/QUOTE"
  std::optional<std::string> exchange_name;
  std::string asset_symbol;
  int64_t intervals = 0;
  Decimal paid;      // magnitudes of the negative amounts
  Decimal received;  // amounts that are zero or positive
  Decimal net;
};

// The FUNDING cashflows dated inside the window by their own time, by pair, venue (none
// first) and coin.
std::vector<FundingLine> funding_report(Db& db, const ReportWindow& window);

struct StatementLine {
  std::string kind;  // the stored ledger entry kind
  int64_t movements = 0;
  Decimal in;   // deltas that are zero or positive
  Decimal out;  // magnitudes of the negative deltas
};

struct StatementAsset {
  int64_t asset_id = 0;
  std::string symbol;
  Decimal opening;  // deltas strictly before `from`; 0 without `from`
  Decimal closing;
  std::vector<StatementLine> lines;  // by kind text
};

// Each asset's opening, movements by kind and closing over the window, by symbol (byte order,
// stable for equal symbols). An asset is listed when its opening is not zero or it moved.
std::vector<StatementAsset> period_statement(Db& db, const ReportWindow& window);

}  // namespace trevla
