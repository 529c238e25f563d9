#include "shell.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "command_channel.h"
#include "db/location.h"
#include "dispatcher.h"
#include "gtk_platform.h"
#include "main_thread.h"
#include "page_scheme.h"
#include "services/http_client.h"
#include "services/look.h"
#include "services/restore.h"
#include "single_instance.h"

namespace trevla::shell {

namespace {

// Longest wait, at the end, for running commands to finish once online transfers are aborted.
constexpr auto kTeardownLimit = std::chrono::seconds(20);
// Longest wait, after a restart, for the helpers of the process image before it to end.
constexpr auto kEarlierHelpersLimit = std::chrono::seconds(10);

int startup_failure(const std::string& description) {
  std::fprintf(stderr, "error while running Trevla: %s\n", description.c_str());
  return 101;
}

// Everything the running program holds, reachable from GTK callbacks.
struct Program {
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation = false;
  std::unique_ptr<InstanceGuard> instance;
  guint instance_watch = 0;

  AppState state;
  MainThread main;
  std::unique_ptr<GtkShellPlatform> platform;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<CommandChannel> channel;
};

// Second start: the window comes back restored, shown and focused.
void present_window(Program& p) {
  if (p.window == nullptr) return;
  gtk_window_deiconify(p.window);
  gtk_widget_show(GTK_WIDGET(p.window));
  gtk_window_present(p.window);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The page never leaves its own origin: links, redirects and dropped files are refused.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_page_address(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is downloaded: what the view cannot show is dropped.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page is granted nothing of the platform's.
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // The page's state is in the core, so a fresh page picks it up again; a page that keeps
  // crashing is left as it is.
  static int reloads = 0;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || ++reloads > 3) return;
  webkit_web_view_load_uri(view, kPageUrl);
}

WebKitSettings* make_settings() {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(s, FALSE);
#else
  webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
  return s;
}

void create_window(Program& p) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  p.channel->attach(ucm);
  WebKitSettings* settings = make_settings();
  p.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", p.context, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation",
                                        p.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(p.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(p.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(p.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(p.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // Closing the page (automation's "close window") closes the window, and with it the program.
  g_signal_connect(p.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* prog = static_cast<Program*>(data);
                     if (prog->window != nullptr) gtk_widget_destroy(GTK_WIDGET(prog->window));
                   }),
                   &p);

  GtkWidget* window = gtk_application_window_new(p.app);
  p.window = GTK_WINDOW(window);
  gtk_window_set_title(p.window, kProductName);
  gtk_window_set_default_size(p.window, 1200, 800);
  // The smallest shape is a narrow strip beside an exchange's screen.
  gtk_widget_set_size_request(GTK_WIDGET(p.view), 420, 560);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(p.view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* prog = static_cast<Program*>(data);
                     prog->window = nullptr;
                     prog->view = nullptr;
                     prog->platform->set_window(nullptr);
                   }),
                   &p);
  p.platform->set_window(p.window);

  webkit_web_view_load_uri(p.view, kPageUrl);
  gtk_widget_show_all(window);
  gtk_window_present(p.window);
}

void on_activate(GApplication*, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.window == nullptr && p.view == nullptr) {
    create_window(p);
  } else {
    present_window(p);
  }
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 1, 0, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto& prog = *static_cast<Program*>(d);
                     if (prog.view == nullptr) create_window(prog);
                     return prog.view;
                   }),
                   data);
}

// Makes sure the single-instance name is given up before a restart, so the new process never
// meets it: the bus has handled the application's own release once this round trip returns.
void release_bus_name(GDBusConnection* bus) {
  if (bus == nullptr) return;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kAppId),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// Lets a running synchronous command finish and joins the command thread and the task pool,
// waiting no longer than kTeardownLimit. False when the limit passed.
bool stop_dispatcher(std::unique_ptr<Dispatcher>& dispatcher) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread stopper([&dispatcher, done] {
    dispatcher.reset();
    std::lock_guard lk(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lk(done->m);
  if (done->cv.wait_for(lk, kTeardownLimit, [&] { return done->done; })) {
    lk.unlock();
    stopper.join();
    return true;
  }
  stopper.detach();
  return false;
}

// A restart replaces the process image, and WebKit's helpers of the image before (its web and
// network processes) stay this process's children: they end only once the replacement has
// closed their channels, and the network process writes the page's local storage as it ends.
// They are waited for, and reaped, before this image starts helpers of its own on the same
// storage. A program started afresh has no children and does not wait.
void wait_for_earlier_helpers() {
  const auto deadline = std::chrono::steady_clock::now() + kEarlierHelpersLimit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return;  // no child left
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

[[noreturn]] void restart(const std::vector<std::string>& original) {
  std::vector<char*> argv;
  for (const std::string& a : original) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  int err = errno;
  std::_Exit(startup_failure(std::string("cannot start again: ") + std::strerror(err)));
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> original(argv, argv + argc);
  wait_for_earlier_helpers();
  // Before any thread of ours or GTK's runs.
  http::global_init();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

#ifdef NDEBUG
  // The web inspector's server would let other local programs read the page: only a WebDriver
  // session started with --automation may have it.
  if (!automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
#endif

  // A display that cannot be opened ends the start before anything else is made.
  int gtk_argc = argc;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = std::getenv("DISPLAY");
    return startup_failure(std::string("cannot open display: ") + (display != nullptr ? display : "(none)"));
  }
  g_set_application_name(kProductName);

  // The look file's language decides, for this whole run, the language of the web view's own
  // controls (date boxes); a missing or damaged look file leaves the web view's default.
  record_startup_lang_tag();
  const std::optional<std::string> language_tag = startup_lang_tag();

  // Options are ours to read (above); GApplication sees only the program name, so an option it
  // does not know never ends the program.
  char* app_argv[] = {argv[0], nullptr};
  GtkApplication* app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot register the application";
    g_clear_error(&error);
    g_object_unref(app);
    return startup_failure(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Another instance owns the name: it is asked to present its window.
    g_application_run(G_APPLICATION(app), 1, app_argv);
    g_object_unref(app);
    return 0;
  }
  // Without a session bus every start would become a primary: the lock file decides.
  InstanceGuard::Result claim = InstanceGuard::claim(std::string(g_get_user_runtime_dir()) + "/" + kAppId);
  if (claim.claim == InstanceGuard::Claim::handed_over) {
    g_object_unref(app);
    return 0;
  }

  // Only the one running instance: a restore cut short by a crash finishes before the page
  // asks anything about the journal.
  finish_pending_restore_at_start();

  auto p = std::make_unique<Program>();
  p->app = app;
  p->automation = automation;
  p->instance = std::move(claim.guard);
  p->platform = std::make_unique<GtkShellPlatform>(p->main, [app] { g_application_quit(G_APPLICATION(app)); });
  p->dispatcher = std::make_unique<Dispatcher>(p->state, *p->platform);
  GtkShellPlatform* platform = p->platform.get();
  p->channel = std::make_unique<CommandChannel>(*p->dispatcher, [platform] { platform->after_reply(); });

  // Local storage lives in a fixed folder of our own, so it survives a restart.
  std::string data_dir;
  try {
    std::filesystem::path dir = app_data_dir() / "webview";
    ensure_private_dir(dir);
    data_dir = dir.string();
  } catch (const std::exception& e) {
    g_object_unref(app);
    return startup_failure(e.what());
  }
  const std::string cache_dir = data_dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  p->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (p->context == nullptr) {
    g_object_unref(app);
    return startup_failure("cannot create the web view's context");
  }
  webkit_web_context_set_cache_model(p->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(p->context);
  if (language_tag) {
    const gchar* languages[] = {language_tag->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(p->context, languages);
  }
  if (automation) {
    webkit_web_context_set_automation_allowed(p->context, TRUE);
    g_signal_connect(p->context, "automation-started", G_CALLBACK(on_automation_started), p.get());
  }

  if (p->instance && p->instance->listen_fd() >= 0) {
    p->instance_watch = g_unix_fd_add(
        p->instance->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto& prog = *static_cast<Program*>(data);
          if (prog.instance->serve_one()) present_window(prog);
          return G_SOURCE_CONTINUE;
        },
        p.get());
  }

  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
  if (bus != nullptr) g_object_ref(bus);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), p.get());
  g_application_run(G_APPLICATION(app), 1, app_argv);

  // The end: the page gets no more answers, dialogs close and waiting commands are released.
  const bool relaunching = p->platform->relaunch_requested();
  p->channel->close();
  p->platform->close_dialogs();
  p->main.shut_down();
  if (p->window != nullptr) gtk_widget_destroy(GTK_WIDGET(p->window));
  if (p->instance_watch != 0) g_source_remove(p->instance_watch);
  // Online commands give up their transfers; a running synchronous command is let finish.
  http::abort_all_transfers();

  if (!stop_dispatcher(p->dispatcher)) {
    // A command would not end: leave without tearing down what it still uses.
    release_bus_name(bus);
    if (relaunching) restart(original);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  p->channel.reset();
  p->instance.reset();
  release_bus_name(bus);
  g_object_unref(p->context);
  g_object_unref(app);
  p.reset();
  if (relaunching) restart(original);
  return 0;
}

}  // namespace trevla::shell
