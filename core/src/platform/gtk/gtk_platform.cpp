#include "gtk_platform.h"

#include <cstdlib>
#include <fstream>

#include "api_error.h"

namespace trevla::shell {

namespace {

#ifdef TREVLA_TEST_SEAMS
// nullopt: the seam is off and the real dialog is shown.
std::optional<std::optional<std::string>> test_dialog_answer() {
  const char* file = std::getenv(kTestDialogAnswerVariable);
  if (file == nullptr) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{line};
}
#endif

}  // namespace

void GtkShellPlatform::open_external(const std::string& url) {
  // The address is one argument of its own: no shell ever reads it.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the opener itself; we do not wait for it.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot start xdg-open";
    g_clear_error(&error);
    throw ApiError::io("{}", Shown{text, kMessageChars});
  }
}

void GtkShellPlatform::relaunch() {
  relaunch_requested_.store(true);
}

void GtkShellPlatform::after_reply() {
  if (!relaunch_requested_.load() || quit_posted_.exchange(true)) return;
  // Low priority: whatever else is queued for the page goes out first.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        static_cast<GtkShellPlatform*>(self)->quit_once_page_has_answer();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShellPlatform::quit_once_page_has_answer() {
  // The page acts on the answer before the window goes: what it chains to it (a write to its
  // local storage, say) would otherwise race the teardown, and its helpers are gone once the
  // process image is replaced. A script sent now reaches the page behind the answer, so its
  // return means the page has taken the answer and run what it chained to it. A page too busy
  // to return it is not waited for long.
  WebKitWebView* view = nullptr;
  if (window_ != nullptr) view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_)));
  if (view == nullptr) {
    quit_for_relaunch();
    return;
  }
  quit_timeout_ = g_timeout_add(
      kPageAnswerLimitMs,
      [](gpointer self) -> gboolean {
        auto* platform = static_cast<GtkShellPlatform*>(self);
        platform->quit_timeout_ = 0;
        platform->quit_for_relaunch();
        return G_SOURCE_REMOVE;
      },
      this);
  webkit_web_view_evaluate_javascript(
      view, "void 0", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        static_cast<GtkShellPlatform*>(self)->quit_for_relaunch();
      },
      this);
}

void GtkShellPlatform::quit_for_relaunch() {
  if (quit_requested_) return;
  quit_requested_ = true;
  if (quit_timeout_ != 0) {
    g_source_remove(quit_timeout_);
    quit_timeout_ = 0;
  }
  request_quit_();
}

void GtkShellPlatform::set_always_on_top(bool enabled) {
  MainThread::Result r = main_.call([this, enabled](MainThread::Done done) {
    if (window_ == nullptr) {
      done(std::string("the window is closed"));
      return;
    }
    gtk_window_set_keep_above(window_, enabled ? TRUE : FALSE);
    done(std::nullopt);
  });
  if (!r.completed) throw ApiError::validation("the window is closing");
  if (r.value) throw ApiError::validation("{}", Shown{*r.value, kMessageChars});
}

void GtkShellPlatform::close_dialogs() {
  for (GtkFileChooserNative* chooser : open_dialogs_) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
  open_dialogs_.clear();
}

std::optional<std::string> GtkShellPlatform::pick_folder(const std::string& title) {
  return run_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, {});
}

std::optional<std::string> GtkShellPlatform::pick_open_file(const std::string& title,
                                                            const std::vector<FileFilter>& filters) {
  return run_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, title, {}, filters);
}

std::optional<std::string> GtkShellPlatform::pick_save_file(const std::string& title,
                                                            const std::string& suggested_name,
                                                            const std::vector<FileFilter>& filters) {
  return run_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, suggested_name, filters);
}

std::optional<std::string> GtkShellPlatform::run_dialog(GtkFileChooserAction action, const std::string& title,
                                                        const std::string& suggested_name,
                                                        const std::vector<FileFilter>& filters) {
#ifdef TREVLA_TEST_SEAMS
  if (auto answer = test_dialog_answer()) return *answer;
#endif
  MainThread::Result r = main_.call([this, action, title, suggested_name, filters](MainThread::Done done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), window_, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!suggested_name.empty()) gtk_file_chooser_set_current_name(fc, suggested_name.c_str());
    }
    for (const FileFilter& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& p : f.patterns) {
        // GTK 3 compares patterns case-sensitively; a widened glob finds "TRADES.CSV" too.
        gtk_file_filter_add_pattern(filter, (f.any_case ? any_case_glob(p) : p).c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    // The chooser holds its own reference until it answers.
    open_dialogs_.push_back(chooser);
    struct Answer {
      GtkShellPlatform* self;
      MainThread::Done done;
    };
    auto* cb = new Answer{this, std::move(done)};
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* answer = static_cast<Answer*>(data);
          std::optional<std::string> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = name;
              g_free(name);
            }
          }
          std::erase(answer->self->open_dialogs_, GTK_FILE_CHOOSER_NATIVE(dialog));
          answer->done(std::move(path));
          g_object_unref(dialog);
        }),
        cb, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  if (!r.completed) return std::nullopt;
  return r.value;
}

}  // namespace trevla::shell
