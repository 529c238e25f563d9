#include "services/backup.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <functional>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "api_error.h"
#include "db/location.h"
#include "db/open.h"
#include "db/settings.h"
#include "db/sql.h"
#include "fs_util.h"
#include "services/app_settings.h"
#include "services/plain_copy.h"

namespace fs = std::filesystem;

namespace trevla {

namespace {

struct KindName {
  BackupKind kind;
  std::string_view name;
};
constexpr std::array<KindName, 6> kKinds{{
    {BackupKind::startup, "startup"},
    {BackupKind::entry, "entry"},
    {BackupKind::manual, "manual"},
    {BackupKind::pre_restore, "pre-restore"},
    {BackupKind::pre_clear, "pre-clear"},
    {BackupKind::pre_import, "pre-import"},
}};

constexpr int kMaxSameSecond = 50;
constexpr int64_t kMillisPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t y;
  unsigned m, d;
};
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Only the writer's fixed widths read back; anything else is not one of ours.
std::optional<int> digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<int64_t> parse_time_text(std::string_view t) {
  // YYYY-MM-DD_HHMMSS
  if (t.size() != 17 || t[4] != '-' || t[7] != '-' || t[10] != '_') return std::nullopt;
  auto y = digits(t.substr(0, 4)), mo = digits(t.substr(5, 2)), d = digits(t.substr(8, 2));
  auto h = digits(t.substr(11, 2)), mi = digits(t.substr(13, 2)), s = digits(t.substr(15, 2));
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || static_cast<unsigned>(*d) > days_in_month(*y, *mo)) return std::nullopt;
  if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const int64_t days = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  return days * kMillisPerDay + (int64_t{*h} * 3600 + int64_t{*mi} * 60 + *s) * 1000;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A file's modification time in nanoseconds since the epoch; nullopt when it cannot be read.
std::optional<int64_t> modified_nanos(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// When a copy was taken, finer than the second its folder name carries: its finishing mark's
// modification time, which the writer sets to the copy's moment (a copy cut off before the mark
// has its database's time). A copy within the same second may have found any freed suffix, so
// only this tells which of them is newer. A time outside the named second (a folder copied or
// touched since) says nothing: the start of that second.
int64_t taken_nanos(const fs::path& folder, int64_t taken_at) {
  const int64_t start = taken_at * 1'000'000;
  for (const char* file : {kFinishedMark, "trevla.db"}) {
    const auto t = modified_nanos(folder / file);
    if (t && *t >= start && *t < start + 1'000'000'000) return *t;
  }
  return start;
}

// Sets the finishing mark's modification time to the copy's moment, where scan_backups reads it.
// Best effort: left unset, the mark keeps the time it was written at, which orders copies alike.
void stamp_moment(const fs::path& file, int64_t moment) {
  const int64_t secs = moment >= 0 ? moment / 1000 : -((-moment + 999) / 1000);
  const long nanos = static_cast<long>((moment - secs * 1000) * 1'000'000);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nanos}};
  (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

fs::path absolute_root(const fs::path& root) {
  if (root.is_absolute()) return root;
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  return ec ? root : abs;
}

const char* env_abs(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return nullptr;
  return v;
}

// The value of the XDG_DOCUMENTS_DIR line of user-dirs.dirs: "$HOME/…" or an absolute path in
// double quotes. Anything else is ignored.
std::optional<fs::path> documents_from_user_dirs(const fs::path& home) {
  const std::optional<std::string> text = try_read_whole_file(home / ".config" / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with("XDG_DOCUMENTS_DIR=")) continue;
    l.remove_prefix(std::string_view("XDG_DOCUMENTS_DIR=").size());
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    l = l.substr(1, l.size() - 2);
    std::string value;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\\' && i + 1 < l.size()) ++i;  // the format escapes with a backslash
      value += l[i];
    }
    if (value.starts_with("$HOME")) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      found = fs::path(home.string() + rest);
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

std::string_view backup_kind_name(BackupKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "manual";
}

std::optional<BackupKind> backup_kind_from_text(std::string_view text) {
  for (const auto& k : kKinds)
    if (k.name == text) return k.kind;
  return std::nullopt;
}

std::string backup_time_text(int64_t millis) {
  static const int64_t kMin = days_from_civil(0, 1, 1) * kMillisPerDay;
  static const int64_t kEnd = days_from_civil(10000, 1, 1) * kMillisPerDay;
  if (millis < kMin || millis >= kEnd) throw ApiError::validation("invalid timestamp");
  const int64_t secs = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  const int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  const int64_t sod = secs - days * 86400;
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", c.y, c.m, c.d, sod / 3600, (sod / 60) % 60, sod % 60);
}

std::optional<BackupName> parse_backup_name(std::string_view name) {
  const size_t us = name.rfind('_');
  if (us == std::string_view::npos) return std::nullopt;
  std::string_view time_part = name.substr(0, us);
  std::string_view kind_part = name.substr(us + 1);
  int suffix = 1;
  if (size_t dash = kind_part.rfind('-'); dash != std::string_view::npos && dash + 1 < kind_part.size()) {
    std::string_view tail = kind_part.substr(dash + 1);
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Beyond what the writer makes, the number only orders; keep it from overflowing.
      suffix = tail.size() > 6 ? 999999 : *digits(tail);
      kind_part = kind_part.substr(0, dash);
    }
  }
  auto kind = backup_kind_from_text(kind_part);
  if (!kind) return std::nullopt;
  auto taken = parse_time_text(time_part);
  if (!taken) return std::nullopt;
  return BackupName{*kind, *taken, suffix};
}

std::string backup_readme(std::string_view version, std::string_view taken, bool manual) {
  static constexpr std::string_view kCommon[] = {
      "",
      "trevla.db",
      "The whole database. Restores Trevla exactly. If the app was",
      "built with encryption, this file is encrypted and opens only",
      "together with trevla.key beside it.",
      "",
      "trevla.key",
      "The key to the database, locked by the password and, if one",
      "was made, by the recovery key. It holds neither in the clear.",
      "Keep the two files together: either one alone opens nothing.",
      "",
      "To restore: use the Restore button on the Settings screen. By",
      "hand: close Trevla, then put both files back where the app",
      "keeps its database, replacing what is there. The Settings",
      "screen shows that location.",
  };
  static constexpr std::string_view kManual[] = {
      "",
      "*.csv",
      "The same records as plain text, one file per kind. These need",
      "no password and no Trevla: any spreadsheet opens them, and",
      "they stay readable long after this software is gone.",
      "",
      "That also means anyone who reaches this folder can read them.",
      "They are written only into a copy you asked for by hand, never",
      "into the automatic ones.",
      "",
      "Amounts are written exactly as stored, with a dot for the",
      "decimal point. Times are UTC.",
      "",
      "ledger.csv is the one every balance is derived from. If a",
      "figure in the app ever looks wrong, that file is where to",
      "check it against.",
  };
  static constexpr std::string_view kAutomatic[] = {
      "",
      "This copy was taken automatically, so it holds the database only.",
      "",
      "For a copy you can read without Trevla and without a password \u2014",
      "plain CSV, openable in any spreadsheet, long after this software",
      "is gone \u2014 use the Backup screen and take one by hand. Those are",
      "readable by anyone who reaches the folder, which is why they are",
      "not written several times a day as a side effect of opening the",
      "app.",
  };
  std::string out = fmt::format("Trevla {} backup, taken {}\r\n", version, taken);
  for (auto line : kCommon) (out += line) += "\r\n";
  if (manual) {
    for (auto line : kManual) (out += line) += "\r\n";
  } else {
    for (auto line : kAutomatic) (out += line) += "\r\n";
  }
  return out;
}

fs::path default_backup_root() {
  fs::path documents;
  if (const char* xdg = env_abs("XDG_DOCUMENTS_DIR")) {
    documents = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') throw ApiError::validation("cannot resolve a place to write: HOME is not set");
    if (home[0] != '/') {
      throw ApiError::validation("cannot resolve a place to write: HOME is not an absolute path");
    }
    if (auto from_file = documents_from_user_dirs(home)) {
      documents = *from_file;
    } else {
      std::error_code ec;
      const fs::path docs = fs::path(home) / "Documents";
      documents = fs::is_directory(docs, ec) ? docs : fs::path(home);
    }
  }
  return documents / "Trevla" / "backups";
}

fs::path backup_root_for(const OpenJournal& journal) {
  auto value = get_setting_locked(*journal.db, "backup_root");
  if (value && !value->empty()) return fs::path(*value);
  return default_backup_root();
}

fs::path backup_root_dir(const AppState& state) {
  std::optional<OpenJournal> journal;
  try {
    journal = state.current_db();
  } catch (const ApiError&) {
    return default_backup_root();  // locked: the default root, without the locked-store error
  }
  return backup_root_for(*journal);
}

bool same_folder_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part.string());
    return out;
  };
  return parts(a) == parts(b);
}

void write_text_file(const fs::path& path, std::string_view text) { write_file_synced(path, text); }

#ifdef TREVLA_TEST_SEAMS
namespace {
std::mutex g_copy_hook_mutex;
std::function<void()> g_copy_hook;

// Calls the hook once, from inside the copy, as soon as the copy reads its snapshot. `state`
// is the copying connection and whether the hook was called.
int copy_progress(void* state) {
  auto* once = static_cast<std::pair<sqlite3*, bool>*>(state);
  if (once->second || sqlite3_txn_state(once->first, "main") < SQLITE_TXN_READ) return 0;
  once->second = true;
  std::function<void()> hook;
  {
    std::lock_guard lk(g_copy_hook_mutex);
    hook = g_copy_hook;
  }
  if (hook) hook();
  return 0;
}
}  // namespace

void set_backup_copy_hook(std::function<void()> hook) {
  std::lock_guard lk(g_copy_hook_mutex);
  g_copy_hook = std::move(hook);
}
#endif

void copy_database(Db& journal, const fs::path& copy) {
  // The path is bound, never spliced into the statement.
  constexpr const char* kVacuum = "VACUUM INTO ?1";
  std::unique_ptr<Db> reader = open_reader(journal);
  if (!reader) {
    auto guard = journal.lock();
    sql::Stmt(guard.handle(), kVacuum).bind(1, copy.string()).run();
    return;
  }
  // A connection of its own: the copy is the journal as last committed when it began, and the
  // journal's connection stays free for every other command meanwhile (WAL readers block no one).
  auto guard = reader->lock();
#ifdef TREVLA_TEST_SEAMS
  std::pair<sqlite3*, bool> once{guard.handle(), false};
  sqlite3_progress_handler(guard.handle(), 1, &copy_progress, &once);
#endif
  sql::Stmt(guard.handle(), kVacuum).bind(1, copy.string()).run();
#ifdef TREVLA_TEST_SEAMS
  sqlite3_progress_handler(guard.handle(), 0, nullptr, nullptr);
#endif
}

BackupOutcome write_backup(const fs::path& root, const OpenJournal& journal, BackupKind kind, int64_t moment) {
  const std::string taken = backup_time_text(moment);
  const fs::path abs_root = absolute_root(root);
  const std::string base = taken + "_" + std::string(backup_kind_name(kind));

  fs::path folder;
  for (int n = 1; n <= kMaxSameSecond && folder.empty(); ++n) {
    fs::path candidate = abs_root / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (!entry_exists(candidate / "trevla.db")) folder = candidate;
  }
  if (folder.empty()) {
    throw ApiError::validation("too many backups taken in the same second as {}", Shown{base});
  }
  ensure_private_dir(folder);
  // README.txt marks a finished copy: one left in a reused folder would mark this one before it is.
  remove_file(folder / kFinishedMark);

  const fs::path db_copy = folder / "trevla.db";
  copy_database(*journal.db, db_copy);

  BackupOutcome outcome;
  outcome.path = folder.string();
  outcome.database_bytes = size_or_zero(db_copy);

  if (journal.key_path) {
    std::error_code ec;
    const fs::path key = *journal.key_path;
    if (fs::is_regular_file(key, ec)) write_file_synced(folder / "trevla.key", read_whole_file(key));
  }

  const bool manual = kind == BackupKind::manual;
  if (manual) {
    // Read from the copy itself, so the plain files hold exactly what the database copy holds
    // even when the journal was written meanwhile.
    std::unique_ptr<Db> copy = open_reader(*journal.db, db_copy);
    outcome.files = write_csv_copies(folder, copy ? *copy : *journal.db);
  }

  // Last, so that a folder holding it is a finished copy (a crash before leaves a folder without it).
  write_text_file(folder / kFinishedMark, backup_readme(TREVLA_VERSION, taken, manual));
  stamp_moment(folder / kFinishedMark, moment);
  return outcome;
}

bool backup_is_finished(const fs::path& folder) {
  std::error_code db_ec, mark_ec;
  return fs::is_regular_file(folder / "trevla.db", db_ec) && fs::is_regular_file(folder / kFinishedMark, mark_ec);
}

std::vector<BackupEntry> scan_backups(const fs::path& root) {
  std::error_code ec;
  const fs::path abs_root = absolute_root(root);
  if (!fs::is_directory(abs_root, ec)) return {};

  struct Found {
    BackupEntry entry;
    int64_t taken_nanos;
    int suffix;
    std::string name;
  };
  std::vector<Found> found;
  fs::directory_iterator it(abs_root, ec);
  if (ec) throw ApiError::io_errno(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;  // a link to a folder counts
    const std::string name = it->path().filename().string();
    auto parsed = parse_backup_name(name);
    if (!parsed) continue;
    BackupEntry e;
    e.path = (abs_root / name).string();
    e.kind = parsed->kind;
    e.taken_at = parsed->taken_at;
    const fs::path db = abs_root / name / "trevla.db";
    e.database_bytes = size_or_zero(db);
    e.restorable = backup_is_finished(abs_root / name);
    const int64_t nanos = taken_nanos(abs_root / name, e.taken_at);
    found.push_back({std::move(e), nanos, parsed->suffix, name});
  }
  if (ec) throw ApiError::io_errno(ec.value());

  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.entry.taken_at != b.entry.taken_at) return a.entry.taken_at > b.entry.taken_at;
    if (a.taken_nanos != b.taken_nanos) return a.taken_nanos > b.taken_nanos;
    if (a.suffix != b.suffix) return a.suffix > b.suffix;
    return a.name < b.name;
  });
  std::vector<BackupEntry> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.entry));
  return out;
}

std::optional<size_t> backup_keep_limit(BackupKind kind, int backup_keep) {
  switch (kind) {
    case BackupKind::startup:
      return static_cast<size_t>(std::max(backup_keep, 1));
    case BackupKind::entry:
      return 3;
    case BackupKind::pre_restore:
    case BackupKind::pre_clear:
    case BackupKind::pre_import:
      return 5;
    case BackupKind::manual:
      break;
  }
  return std::nullopt;
}

int read_backup_keep(Db& db) { return static_cast<int>(load_settings(db).backup_keep); }

void remove_backup_folder(const fs::path& folder) {
  std::error_code ec;
  const auto st = fs::symlink_status(folder, ec);
  if (ec) throw ApiError::io_errno(ec.value());
  if (fs::is_symlink(st)) {
    fs::remove(folder, ec);  // the link, never what it points to
  } else {
    fs::remove_all(folder, ec);
  }
  if (ec) throw ApiError::io_errno(ec.value());
}

std::vector<std::string> prune_backups(const fs::path& root, BackupKind kind, size_t limit, const fs::path& fresh) {
  const fs::path fresh_norm = fresh.lexically_normal();
  std::vector<BackupEntry> older;
  for (auto& e : scan_backups(root)) {
    if (e.kind != kind) continue;
    if (fs::path(e.path).lexically_normal() == fresh_norm) continue;
    older.push_back(std::move(e));
  }
  // The folder just written is the first one kept, whatever time its name carries (a clock set
  // back must not make a copy remove itself and still report success).
  const size_t keep_older = limit > 0 ? limit - 1 : 0;
  std::vector<std::string> pruned;
  for (size_t i = keep_older; i < older.size(); ++i) {
    remove_backup_folder(older[i].path);
    pruned.push_back(older[i].path);
  }
  return pruned;
}

}  // namespace trevla
