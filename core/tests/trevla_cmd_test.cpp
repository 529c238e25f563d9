// Drives the real trevla-cmd program through its standard input and output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exact for the comparisons. A file that can't be opened gives an
// empty string rather than an exception, so a missing output shows up as a failed comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A blank line in the middle is kept as an empty entry, while the newline that ends the text adds
// none: "a\n\nb\n" gives three entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A fresh folder holding the program's APPDATA and HOME, and a PATH folder whose xdg-open only
// writes down the arguments it was given.
struct TrevlaCmd : ::testing::Test {
  fs::path root;
  fs::path open_log;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "trevla-cmd-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the string's own buffer, so root can only be
    // taken from tmpl afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    for (const char* d : {"appdata", "home", "bin", "work"}) fs::create_directories(root / d);
    // Only the path is set here. The file appears once the fake opener has run, so its existence
    // is itself the sign of a call.
    open_log = root / "opened.txt";
    const auto opener = root / "bin" / "xdg-open";
    // The script logs the argument count, then one argument per line. It writes to a .part file
    // and renames it, so a test polling for the log can't read it half written.
    std::ofstream(opener) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$#\" \"$@\" > \"$FAKE_OPEN_LOG.part\" && mv \"$FAKE_OPEN_LOG.part\" \"$FAKE_OPEN_LOG\"\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the program with `input` on its standard input and returns its standard output.
  std::string run(const std::string& input) {
    // The temporary stream closes at the end of this statement, so the input is complete before
    // the shell redirects it.
    std::ofstream(root / "in.txt", std::ios::binary) << input;
    // env -i drops the caller's environment, leaving just the variables named here. The fake's
    // folder comes first in PATH so that it wins over a real xdg-open, and starting in work means
    // stray relative files land where a test can look for them.
    const std::string cmd = "cd '" + (root / "work").string() + "' && env -i" +
                            " APPDATA='" + (root / "appdata").string() + "'" +
                            " HOME='" + (root / "home").string() + "'" +
                            " FAKE_OPEN_LOG='" + open_log.string() + "'" +
                            " PATH='" + (root / "bin").string() + ":/usr/bin:/bin'" +
                            " '" TREVLA_CMD_PATH "' < '" + (root / "in.txt").string() + "' > '" +
                            (root / "out.txt").string() + "'";
    // EXPECT is used because ASSERT can't return from a function that yields a string. A nonzero
    // status fails the test, but the output is still handed back.
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0);
    return read_file(root / "out.txt");
  }

  std::string wait_for_open_log() {
    // The log may appear after the program has answered, so this polls for up to 500 x 10 ms, or 5
    // seconds. On timeout the read gives an empty string.
    for (int i = 0; i < 500 && !fs::exists(open_log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(open_log);
  }
};

TEST_F(TrevlaCmd, AnswersOneLinePerRequestInOrder) {
  const std::string input =
      "{\"cmd\":\"app_version\",\"args\":{}}\n"
      "{\"cmd\":\"Lock\",\"args\":{}}\n"
      "\n"
      "{\"cmd\":\"open_external\",\"args\":{}}\n"
      "{\"cmd\":\"open_external\",\"args\":{\"url\":\"http://example.com\"}}\n"
      "not json at all\n"
      "[\"app_version\"]\n"
      "{\"cmd\":\"set_always_on_top\",\"args\":{\"enabled\":true}}\n"
      "{\"cmd\":\"app_version\"}\n"
      "{\"cmd\":\"relaunch\",\"args\":{}}\n";
  const auto out = lines_of(run(input));
  // Ten lines go in and nine answers come out, because the blank one gets no reply. Answers after
  // it are therefore one index lower than their request. This is an ASSERT because the checks
  // below index into the list.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0], R"({"ok":"1.0.6"})");
  EXPECT_EQ(out[1], R"({"err":"Command Lock not found"})");
  EXPECT_EQ(out[2],
            R"({"err":"invalid args `url` for command `open_external`: command open_external missing required key url"})");
  EXPECT_EQ(out[3],
            R"({"err":{"args":[],"kind":"validation","message":"validation error: only web and mail addresses open"}})");
  // rfind with position 0 tests for a prefix. The rest of the message is the parser's own wording,
  // so it is just printed on failure.
  EXPECT_EQ(out[4].rfind(R"({"err":"malformed request: )", 0), 0u) << out[4];
  EXPECT_EQ(out[5], R"({"err":"malformed request: expected {\"cmd\": \"<name>\", \"args\": {...}}"})");
  EXPECT_EQ(out[6], R"({"err":{"args":[],"kind":"validation","message":"validation error: there is no window"}})");
  // This request had no args key at all, and it is answered like one with an empty object.
  EXPECT_EQ(out[7], R"({"ok":"1.0.6"})");
  EXPECT_EQ(out[8], R"({"ok":null})");
  EXPECT_FALSE(fs::exists(open_log));  // nothing was opened by the refused addresses
}

TEST_F(TrevlaCmd, ArgumentsNestedTooDeepAreRefusedAndTheProgramGoesOn) {
  // Builds null wrapped in the given number of layers: two levels of "[" and "]" give [[null]].
  auto nested = [](size_t levels, const char* open, const char* close) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    text += "null";
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // Both arrays and objects are tried, far beyond the 256 levels allowed. The cut text is 200,004
  // characters long before substr; keeping 150,000 leaves every opening bracket, the null and
  // 49,996 closing ones, so it ends with brackets still open.
  const std::string input =
      "{\"cmd\":\"save_note\",\"args\":{\"importance\":" + nested(100000, "[", "]") + "}}\n" +
      "{\"cmd\":\"app_version\",\"args\":{}}\n" +
      "{\"cmd\":\"unlock\",\"args\":{\"password\":" + nested(100000, "{\"a\":", "}") + "}}\n" +
      // cut off in the middle: a parse error, not a crash
      "{\"cmd\":\"app_version\",\"args\":{\"x\":" + nested(100000, "[", "]").substr(0, 150000) + "\n" +
      "{\"cmd\":\"app_version\",\"args\":{}}\n";
  const auto out = lines_of(run(input));  // run() also checks the exit status
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], R"({"err":"invalid args `importance` for command `save_note`: nested deeper than 256 levels"})");
  EXPECT_EQ(out[1], R"({"ok":"1.0.6"})");
  EXPECT_EQ(out[2], R"({"err":"invalid args `password` for command `unlock`: nested deeper than 256 levels"})");
  EXPECT_EQ(out[3].rfind(R"({"err":"malformed request: [json.exception.parse_error.)", 0), 0u) << out[3];
  EXPECT_EQ(out[4], R"({"ok":"1.0.6"})");
  // Refused while reading the arguments: no journal was touched.
  EXPECT_TRUE(fs::is_empty(root / "appdata")) << "appdata written";
}

TEST_F(TrevlaCmd, OpenExternalHandsTheAddressOverAsOneArgumentWithoutAShell) {
  // The blank, semicolon, $() and quotes would each be split or run by a shell. The request
  // reaches the program through in.txt, so they don't disturb the command line built by run()
  // either.
  const std::string url = "https://example.com/a b;touch pwned $(touch pwned2) 'q'";
  const auto out = run("{\"cmd\":\"open_external\",\"args\":{\"url\":\"https://example.com/a b;touch pwned $(touch "
                       "pwned2) 'q'\"}}\n");
  EXPECT_EQ(out, "{\"ok\":null}\n");
  // The leading 1 is the argument count, which shows that the blank did not split the address.
  EXPECT_EQ(wait_for_open_log(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(root / "work" / "pwned"));
  EXPECT_FALSE(fs::exists(root / "work" / "pwned2"));
}

TEST_F(TrevlaCmd, OpenExternalFailsAsIoWhenNoOpenerCanStart) {
  fs::remove(root / "bin" / "xdg-open");
  // With the fake gone the real one may exist in /usr/bin; hide it by an empty PATH folder only.
  const std::string cmd = "cd '" + (root / "work").string() + "' && echo '{\"cmd\":\"open_external\",\"args\":{\"url\":" +
                          "\"mailto:\"}}' | env -i APPDATA='" + (root / "appdata").string() + "' HOME='" +
                          (root / "home").string() + "' PATH='" + (root / "bin").string() + "' '" TREVLA_CMD_PATH "' > '" +
                          (root / "out.txt").string() + "'";
  // A pipeline's status is that of its last command, so 0 here means the program itself exited
  // normally although its request failed.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(root / "out.txt"),
            "{\"err\":{\"args\":[],\"kind\":\"io\",\"message\":\"io error: No such file or directory (os error 2)\"}}\n");
}

}  // namespace
