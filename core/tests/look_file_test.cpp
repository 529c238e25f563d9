/*
 * Exercises the small JSON file that holds the interface language and theme, from parsing its text
 * to choosing a language tag from it. A missing or malformed file reads as no value, while a
 * failed write throws an ApiError. The tag fixed at startup is state shared by the whole process
 * and can be set only once. Tests that touch it therefore reset it before setting it and again at
 * the end.
 */
#include "services/look.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs_util.h"
#include "support/expect_api_error.h"
#include "support/scratch_dir.h"

using namespace trevla;
using trevla::test::ScratchDir;

TEST(LookFile, Parsing) {
  struct Case {
    std::string text;
    std::optional<Look> look;
  };
  // Both members must be there as strings, though a string may be empty. Extra members are
  // ignored, but a key repeated at the top level refuses the text even when it is an extra one; a
  // repeat nested inside an extra member does not.
  const std::vector<Case> cases = {
      {R"({"language":"mk","theme":"light"})", Look{"mk", "light"}},
      {" \n{\"theme\":\"\",\"language\":\"sr-Latn\",\"extra\":[1,{\"a\":1,\"a\":2}]}\n ", Look{"sr-Latn", ""}},
      {R"({"language":"mk"})", std::nullopt},
      {R"({"language":"mk","theme":1})", std::nullopt},
      {R"({"language":null,"theme":"dark"})", std::nullopt},
      {R"({"language":"mk","theme":"dark"}{"language":"mk","theme":"dark"})", std::nullopt},
      {R"({"language":"mk","language":"hr","theme":"dark"})", std::nullopt},
      {R"({"language":"mk","theme":"dark","x":1,"x":2})", std::nullopt},
      {R"(["mk","dark"])", std::nullopt},
      {"{\"language\":\"m\xff\",\"theme\":\"dark\"}", std::nullopt},  // not UTF-8
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_look(c.text), c.look) << c.text;
}

TEST(LookFile, WriteReadAndRewrite) {
  ScratchDir dir;
  // The parent folder does not exist yet, so the write has to create it, and the modes below cover
  // both folder and file.
  const auto file = dir / "com.trevla.desktop" / "trevla.look";
  EXPECT_EQ(read_look_file(file), std::nullopt);

  write_look_file(file, Look{"hr", "light"});
  EXPECT_EQ(read_whole_file(file), R"({"language":"hr","theme":"light"})");
  EXPECT_EQ(read_look_file(file), (Look{"hr", "light"}));
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An extra member is read past and dropped by the next write; quotes are escaped.
  write_file_atomic(file, R"({"language":"en","theme":"dark","zoom":2})");
  EXPECT_EQ(read_look_file(file), (Look{"en", "dark"}));
  write_look_file(file, Look{"a\"b", "dark"});
  EXPECT_EQ(read_whole_file(file), R"({"language":"a\"b","theme":"dark"})");
  // A finished write must not leave its temporary file beside the real one.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // A folder where the file should be: an io error, not a crash.
  ScratchDir other;
  std::filesystem::create_directories(other / "trevla.look");
  EXPECT_STREQ(trevla::test::api_error_of([&] { write_look_file(other / "trevla.look", default_look()); }).kind_name(),
               "io");
}

TEST(LookFile, WebViewTags) {
  // Matching is exact, with no trimming and no change of case. Several languages may share a tag,
  // as bs and hr do, and en has none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"mk", "mk"}, {"hr", "hr"},          {"bs", "hr"},           {"sr", "sr"},  {"sr-Latn", "sr"},
      {"bg", "bg"}, {"en", std::nullopt},  {"", std::nullopt},     {"MK", std::nullopt},
      {"sr-latn", std::nullopt},           {" hr", std::nullopt},
  };
  for (const auto& [lang, tag] : table) EXPECT_EQ(webview_lang_tag(lang), tag) << lang;

  ScratchDir dir;
  EXPECT_EQ(lang_tag_from_look_file(dir / "trevla.look"), std::nullopt);
  write_look_file(dir / "trevla.look", Look{"bs", "dark"});
  EXPECT_EQ(lang_tag_from_look_file(dir / "trevla.look"), "hr");
  // The language alone would give "hr", but without a theme the file is no valid look, so there is
  // no tag.
  write_file_atomic(dir / "trevla.look", R"({"language":"bs"})");
  EXPECT_EQ(lang_tag_from_look_file(dir / "trevla.look"), std::nullopt);
}

TEST(LookFile, DatesNeedRestartAgainstTheStartupTag) {
  struct Case {
    std::optional<std::string> startup;
    std::string language;
    bool restart;
  };
  // Tags are compared, not languages: starting with hr and switching to bs stays on "hr" and needs
  // no restart.
  const std::vector<Case> cases = {
      {"hr", "bs", false}, {std::nullopt, "en", false}, {std::nullopt, "mk", true},
      {"sr", "en", true},  {"sr", "sr-Latn", false},    {"mk", "hr", true},
  };
  for (const auto& c : cases) {
    // Without this reset, every case after the first would still see the first case's tag.
    reset_startup_lang_tag_for_test();
    set_startup_lang_tag(c.startup);
    EXPECT_EQ(dates_need_restart(c.language), c.restart) << c.language;
  }
  // The tag is set once: a later call changes nothing.
  reset_startup_lang_tag_for_test();
  set_startup_lang_tag(std::string("hr"));
  set_startup_lang_tag(std::nullopt);
  EXPECT_EQ(startup_lang_tag(), "hr");
  reset_startup_lang_tag_for_test();
}
