#pragma once
// The look file `trevla.look`: language and theme, kept in the clear beside the journal so the
// locked screen and start-up know them before unlock. Also the web view's start-up language tag.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trevla {

inline constexpr const char* kLookFileName = "trevla.look";

struct Look {
  std::string language;
  std::string theme;
  bool operator==(const Look&) const = default;
};

// "en", "dark": what set_look starts from when there is no look file.
Look default_look();

// A look only when the text is one JSON object holding both members as text (other members
// ignored); anything else, a repeated member included, is no look.
std::optional<Look> parse_look(std::string_view text);
// {"language":"…","theme":"…"}: compact, no line break.
std::string look_json(const Look& look);

// Never fails: every problem reads as no look file.
std::optional<Look> read_look_file(const std::filesystem::path& file);
// Creates the folder when missing and replaces the file atomically. Throws ApiError::io.
void write_look_file(const std::filesystem::path& file, const Look& look);

// The web view's language tag for an interface language ("bs" -> "hr", "sr-Latn" -> "sr"…),
// exact and case-sensitive; nullopt for languages the web view is not told about.
std::optional<std::string> webview_lang_tag(std::string_view language);
// The tag start-up derives from a look file: nullopt when the file is missing or not a look.
std::optional<std::string> lang_tag_from_look_file(const std::filesystem::path& file);

// The process-wide tag the web view was started with. Set once, before the window exists;
// later calls change nothing. Reading takes no lock.
void set_startup_lang_tag(std::optional<std::string> tag);
std::optional<std::string> startup_lang_tag();
// Whether the date boxes would need a restart to follow `language`: its tag differs from the
// start-up tag (no tag counts as a value of its own).
bool dates_need_restart(std::string_view language);
bool lang_tags_differ(const std::optional<std::string>& a, const std::optional<std::string>& b);

// ---- the look file beside the journal, kept in step with the settings ----

class Db;

// The look file of the application-data folder; nullopt on any problem (no folder, no file,
// not a look).
std::optional<Look> read_look();
// Writes the journal's language and theme to the look file; failures are ignored.
void save_look_from_settings(Db& db);
// After an unlock or creation: the look file's language and theme become settings, or, with
// no look file, the file is written from the settings. Failures are ignored.
void sync_look(Db& db);
// The tag start-up records, from the look file of the application-data folder.
void record_startup_lang_tag();

#ifdef TREVLA_TEST_SEAMS
// Forgets the start-up tag so a test can set it again. Test builds only.
void reset_startup_lang_tag_for_test();
#endif

}  // namespace trevla
