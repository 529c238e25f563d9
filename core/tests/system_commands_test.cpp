/*
 * Sends the system commands through the real dispatcher to a recording platform and compares the
 * exact JSON replies, then checks what reached the platform. Comparing both sides shows that a
 * refused or badly typed request stops before the shell. The last tests call HeadlessPlatform
 * directly, where failures arrive as ApiError exceptions instead of replies.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "api_error.h"
#include "db/connection.h"
#include "dispatcher.h"
#include "platform/headless_platform.h"
#include "support/recording_platform.h"

using namespace trevla;
using trevla::testing::RecordingPlatform;

namespace {

struct SystemCommands : ::testing::Test {
  AppState state;
  RecordingPlatform platform;
  // Built from the two members above, so it must be declared after them: they are then constructed
  // first and destroyed last.
  Dispatcher dispatcher{state, platform};

  std::string run(std::string_view name, const json& payload) { return dispatcher.call(name, payload).dump(); }
};

const char* const kRefused =
    R"({"err":{"args":[],"kind":"validation","message":"validation error: only web and mail addresses open"}})";

TEST_F(SystemCommands, OpenExternalPassesOnlyWebAndMailAddressesUnchanged) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/path?q=1#top", true},
      {"https://", true},
      {"mailto:", true},
      {"mailto:someone@example.com?subject=Hi there", true},
      {"https://example.com/a b;$(touch x)", true},  // handed on as it is, never to a shell
      {"mailto", false},
      {"https:/example.com", false},
      {"https:example.com", false},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"Mailto:someone@example.com", false},
      {" https://example.com", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const auto reply = run("open_external", json{{"url", c.url}});
    if (c.opens) {
      EXPECT_EQ(reply, R"({"ok":null})") << c.url;
      expected.push_back(c.url);
    } else {
      EXPECT_EQ(reply, kRefused) << c.url;
    }
  }
  // Compared once after the loop, so a refused address that still reached the platform would show
  // up as an extra entry.
  EXPECT_EQ(platform.opened(), expected);
}

TEST_F(SystemCommands, OpenExternalReportsAnOpenerThatCannotStart) {
  platform.fail_open_external(ENOENT);
  EXPECT_EQ(run("open_external", json{{"url", "https://example.com"}}),
            R"j({"err":{"args":[],"kind":"io","message":"io error: No such file or directory (os error 2)"}})j");
  // The opener is still set to fail, yet the reply names the missing key: arguments are decoded
  // before the platform is called. Such an error is plain text, not an object with a kind.
  EXPECT_EQ(run("open_external", json::object()),
            R"({"err":"invalid args `url` for command `open_external`: command open_external missing required key url"})");
  EXPECT_TRUE(platform.opened().empty());
}

TEST_F(SystemCommands, VersionRelaunchAndOnTopWorkLockedOrOpen) {
  for (bool open : {false, true}) {
    // The first pass runs with no journal open, the second with one. The version needs no
    // database, so a Db made from a null pointer will do.
    if (open) state.open(OpenJournal{std::nullopt, std::make_shared<Db>(nullptr)});
    EXPECT_EQ(run("app_version", json::object()), R"({"ok":"1.0.6"})");
  }
  EXPECT_EQ(run("relaunch", json::object()), R"({"ok":null})");
  EXPECT_EQ(platform.relaunches(), 1);

  EXPECT_EQ(run("set_always_on_top", json{{"enabled", true}}), R"({"ok":null})");
  EXPECT_EQ(run("set_always_on_top", json{{"enabled", true}}), R"({"ok":null})");
  EXPECT_EQ(run("set_always_on_top", json{{"enabled", false}}), R"({"ok":null})");
  EXPECT_EQ(run("set_always_on_top", json{{"enabled", 1}}),
            R"({"err":"invalid args `enabled` for command `set_always_on_top`: invalid type: integer `1`, expected a boolean"})");
  // The repeated true is passed on both times, and the integer 1 is absent because decoding
  // refused it.
  EXPECT_EQ(platform.on_top_calls(), (std::vector<bool>{true, true, false}));

  platform.refuse_on_top("the window manager said no");
  EXPECT_EQ(run("set_always_on_top", json{{"enabled", true}}),
            R"({"err":{"args":[],"kind":"validation","message":"validation error: the window manager said no"}})");
}

// ---------------------------------------------------------------- the headless platform

std::string api_message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ApiError& e) {
    return e.message();
  }
  // A call that should have thrown shows up as a mismatch with this text.
  return "no error";
}

TEST(HeadlessPlatformTest, HasNoWindowAndDismissesDialogs) {
  HeadlessPlatform p;
  EXPECT_EQ(api_message([&] { p.set_always_on_top(true); }), "validation error: there is no window");
  EXPECT_EQ(p.pick_folder("Choose"), std::nullopt);
  EXPECT_EQ(p.pick_open_file("Open", {{"CSV", {"*.csv"}}}), std::nullopt);
  p.relaunch();
  EXPECT_EQ(p.relaunch_requests(), 1);
#ifdef TREVLA_TEST_SEAMS
  // The seam answers exactly one dialog.
  p.set_next_dialog_answer("/tmp/chosen.csv");
  // The first call uses up the answer, so the second one is dismissed again.
  EXPECT_EQ(p.pick_save_file("Save", "out.csv", {}), "/tmp/chosen.csv");
  EXPECT_EQ(p.pick_save_file("Save", "out.csv", {}), std::nullopt);
#endif
}

TEST(HeadlessPlatformTest, OpenExternalFailsAsIoWhenTheOpenerIsMissing) {
  char dir_template[] = "/tmp/trevla-nopath-XXXXXX";
  // The new folder is empty, so with PATH pointing at it the search for an opener finds nothing.
  // mkdtemp fills in the name in place, hence the array.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", dir_template, 1);
  HeadlessPlatform p;
  const auto message = api_message([&] { p.open_external("https://example.com"); });
  // PATH is put back before the check, so the rest of the process has it again even if the message
  // differs.
  setenv("PATH", saved.c_str(), 1);
  rmdir(dir_template);
  EXPECT_EQ(message, "io error: No such file or directory (os error 2)");
}

}  // namespace
