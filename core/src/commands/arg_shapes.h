#pragma once
// The argument shapes the read commands share: a window of time, an optional pair filter, ids,
// and a list read over the journal from one of them. Each reads the typed getters of Args only, so the
// decoding texts stay the dispatcher's.
#include <cstdint>
#include <optional>
#include <string_view>

#include "dispatcher.h"
#include "records/fields.h"

namespace trevla {

// `from` and `to` in Unix ms, each optional: the window's inclusive bounds, open on an absent side.
// `W` is the window type of the area that reads it.
template <typename W>
W window_arg(const Args& args) {
  return W{args.opt_i64("from"), args.opt_i64("to")};
}

// `pairId` as a filter: absent or null means every pair.
inline std::optional<int64_t> pair_filter(const Args& args) { return args.opt_i64("pairId"); }

// A required id or list of ids named `key`, as the argument of journal_list. `key` is a literal.
inline auto id_arg(std::string_view key) {
  return [key](const Args& args) { return args.i64(key); };
}
inline auto id_list_arg(std::string_view key) {
  return [key](const Args& args) { return args.i64_list(key); };
}

// A command that reads one list from the journal: its argument read by `arg` first, then the
// journal taken, then `read` over it, each record written by its area's to_json.
template <typename Arg, typename Read>
CommandFn journal_list(Arg arg, Read read) {
  return [arg, read](CommandContext& ctx, const Args& args) -> ojson {
    const auto in = arg(args);
    auto journal = ctx.state.current_db();
    return to_json_list(read(*journal.db, in));
  };
}
// The same for a list read that takes no argument.
template <typename Read>
CommandFn journal_list(Read read) {
  return [read](CommandContext& ctx, const Args&) -> ojson {
    auto journal = ctx.state.current_db();
    return to_json_list(read(*journal.db));
  };
}

}  // namespace trevla
