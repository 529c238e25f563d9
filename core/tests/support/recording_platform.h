#pragma once
// A Platform that records what the core asked of the shell, for tests.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace trevla::testing {

class RecordingPlatform : public Platform {
 public:
  struct Dialog {
    std::string kind;  // "folder", "open" or "save"
    std::string title;
    std::string suggested_name;
    std::vector<FileFilter> filters;
  };

  void open_external(const std::string& url) override;
  void relaunch() override;
  void set_always_on_top(bool enabled) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::string> pick_open_file(const std::string& title, const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_save_file(const std::string& title, const std::string& suggested_name,
                                            const std::vector<FileFilter>& filters) override;

  // What the next dialogs answer, in order; a dialog with nothing queued is dismissed (nullopt).
  void queue_dialog_answer(std::optional<std::string> answer);
  // Makes open_external fail with ApiError::io_errno(err) (0: succeed again).
  void fail_open_external(int err);
  // Makes set_always_on_top fail with ApiError::validation(text) (nullopt: succeed again).
  void refuse_on_top(std::optional<std::string> text);

  std::vector<std::string> opened() const;
  int relaunches() const;
  std::vector<bool> on_top_calls() const;
  std::vector<Dialog> dialogs() const;

 private:
  std::optional<std::string> answer(Dialog d);

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  int relaunches_ = 0;
  std::vector<bool> on_top_;
  std::vector<Dialog> dialogs_;
  std::deque<std::optional<std::string>> answers_;
  int open_error_ = 0;
  std::optional<std::string> on_top_refusal_;
};

}  // namespace trevla::testing
