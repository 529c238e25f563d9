/*
 * Stands in for the desktop shell in tests: calls from the core are logged under one mutex, and a
 * test reads copies of the logs through the accessors. The three pickers go through answer(),
 * which logs the dialog and then serves the queued answers in order. A scripted failure throws
 * before its log is touched, so opened() and on_top_calls() hold the accepted calls alone.
 */
#include "support/recording_platform.h"

#include "api_error.h"

namespace trevla::testing {

void RecordingPlatform::open_external(const std::string& url) {
  std::lock_guard lk(mutex_);
  if (open_error_ != 0) throw ApiError::io_errno(open_error_);
  opened_.push_back(url);
}

void RecordingPlatform::relaunch() {
  std::lock_guard lk(mutex_);
  ++relaunches_;
}

void RecordingPlatform::set_always_on_top(bool enabled) {
  std::lock_guard lk(mutex_);
  // The text goes in as an argument to "{}", so braces inside it are not read as placeholders. The
  // refusal stays in force until refuse_on_top(nullopt).
  if (on_top_refusal_) throw ApiError::validation("{}", Shown{*on_top_refusal_, kMessageChars});
  on_top_.push_back(enabled);
}

std::optional<std::string> RecordingPlatform::answer(Dialog d) {
  std::lock_guard lk(mutex_);
  dialogs_.push_back(std::move(d));
  // The dialog is already logged here, so a dismissed one still shows in dialogs(). A queued
  // nullopt dismisses one dialog and leaves the next answer for the next dialog.
  if (answers_.empty()) return std::nullopt;
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::optional<std::string> RecordingPlatform::pick_folder(const std::string& title) {
  return answer({"folder", title, {}, {}});
}

std::optional<std::string> RecordingPlatform::pick_open_file(const std::string& title,
                                                             const std::vector<FileFilter>& filters) {
  return answer({"open", title, {}, filters});
}

std::optional<std::string> RecordingPlatform::pick_save_file(const std::string& title, const std::string& suggested_name,
                                                             const std::vector<FileFilter>& filters) {
  return answer({"save", title, suggested_name, filters});
}

void RecordingPlatform::queue_dialog_answer(std::optional<std::string> a) {
  std::lock_guard lk(mutex_);
  answers_.push_back(std::move(a));
}

void RecordingPlatform::fail_open_external(int err) {
  std::lock_guard lk(mutex_);
  open_error_ = err;
}

void RecordingPlatform::refuse_on_top(std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  on_top_refusal_ = std::move(text);
}

std::vector<std::string> RecordingPlatform::opened() const {
  std::lock_guard lk(mutex_);
  return opened_;
}

int RecordingPlatform::relaunches() const {
  std::lock_guard lk(mutex_);
  return relaunches_;
}

std::vector<bool> RecordingPlatform::on_top_calls() const {
  std::lock_guard lk(mutex_);
  return on_top_;
}

std::vector<RecordingPlatform::Dialog> RecordingPlatform::dialogs() const {
  std::lock_guard lk(mutex_);
  return dialogs_;
}

}  // namespace trevla::testing
