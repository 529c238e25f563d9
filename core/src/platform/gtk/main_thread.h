#pragma once
// Lets a worker thread (the dispatcher's command thread) have something done on the GTK thread
// and wait for its outcome. At shut-down every waiting caller is released with no outcome, so
// a command blocked on a dialog can never hold up the window's teardown.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trevla::shell {

class MainThread {
 public:
  // What a job hands back: nullopt for "no value" (a dismissed dialog, a successful call).
  using Outcome = std::optional<std::string>;
  using Done = std::function<void(Outcome)>;
  // Runs on the GTK thread; calls `done` once, then or later (from a GTK callback).
  using Job = std::function<void(Done)>;

  struct Result {
    bool completed = false;  // false: the shell was shutting down and the job did not finish
    Outcome value;
  };

  MainThread() = default;
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Blocks the calling thread until the job is done. On the GTK thread itself it spins a
  // nested loop instead, so it cannot deadlock.
  Result call(Job job);
  // GTK thread: refuses further calls and releases every waiting caller.
  void shut_down();
  bool is_shut_down() const;

 private:
  struct Pending;
  mutable std::mutex mutex_;
  bool shut_down_ = false;
  std::vector<std::weak_ptr<Pending>> waiting_;
};

}  // namespace trevla::shell
