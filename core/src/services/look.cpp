#include "services/look.h"

#include <atomic>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "db/location.h"
#include "fs_util.h"
#include "services/app_settings.h"

namespace trevla {

namespace {

struct StartupTag {
  std::optional<std::string> tag;
};
// Written once by start-up; never freed, so a reader can never see it go away.
std::atomic<const StartupTag*> g_startup_tag{nullptr};

}  // namespace

Look default_look() { return Look{"en", "dark"}; }

std::optional<Look> parse_look(std::string_view text) {
  using nlohmann::json;
  int depth = 0;
  std::set<std::string> seen;
  bool repeated = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) ++depth;
    if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end) --depth;
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  json j = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (repeated || !j.is_object()) return std::nullopt;
  auto lang = j.find("language");
  auto theme = j.find("theme");
  if (lang == j.end() || theme == j.end() || !lang->is_string() || !theme->is_string()) return std::nullopt;
  return Look{lang->get<std::string>(), theme->get<std::string>()};
}

std::string look_json(const Look& look) {
  nlohmann::ordered_json j;
  j["language"] = look.language;
  j["theme"] = look.theme;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Look> read_look_file(const std::filesystem::path& file) {
  auto text = try_read_whole_file(file);
  if (!text) return std::nullopt;
  return parse_look(*text);
}

void write_look_file(const std::filesystem::path& file, const Look& look) {
  ensure_private_dir(file.parent_path());
  // Atomic, so a reader (start-up of a second window, a crash) never sees half a file.
  write_file_atomic(file, look_json(look));
}

std::optional<std::string> webview_lang_tag(std::string_view language) {
  if (language == "mk") return "mk";
  if (language == "hr" || language == "bs") return "hr";
  if (language == "sr" || language == "sr-Latn") return "sr";
  if (language == "bg") return "bg";
  return std::nullopt;
}

std::optional<std::string> lang_tag_from_look_file(const std::filesystem::path& file) {
  auto look = read_look_file(file);
  if (!look) return std::nullopt;
  return webview_lang_tag(look->language);
}

void set_startup_lang_tag(std::optional<std::string> tag) {
  auto* fresh = new StartupTag{std::move(tag)};
  const StartupTag* expected = nullptr;
  if (!g_startup_tag.compare_exchange_strong(expected, fresh)) delete fresh;  // already set: keep the first
}

std::optional<std::string> startup_lang_tag() {
  const StartupTag* t = g_startup_tag.load();
  return t ? t->tag : std::nullopt;
}

bool lang_tags_differ(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a != b; }

bool dates_need_restart(std::string_view language) {
  return lang_tags_differ(webview_lang_tag(language), startup_lang_tag());
}

std::optional<Look> read_look() {
  try {
    return read_look_file(look_path());
  } catch (const ApiError&) {
    return std::nullopt;  // no application-data folder
  }
}

void save_look_from_settings(Db& db) {
  try {
    AppSettings s = load_settings(db);
    write_look_file(look_path(), Look{s.language, s.theme});
  } catch (const ApiError&) {
    // The journal stays open and its settings as they are.
  }
}

void sync_look(Db& db) {
  auto look = read_look();
  if (!look) {
    save_look_from_settings(db);
    return;
  }
  // Each step on its own: a failed language still lets the theme through.
  try {
    store_setting(db, "language", look->language);
  } catch (const ApiError&) {
  }
  try {
    store_setting(db, "theme", look->theme);
  } catch (const ApiError&) {
  }
}

void record_startup_lang_tag() {
  std::optional<std::string> tag;
  try {
    tag = lang_tag_from_look_file(look_path());
  } catch (const ApiError&) {
    // No application-data folder: no tag.
  }
  set_startup_lang_tag(std::move(tag));
}

#ifdef TREVLA_TEST_SEAMS
void reset_startup_lang_tag_for_test() {
  // Never freed (a reader on another thread may still hold the old pointer), but kept where the
  // leak checker of the sanitized tests can still see it.
  static auto* retired = new std::vector<const StartupTag*>();
  if (const StartupTag* old = g_startup_tag.exchange(nullptr)) retired->push_back(old);
}
#endif

}  // namespace trevla
