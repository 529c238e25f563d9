// The desktop shell's pieces that can be checked without a web view: which page file a request
// gets, the single-instance fallback, GTK-thread calls and dialogs from the command thread, and
// external links. The window itself is covered end to end (tests/e2e).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <variant>

#include "api_error.h"
#include "command_channel.h"
#include "dispatcher.h"
#include "gtk_platform.h"
#include "main_thread.h"
#include "page_files.h"
#include "single_instance.h"
#include "support/recording_platform.h"

namespace fs = std::filesystem;
using namespace trevla;
using namespace trevla::shell;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "trevla-shell-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns the GTK main loop on this thread until `done` holds or `limit` passes.
bool loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Page files

TEST(PageFiles, RequestPathsResolveByTheServingRules) {
  const PageFile table[] = {
      {"/index.html", "", 0},
      {"/assets/index-abc.js", "", 0},
      {"/assets/index-abc.css", "", 0},
      {"/about.html", "", 0},
      {"/docs/index.html", "", 0},
  };
  struct Case {
    std::string_view request;
    std::string_view served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js/", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/trades/42", "/index.html"},
      {"/assets/INDEX-abc.js", "/index.html"},
      {"/assets/../about.html", "/index.html"},
      {"/assets/index-abc.js.map", "/index.html"},
  };
  for (const Case& c : cases) {
    const PageFile* f = resolve_page_file(table, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->path, c.served) << "request " << c.request;
  }
  const PageFile no_index[] = {{"/a.js", "", 0}};
  EXPECT_EQ(resolve_page_file(no_index, "/b"), nullptr);
}

TEST(PageFiles, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-x.js.map"), "application/json");
  EXPECT_EQ(content_type_for("/assets/flag.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets/blob"), "application/octet-stream");
}

TEST(PageFiles, EmbeddedFilesDecompressWholeAndDamageIsDetected) {
  auto files = page_files();
  ASSERT_FALSE(files.empty());
  const PageFile* index = resolve_page_file(files, "/");
  ASSERT_NE(index, nullptr);
  for (const PageFile& f : files) {
    auto body = decompress_page_file(f);
    ASSERT_TRUE(body.has_value()) << f.path;
    EXPECT_EQ(body->size(), f.size) << f.path;
    EXPECT_LT(f.brotli.size(), f.size + 16) << f.path;
  }
  std::string html = *decompress_page_file(*index);
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  // Every file the HTML names is in the table.
  for (size_t pos = 0; (pos = html.find("/assets/", pos)) != std::string::npos; ++pos) {
    std::string name = html.substr(pos, html.find('"', pos) - pos);
    EXPECT_EQ(resolve_page_file(files, name)->path, name);
  }

  // A cut stream, or one that does not decode to the recorded size, is refused.
  EXPECT_FALSE(decompress_page_file(PageFile{index->path, index->brotli.substr(0, index->brotli.size() / 2),
                                             index->size})
                   .has_value());
  EXPECT_FALSE(decompress_page_file(PageFile{index->path, index->brotli, index->size + 1}).has_value());
}

// ---------------------------------------------------------------------------------------------
// Single instance without a session bus

TEST(InstanceGuard, LaterStartAsksThePrimaryToPresentItsWindow) {
  TempDir tmp;
  const std::string folder = (tmp.path / "runtime" / "com.trevla.desktop").string();
  auto first = InstanceGuard::claim(folder);
  ASSERT_EQ(first.claim, InstanceGuard::Claim::primary) << first.detail;
  ASSERT_GE(first.guard->listen_fd(), 0);
  EXPECT_EQ(read_file(fs::path(folder) / InstanceGuard::kLockName), std::to_string(getpid()) + "\n");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  std::atomic<int> asked{0};
  std::atomic<bool> stop{false};
  std::thread primary([&] {
    while (!stop) {
      if (first.guard->serve_one()) ++asked;
      std::this_thread::sleep_for(5ms);
    }
  });
  auto second = InstanceGuard::claim(folder);
  auto third = InstanceGuard::claim(folder);
  stop = true;
  primary.join();
  EXPECT_EQ(second.claim, InstanceGuard::Claim::handed_over);
  EXPECT_EQ(third.claim, InstanceGuard::Claim::handed_over);
  EXPECT_EQ(asked.load(), 2);

  // Once the primary lets go, the next start becomes the primary.
  first.guard->release();
  EXPECT_FALSE(fs::exists(fs::path(folder) / InstanceGuard::kSocketName));
  auto next = InstanceGuard::claim(folder);
  EXPECT_EQ(next.claim, InstanceGuard::Claim::primary) << next.detail;
}

TEST(InstanceGuard, StaleSocketIsReplacedAndASilentHolderStillEndsTheStart) {
  TempDir tmp;
  const std::string folder = (tmp.path / "com.trevla.desktop").string();
  fs::create_directories(folder);
  // A socket file left by an instance that ended without cleaning up.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = folder + "/" + InstanceGuard::kSocketName;
    std::strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  {
    auto r = InstanceGuard::claim(folder);
    ASSERT_EQ(r.claim, InstanceGuard::Claim::primary) << r.detail;
    EXPECT_GE(r.guard->listen_fd(), 0);
  }

  // A holder of the lock that never answers: the later start gives up after its wait and ends.
  int held = open((folder + "/" + InstanceGuard::kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  auto started = std::chrono::steady_clock::now();
  auto r = InstanceGuard::claim(folder, 300);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.claim, InstanceGuard::Claim::handed_over);
  EXPECT_LT(took, 3s);
  close(held);
}

TEST(InstanceGuard, FolderMustBePrivateAndOurs) {
  TempDir tmp;
  // An existing folder open to others is closed.
  const fs::path open_folder = tmp.path / "open";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  {
    auto r = InstanceGuard::claim(open_folder.string());
    EXPECT_EQ(r.claim, InstanceGuard::Claim::primary) << r.detail;
    EXPECT_EQ(fs::status(open_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // A link or a file in its place is not used.
  fs::create_directory_symlink(open_folder, tmp.path / "link");
  EXPECT_EQ(InstanceGuard::claim((tmp.path / "link").string()).claim, InstanceGuard::Claim::unavailable);
  std::ofstream(tmp.path / "file") << "x";
  EXPECT_EQ(InstanceGuard::claim((tmp.path / "file").string()).claim, InstanceGuard::Claim::unavailable);
  // A path too long for a socket address.
  EXPECT_EQ(InstanceGuard::claim((tmp.path / std::string(120, 'd')).string()).claim,
            InstanceGuard::Claim::unavailable);
}

// ---------------------------------------------------------------------------------------------
// The command channel's reading of the page's request

TEST(CommandChannelRead, PageRequestsAreReadLikeTrevlaCmdsDeepOnesRefusedByTheDispatcher) {
  JSCContext* ctx = jsc_context_new();
  // The request as the page's engine holds it: `levels` arrays around null as `importance`.
  auto request = [&](int levels) {
    const std::string src = "(function(){let o=null; for(let i=0;i<" + std::to_string(levels) +
                            ";i++) o=[o]; return {cmd:'save_note', args:{body:'x', importance:o}};})()";
    return jsc_context_evaluate(ctx, src.c_str(), -1);
  };
  AppState state;
  trevla::testing::RecordingPlatform platform;
  Dispatcher dispatcher(state, platform);
  const std::string too_deep =
      R"({"err":"invalid args `importance` for command `save_note`: nested deeper than 256 levels"})";
  struct Case {
    int levels;
    std::string answer;
  };
  const Case cases[] = {
      // At the limit the value is read whole and reaches the enumeration's reader.
      {256, R"({"err":"invalid args `importance` for command `save_note`: invalid type: sequence, expected a name of Importance"})"},
      {257, too_deep},
      // As deep as the page's engine still writes as JSON (it refuses beyond 40,000 levels).
      {39000, too_deep},
  };
  for (const auto& c : cases) {
    JSCValue* value = request(c.levels);
    auto read = CommandChannel::read_request(value);
    g_object_unref(value);
    ASSERT_TRUE(std::holds_alternative<CommandRequest>(read)) << c.levels << ": " << std::get<std::string>(read);
    auto& r = std::get<CommandRequest>(read);
    EXPECT_EQ(r.name, "save_note");
    EXPECT_EQ(r.too_deep, c.answer == too_deep ? std::optional<std::string>("importance") : std::nullopt);
    // Nothing beyond the limit was built: `importance` holds at most 256 pairs of brackets.
    EXPECT_LE(r.args.dump().size(), 2u * kMaxArgumentDepth + 40) << c.levels;
    EXPECT_EQ(dispatcher.call(std::move(r)).dump(), c.answer) << c.levels;
  }

  // Requests that never reach the dispatcher.
  const std::pair<const char*, std::string> refused[] = {
      {"[1]", "invalid command request: expected an object {cmd, args}"},
      {"({cmd: 3})", "invalid command request: `cmd` must be text"},
      {"({cmd: 'app_version', args: 10n})", "invalid command request: not representable as JSON"},
  };
  for (const auto& [src, text] : refused) {
    JSCValue* value = jsc_context_evaluate(ctx, src, -1);
    auto read = CommandChannel::read_request(value);
    g_object_unref(value);
    jsc_context_clear_exception(ctx);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << src;
    EXPECT_EQ(std::get<std::string>(read), text) << src;
  }
  g_object_unref(ctx);
}

// ---------------------------------------------------------------------------------------------
// The platform, called from a command thread while the GTK loop turns here

class ShellPlatform : public ::testing::Test {
 protected:
  void SetUp() override { clear_dialog_seam(); }
  void TearDown() override {
    main.shut_down();
    platform.close_dialogs();
    if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
    clear_dialog_seam();
  }
  static void clear_dialog_seam() {
#ifdef TREVLA_TEST_SEAMS
    unsetenv(kTestDialogAnswerVariable);
#endif
  }

  // Runs `work` on a thread of its own (as the dispatcher's command thread would) while this
  // thread turns the GTK loop; `while_waiting` runs on the GTK thread each turn.
  void on_command_thread(std::function<void()> work, std::function<void()> while_waiting = {}) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    bool finished = loop_until([&] {
      if (while_waiting) while_waiting();
      return done.load();
    });
    if (!finished) {
      main.shut_down();  // release the worker so the test can fail instead of hanging
      t.join();
      FAIL() << "the command thread did not finish";
    }
    t.join();
  }

  MainThread main;
  int quits = 0;
  GtkShellPlatform platform{main, [this] { ++quits; }};
  GtkWindow* window = nullptr;
};

TEST_F(ShellPlatform, AlwaysOnTopNeedsTheWindowAndNeverBlocksAfterShutDown) {
  std::optional<std::string> error;
  auto set_on_top = [&] {
    try {
      platform.set_always_on_top(true);
      error.reset();
    } catch (const ApiError& e) {
      error = e.message();
    }
  };
  on_command_thread(set_on_top);
  EXPECT_EQ(error, "validation error: the window is closed");

  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  platform.set_window(window);
  on_command_thread(set_on_top);
  EXPECT_EQ(error, std::nullopt);

  main.shut_down();
  on_command_thread(set_on_top);
  EXPECT_EQ(error, "validation error: the window is closing");
}

TEST_F(ShellPlatform, OpenDialogAnswersTheChosenFile) {
  TempDir tmp;
  std::ofstream(tmp.path / "trades.csv") << "a,b\n";
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  platform.set_window(window);

  std::optional<std::string> picked;
  std::string seen_title;
  std::vector<std::string> seen_filters;
  const std::string wanted = (tmp.path / "trades.csv").string();
  on_command_thread(
      [&] {
        picked = platform.pick_open_file("Choose an export", {{"Exchange exports", {"*.csv", "*.xlsx"}}});
      },
      [&] {
        // The chooser shows as a file-chooser dialog: pick the file and accept, as a user would
        // (until its folder has loaded, an accept without a file is ignored, so keep trying).
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l != nullptr; l = l->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
          if (seen_title.empty()) {
            seen_title = gtk_window_get_title(GTK_WINDOW(l->data));
            GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(l->data));
            for (GSList* f = filters; f != nullptr; f = f->next) {
              seen_filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
            }
            g_slist_free(filters);
          }
          gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(l->data), wanted.c_str());
          gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
          break;
        }
        g_list_free(tops);
      });
  EXPECT_EQ(seen_title, "Choose an export");
  EXPECT_EQ(seen_filters, std::vector<std::string>{"Exchange exports"});
  EXPECT_EQ(picked, wanted);
}

TEST_F(ShellPlatform, DialogStillOpenAtShutDownReleasesItsCommand) {
  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  platform.set_window(window);
  std::optional<std::string> picked = "untouched";
  bool shown = false;
  on_command_thread([&] { picked = platform.pick_folder("Backup folder"); },
                    [&] {
                      GList* tops = gtk_window_list_toplevels();
                      for (GList* l = tops; l != nullptr; l = l->next) {
                        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                          shown = true;
                        }
                      }
                      g_list_free(tops);
                      // The window closes while the dialog is up.
                      if (shown) {
                        platform.close_dialogs();
                        main.shut_down();
                      }
                    });
  EXPECT_TRUE(shown);
  EXPECT_EQ(picked, std::nullopt);
}

#ifdef TREVLA_TEST_SEAMS
TEST_F(ShellPlatform, DialogSeamAnswersWithoutShowingADialog) {
  TempDir tmp;
  const fs::path answer = tmp.path / "answer";
  setenv(kTestDialogAnswerVariable, answer.c_str(), 1);
  // No file: dismissed. A path in the file: that path, for every kind of dialog.
  EXPECT_EQ(platform.pick_folder("x"), std::nullopt);
  std::ofstream(answer) << "/tmp/chosen folder/backup.csv\n";
  EXPECT_EQ(platform.pick_save_file("x", "disposals.csv", {}), "/tmp/chosen folder/backup.csv");
  EXPECT_EQ(platform.pick_open_file("x", {}), "/tmp/chosen folder/backup.csv");
}
#endif

TEST_F(ShellPlatform, ExternalAddressReachesTheOpenerAsOneArgument) {
  TempDir tmp;
  const fs::path bin = tmp.path / "bin";
  fs::create_directories(bin);
  const fs::path record = tmp.path / "args";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\n"
      << "/bin/mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.c_str(), 1);

  const std::string url = "https://example.test/a b?q='x'&r=\"y\";$(touch " + (tmp.path / "pwned").string() + ")";
  platform.open_external(url);
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(record), url + "\n");
  EXPECT_FALSE(fs::exists(tmp.path / "pwned"));

  // No opener at all: an io failure, not a crash or a silent success.
  fs::remove(bin / "xdg-open");
  try {
    platform.open_external("https://example.test/");
    ADD_FAILURE() << "expected an io failure";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::io);
  }
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(ShellPlatform, RelaunchEndsTheLoopOnlyAfterTheAnswerWentOut) {
  platform.relaunch();
  EXPECT_TRUE(platform.relaunch_requested());
  loop_until([] { return false; }, 50ms);
  EXPECT_EQ(quits, 0);
  platform.after_reply();
  platform.after_reply();
  EXPECT_TRUE(loop_until([&] { return quits > 0; }, 2s));
  loop_until([] { return false; }, 50ms);
  EXPECT_EQ(quits, 1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_test needs a display (run it under xvfb-run)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
