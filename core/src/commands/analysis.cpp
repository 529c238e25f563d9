// Analysis: coverage and matched results of trade links, FIFO matching, the average-cost replay
// and what rests on it.
#include "commands/analysis.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "api_error.h"
#include "commands/arg_shapes.h"
#include "db/fifo_links.h"
#include "db/ledger.h"
#include "db/location.h"
#include "db/sql.h"
#include "fs_util.h"
#include "platform/platform.h"
#include "records/analysis.h"
#include "repo/analysis_links.h"
#include "repo/analysis_replay.h"
#include "repo/analysis_reports.h"
#include "repo/analysis_selection.h"
#include "helpers.h"
#include "services/backup.h"
#include "services/plain_copy.h"

namespace trevla {

namespace {

ojson trade_coverage(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("tradeId");
  auto journal = ctx.state.current_db();
  auto list = trades_coverage(*journal.db, {id});
  return to_json(list.front());
}

ojson apply_fifo(CommandContext& ctx, const Args& args) {
  const auto pair = pair_filter(args);
  auto journal = ctx.state.current_db_for_writing();
  const std::vector<ProposedLink> plan = fifo_proposals(*journal.db, pair);
  std::vector<FifoMatch> matches;
  matches.reserve(plan.size());
  for (const ProposedLink& p : plan) matches.push_back({p.buy_trade_id, p.sell_trade_id, p.matched_qty});
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  const int64_t written = write_fifo_matches(g.handle(), matches);
  tx.commit();
  return written;
}

ojson target_average_command(CommandContext& ctx, const Args& args) {
  const int64_t pair = args.i64("pairId");
  // The journal first: with none open the answer is bad_password, whatever the figures say.
  auto journal = ctx.state.current_db();
  const Decimal target = positive_decimal(args.str("target"), "target average");
  const Decimal price = positive_decimal(args.str("atPrice"), "price");
  return to_json(target_average(*journal.db, pair, target, price));
}

ojson selection_summary_command(CommandContext& ctx, const Args& args) {
  const int64_t pair = args.i64("pairId");
  const std::vector<int64_t> trades = args.i64_list("spotTradeIds");
  const std::vector<int64_t> transfers = args.i64_list("transferIds");
  const auto planned = args.record("planned", [](const json& value) {
    std::vector<HypotheticalTrade> out;
    if (value.is_null()) return out;
    for (const json& item : value) out.push_back(read_hypothetical_trade(item));
    return out;
  });
  auto journal = ctx.state.current_db();
  return to_json(selection_summary(*journal.db, pair, trades, transfers, planned));
}

ojson measure_cycles(CommandContext& ctx, const Args& args) {
  const auto pair = pair_filter(args);
  const std::string& step_text = args.str("step");
  const auto window = window_arg<Window>(args);
  auto journal = ctx.state.current_db();
  const Decimal step = positive_decimal(step_text, "step");
  return to_json(measure_cycles_report(*journal.db, pair, step, window));
}

constexpr std::string_view kDisposalsNote =
    "A record of disposals, not a tax calculation. Amounts are in the currency each trade settled in and are not "
    "converted. Cost comes from the matching recorded in Trevla; nothing here decides what is taxable, over what "
    "period, or at what rate.";

// The file goes to somebody else's spreadsheet, which runs a cell starting with one of these as a
// formula; symbols and venue names are the user's text or an imported file's. Numbers and dates
// are never touched, so a loss stays -25.
std::string text_cell(std::string_view text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return csv_field("'" + std::string(text));
  }
  return csv_field(text);
}

std::string disposals_csv_body(const std::vector<DisposalRow>& rows) {
  std::string out = csv_field(kDisposalsNote) + "\r\n";
  out += "acquired,disposed,days_held,asset,quantity,venue,cost,proceeds,gain,currency,fees_in_currency,note\r\n";
  for (const DisposalRow& r : rows) {
    out += csv_field(r.acquired) + "," + csv_field(r.disposed) + "," + std::to_string(r.days_held) + "," +
           text_cell(r.asset) + "," + r.quantity.to_string() + "," + text_cell(r.venue.value_or("")) + "," +
           r.cost.to_string() + "," + r.proceeds.to_string() + "," + r.gain.to_string() + "," +
           text_cell(r.currency) + "," + r.fees_in_currency.to_string() + "," +
           csv_field(r.fee_outside ? "a fee on this trade was paid in another coin and is not included" : "") +
           "\r\n";
  }
  return out;
}

// The backup copies whose journal and key files a chosen path must not share: those of the root in
// use and of the default root.
std::vector<std::filesystem::path> copy_folders(const AppState& state) {
  std::vector<std::filesystem::path> roots;
  // A root that cannot be named holds no copy to compare with.
  try {
    roots.push_back(backup_root_dir(state));
  } catch (const ApiError&) {
  }
  try {
    roots.push_back(default_backup_root());
  } catch (const ApiError&) {
  }
  std::vector<std::filesystem::path> out;
  for (const auto& root : roots) {
    try {
      for (const BackupEntry& e : scan_backups(root)) out.emplace_back(e.path);
    } catch (const ApiError&) {
      // Nor does one that cannot be listed.
    }
  }
  return out;
}

// Whether the file can go where the user pointed: a local path naming a place for a regular file
// that is none of the journal's files under any name. A FIFO or a device would be written into (a
// FIFO holds the writer until something reads it), a folder cannot be replaced, and a NUL would
// cut the path short.
bool usable_export_path(const std::string& chosen, const AppState& state) {
  const std::filesystem::path path(chosen);
  if (chosen.empty() || chosen.find('\0') != std::string::npos || !path.is_absolute()) return false;
  if (lands_on_journal_files(path)) return false;
  struct stat st {};
  const std::filesystem::path target = write_target(path);
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && !same_file_as_journal_files(target, copy_folders(state));
}

ojson export_disposals(CommandContext& ctx, const Args& args) {
  const auto window = window_arg<Window>(args);
  const std::string name = "trevla-disposals-" + day_key(now_millis()) + ".csv";
  const auto choice = ctx.platform.pick_save_file("", name, {FileFilter{"CSV", {"*.csv"}}});
  if (!choice) return nullptr;
  // A save dialog can be pointed at the journal itself, its key file or a copy's, under their
  // names or through a link; replaced by a CSV, the journal could not be opened again.
  if (!usable_export_path(*choice, ctx.state)) {
    throw ApiError::validation("cannot use that path: {}", Shown{*choice});
  }
  const std::filesystem::path path(*choice);

  auto journal = ctx.state.current_db();
  std::vector<DisposalRow> rows;
  {
    auto g = journal.db->lock();
    rows = disposal_rows(g.handle(), window);
  }
  // The user's trades and gains: private like every other file written here (a file that is
  // already there keeps its mode). Written beside the target and renamed over it, so whatever
  // else shares the old file is never written into.
  replace_file(write_target(path), "\xEF\xBB\xBF" + disposals_csv_body(rows));

  std::vector<std::pair<std::string, Decimal>> totals;
  for (const DisposalRow& r : rows) {
    auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == r.currency; });
    if (it == totals.end()) {
      totals.emplace_back(r.currency, r.gain);
    } else {
      add_to_total(it->second, r.gain);
    }
  }
  ojson out = ojson::object();
  out["path"] = path.string();
  out["rows"] = rows.size();
  ojson list = ojson::array();
  for (const auto& [currency, total] : totals) {
    ojson t = ojson::object();
    t["currency"] = currency;
    t["total"] = total.to_string();
    list.push_back(std::move(t));
  }
  out["totals"] = std::move(list);
  return out;
}

// Every figure here is exact; one whose whole part leaves the decimal range ends the command
// with an error the page can show, not a wrapped value.
CommandFn overflow_as_error(CommandFn fn) {
  return [fn = std::move(fn)](CommandContext& ctx, const Args& args) -> ojson {
    try {
      return fn(ctx, args);
    } catch (const DecimalOverflow& e) {
      throw ApiError::validation("{}", Shown{e.what(), kMessageChars});
    }
  };
}

}  // namespace

void register_analysis_commands(CommandRegistry& registry) {
  const auto add = [&](std::string_view name, CommandFn fn) { registry.add(name, overflow_as_error(std::move(fn))); };
  add("trade_coverage", trade_coverage);
  add("trades_coverage", journal_list(id_list_arg("tradeIds"), trades_coverage));
  add("pair_coverage", journal_list(pair_filter, pair_coverage));
  add("matched_realized", journal_list(window_arg<Window>, matched_realized));
  add("fifo_plan", journal_list(pair_filter, fifo_proposals));
  add("apply_fifo", apply_fifo);
  add("average_prices", journal_list(average_cost_rows));
  add("unbought_sales", journal_list(id_arg("pairId"), unbought_sales));
  add("consolidated_pnl", journal_list(window_arg<Window>, consolidated_pnl));
  add("unrealized_pnl", journal_list(unrealized_pnl));
  add("target_average", target_average_command);
  add("selection_summary", selection_summary_command);
  add("outcome_report", journal_list(window_arg<Window>, outcome_report));
  add("measure_cycles", measure_cycles);
  add("export_disposals", export_disposals);
}

}  // namespace trevla
