#pragma once
// The core's view of the desktop shell on GTK: external links, restart, always on top and the
// native file dialogs. Called from the dispatcher's command thread; everything that touches GTK
// is done on the GTK thread through MainThread while the caller waits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <vector>

#include "main_thread.h"
#include "platform/platform.h"

namespace trevla::shell {

class GtkShellPlatform : public Platform {
 public:
  // `request_quit` runs on the GTK thread and ends the event loop.
  GtkShellPlatform(MainThread& main, std::function<void()> request_quit)
      : main_(main), request_quit_(std::move(request_quit)) {}

  // GTK thread: the one window, or null once it is gone.
  void set_window(GtkWindow* window) { window_ = window; }

  void open_external(const std::string& url) override;
  void relaunch() override;
  void set_always_on_top(bool enabled) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::string> pick_open_file(const std::string& title,
                                            const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_save_file(const std::string& title, const std::string& suggested_name,
                                            const std::vector<FileFilter>& filters) override;

  // GTK thread, at shut-down: hides dialogs still open (their callers have been released).
  void close_dialogs();

  bool relaunch_requested() const { return relaunch_requested_.load(); }
  // GTK thread, after an answer has gone to the page: a pending restart ends the loop once the
  // page has taken its null and run what it chained to it, so both happen before the window goes.
  void after_reply();

 private:
  // The longest wait for the page to take the restart's answer.
  static constexpr guint kPageAnswerLimitMs = 3000;
  void quit_once_page_has_answer();
  void quit_for_relaunch();

  std::optional<std::string> run_dialog(GtkFileChooserAction action, const std::string& title,
                                        const std::string& suggested_name, const std::vector<FileFilter>& filters);

  MainThread& main_;
  std::function<void()> request_quit_;
  GtkWindow* window_ = nullptr;                   // GTK thread only
  std::vector<GtkFileChooserNative*> open_dialogs_;  // GTK thread only
  std::atomic<bool> relaunch_requested_{false};
  std::atomic<bool> quit_posted_{false};
  bool quit_requested_ = false;  // GTK thread only
  guint quit_timeout_ = 0;       // GTK thread only
};

#ifdef TREVLA_TEST_SEAMS
// Test builds: while TREVLA_TEST_DIALOG_ANSWER names a file, no dialog is shown; each dialog
// answers that file's first line as the chosen path, or "dismissed" when the file is missing
// or empty. Never compiled into the program that ships.
inline constexpr const char* kTestDialogAnswerVariable = "TREVLA_TEST_DIALOG_ANSWER";
#endif

}  // namespace trevla::shell
