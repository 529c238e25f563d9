#include "services/strict_json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "helpers.h"

namespace trevla {

namespace {
struct DuplicateMember {
  std::string name;
};
struct TooDeep {};
}  // namespace

nlohmann::json parse_strict_json(std::string_view text) {
  // One set of member names per object being read, innermost last.
  std::vector<std::set<std::string>> open_objects;
  auto check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::array_start:
        // Refused before the level is built: the partial value never nests deeper than the limit,
        // so even its clean-up cannot run out of stack.
        if (depth >= static_cast<int>(kMaxAnswerDepth)) throw TooDeep{};
        break;
      case nlohmann::json::parse_event_t::object_start:
        if (depth >= static_cast<int>(kMaxAnswerDepth)) throw TooDeep{};
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateMember{parsed.get<std::string>()};
        break;
      default: break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true);
  } catch (const TooDeep&) {
    throw StrictJsonError(fmt::format("nested deeper than {} levels", kMaxAnswerDepth));
  } catch (const DuplicateMember& d) {
    throw StrictJsonError(fmt::format("duplicate member `{}`", shown_text(d.name)));
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 1: …" without its tag.
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    throw StrictJsonError(shown_parse_error(what));
  }
}

}  // namespace trevla
