// The window and system commands: version, external links, restart, always on top.
#include "commands/system.h"

#include <string_view>

#include "api_error.h"

namespace trevla {

namespace {

// Only web and mail addresses leave the program; the prefix is compared byte for byte, so
// "http://", "HTTPS://", "file:" and bare paths never reach the opener.
bool may_open(std::string_view url) { return url.starts_with("https://") || url.starts_with("mailto:"); }

}  // namespace

void register_system_commands(CommandRegistry& registry) {
  registry.add("app_version", [](CommandContext&, const Args&) -> ojson { return TREVLA_VERSION; });

  registry.add("open_external", [](CommandContext& ctx, const Args& args) -> ojson {
    const std::string& url = args.str("url");
    if (!may_open(url)) throw ApiError::validation("only web and mail addresses open");
    ctx.platform.open_external(url);
    return nullptr;
  });

  registry.add("relaunch", [](CommandContext& ctx, const Args&) -> ojson {
    ctx.platform.relaunch();
    return nullptr;
  });

  registry.add("set_always_on_top", [](CommandContext& ctx, const Args& args) -> ojson {
    ctx.platform.set_always_on_top(args.boolean("enabled"));
    return nullptr;
  });
}

}  // namespace trevla
