#include "services/import/trade_rows.h"

#include <unordered_map>

#include <fmt/format.h>

#include "helpers.h"
#include "services/import/columns.h"
#include "services/import/text.h"

namespace trevla {

std::optional<SplitAmount> split_amount(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  size_t n = 0;
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '+' || t[n] == '-' || t[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  return SplitAmount{std::string(t.substr(0, n)), upper_text(trim_unicode(t.substr(n)))};
}

std::optional<Side> side_from_word(std::string_view w) {
  if (w == "b" || w == "buy" || w == "bought" || w == "long") return Side::buy;
  if (w == "s" || w == "sell" || w == "sold" || w == "short") return Side::sell;
  return std::nullopt;
}

namespace {

bool is_blank_row(const TableRow& row) {
  for (const auto& c : row)
    if (!trim_unicode(c).empty()) return false;
  return true;
}

// Only "0", ".", "+", "-" and the space: a zero fee, which names no coin.
bool is_zero_fee(std::string_view t) {
  for (char c : t)
    if (c != '0' && c != '.' && c != '+' && c != '-' && c != ' ') return false;
  return true;
}

}  // namespace

TradeRows trade_rows_from_mapping(const Table& table, const Mapping& mapping) {
  TradeRows out;
  const RoleReader r(mapping);
  std::unordered_map<std::string, uint64_t> seen;
  for (size_t i = 1; i < table.size(); ++i) {
    const TableRow& row = table[i];
    const uint64_t line = i + 1;
    if (is_blank_row(row)) continue;
    const auto problem = [&](std::string reason) { out.problems.push_back(ImportProblem{line, std::move(reason)}); };

    const auto at = r.time(row, ColumnRole::Time);
    if (!at) {
      problem(fmt::format("cannot read the time '{}'", r.cell(row, ColumnRole::Time)));
      continue;
    }
    const std::string side_word = lower_text(r.cell(row, ColumnRole::Side));
    const auto side = side_from_word(side_word);
    if (!side) {
      problem(fmt::format("'{}' is not a buy or a sell", side_word));
      continue;
    }
    RoleText quantity = r.text(row, ColumnRole::Quantity);
    RoleText gross = r.text(row, ColumnRole::Gross);
    RoleText fee = r.text(row, ColumnRole::Fee);

    std::string base = upper_text(r.cell(row, ColumnRole::Base));
    if (base.empty() && quantity.symbol) base = *quantity.symbol;
    std::string quote = upper_text(r.cell(row, ColumnRole::Quote));
    if (quote.empty() && gross.symbol) quote = *gross.symbol;
    const std::string_view pair = r.cell(row, ColumnRole::Pair);
    if ((base.empty() || quote.empty()) && !pair.empty()) {
      const size_t sep = pair.find_first_of("/-_:");
      if (sep != std::string_view::npos) {
        if (base.empty()) base = upper_text(trim_unicode(pair.substr(0, sep)));
        if (quote.empty()) quote = upper_text(trim_unicode(pair.substr(sep + 1)));
      }
    }
    if (base.empty() || quote.empty()) {
      problem(fmt::format("cannot tell which assets '{}' means; name the base and quote columns", pair));
      continue;
    }

    TradeRow t;
    if (!fee.number.empty()) {
      if (!is_zero_fee(fee.number)) {
        std::string fee_asset = upper_text(r.cell(row, ColumnRole::FeeAsset));
        if (!fee_asset.empty()) {
          t.fee_asset = std::move(fee_asset);
        } else if (fee.symbol) {
          t.fee_asset = std::move(*fee.symbol);
        }
      }
      t.fee = std::move(fee.number);
    }
    const std::string_view own_id = r.cell(row, ColumnRole::ExternalId);
    if (!own_id.empty()) {
      t.external_id = std::string(own_id);
    } else {
      std::string joined;
      for (size_t k = 0; k < row.size(); ++k) {
        if (k) joined += '|';
        joined += row[k];
      }
      const uint64_t n = ++seen[joined];
      t.external_id = fmt::format("csv:{}#{}", joined, n);
    }
    t.base = std::move(base);
    t.quote = std::move(quote);
    t.quantity = std::move(quantity.number);
    t.price = std::string(r.cell(row, ColumnRole::Price));
    if (!gross.number.empty()) t.gross = std::move(gross.number);
    t.line = line;
    t.executed_at = *at;
    t.side = *side;
    out.rows.push_back(std::move(t));
  }
  return out;
}

}  // namespace trevla
