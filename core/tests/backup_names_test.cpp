// The pure rules of backup folders: names and their reading back, the moment's text, README
// bytes, the default root on this platform, path comparisons and CSV quoting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "commands/backups.h"
#include "fs_util.h"
#include "services/backup.h"
#include "services/plain_copy.h"
#include "support/backup_fixture.h"
#include "support/expect_api_error.h"
#include "support/scratch_dir.h"
#include "support/test_paths.h"

using namespace trevla;
using namespace trevla::test;
namespace fs = std::filesystem;

namespace {

// Built from the source directory, so the expected README files are found whatever folder the test
// is started from.
const fs::path kData = fs::path(TREVLA_SOURCE_DIR) / "core" / "tests" / "data" / "backup";

}  // namespace

TEST(BackupNames, ReadBackTable) {
  // An empty kind marks a name that must be refused; taken_at and suffix are not looked at in such
  // a row.
  struct Case {
    const char* name;
    std::optional<BackupKind> kind;
    int64_t taken_at;
    int suffix;
  };
  // A name without a number reads back as suffix 1, so the first numbered name is "-2". Kinds may
  // contain a hyphen themselves, so pre-restore-7 must split before the 7 and not at its first
  // hyphen. The 29th of February is accepted for 2024 and refused for 2025, and moments before
  // 1970 are negative.
  const Case cases[] = {
      {"2025-03-14_081502_manual", BackupKind::manual, 1741940102000, 1},
      {"2025-03-14_081502_entry-2", BackupKind::entry, 1741940102000, 2},
      {"2025-01-01_000000_pre-restore-7", BackupKind::pre_restore, 1735689600000, 7},
      {"2025-01-01_000000_pre-restore", BackupKind::pre_restore, 1735689600000, 1},
      {"2024-02-29_235959_startup", BackupKind::startup, 1709251199000, 1},
      {"1969-12-31_235959_pre-import", BackupKind::pre_import, -1000, 1},
      // Not ours: left alone by listing and pruning.
      {"notes", std::nullopt, 0, 0},
      {"2025-01-01_000000_Manual", std::nullopt, 0, 0},
      {"2025-01-01_000000_manual-", std::nullopt, 0, 0},
      {"2025-01-01_000000_manual-x", std::nullopt, 0, 0},
      {"2025-13-01_000000_manual", std::nullopt, 0, 0},
      {"2025-02-29_000000_manual", std::nullopt, 0, 0},
      {"2025-01-01_240000_manual", std::nullopt, 0, 0},
      {"2025-01-01_006000_manual", std::nullopt, 0, 0},
      {"2025-1-01_000000_manual", std::nullopt, 0, 0},
      {"25-01-01_000000_manual", std::nullopt, 0, 0},
      {"2025-01-01_0000000_manual", std::nullopt, 0, 0},
      {"2025-01-01_000000", std::nullopt, 0, 0},
      {"2025-01-01T000000_manual", std::nullopt, 0, 0},
      {"_manual", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_backup_name(c.name);
    // Has to be an ASSERT: the lines below dereference both optionals, which must be filled or
    // empty together.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind);
    EXPECT_EQ(parsed->taken_at, c.taken_at);
    EXPECT_EQ(parsed->suffix, c.suffix);
  }
}

TEST(BackupNames, KindNamesAreExact) {
  // Writing a kind and reading it back must give the same kind, so a folder's name is enough to
  // recover it.
  for (auto k : {BackupKind::startup, BackupKind::entry, BackupKind::manual, BackupKind::pre_restore,
                 BackupKind::pre_clear, BackupKind::pre_import}) {
    EXPECT_EQ(backup_kind_from_text(backup_kind_name(k)), k);
  }
  // Case, blanks and the hyphen all matter; pre_restore is the spelling of the enumerator, not the
  // text used in folder names.
  for (const char* t : {"Manual", "MANUAL", " manual", "pre_restore", "", "prerestore"}) {
    EXPECT_FALSE(backup_kind_from_text(t).has_value()) << t;
  }
}

TEST(BackupNames, MomentTextIsTheUtcSecondRoundedDown) {
  struct Case {
    int64_t millis;
    const char* text;
  };
  // Negative values show the rounding direction: -1 belongs to the second that starts at -1000, so
  // it gives 23:59:59, where cutting toward zero would give 1970. The last two rows are the final
  // and the first millisecond that a four-digit year can express.
  const Case cases[] = {
      {0, "1970-01-01_000000"},
      {1741940102999, "2025-03-14_081502"},
      {-1, "1969-12-31_235959"},
      {-1000, "1969-12-31_235959"},
      {-1001, "1969-12-31_235958"},
      {951782400000, "2000-02-29_000000"},
      {253402300799999, "9999-12-31_235959"},
      {-62167219200000, "0000-01-01_000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_time_text(c.millis), c.text) << c.millis;
    // The writer's name always reads back to its own second.
    auto back = parse_backup_name(std::string(c.text) + "_entry");
    ASSERT_TRUE(back) << c.text;
    // In C++ the remainder takes the sign of the dividend, so it is shifted to be non-negative
    // first. For -1: -1 % 1000 is -1, plus 1000 is 999, and -1 - 999 = -1000.
    EXPECT_EQ(back->taken_at, c.millis - ((c.millis % 1000) + 1000) % 1000);
  }
  // The first two values lie one millisecond outside either end of the range; the int64 extremes
  // must be refused in the same way and not wrap around.
  for (int64_t bad : {int64_t{253402300800000}, int64_t{-62167219200001}, INT64_MAX, INT64_MIN}) {
    EXPECT_EQ(api_failure([&] { backup_time_text(bad); }), "validation: validation error: invalid timestamp");
  }
}

TEST(BackupReadme, MatchesTheGoldenBytes) {
  const std::string manual = read_whole_file(kData / "README-manual.txt");
  const std::string automatic = read_whole_file(kData / "README-automatic.txt");
  // The last argument chooses between the manual and the automatic text; version and moment are
  // the same in both calls.
  EXPECT_EQ(backup_readme("1.0.6", "2025-03-14_081502", true), manual);
  EXPECT_EQ(backup_readme("1.0.6", "2025-03-14_081502", false), automatic);
  // Every line ends with CR LF, the last one included, and no line feed stands alone.
  for (const std::string& text : {manual, automatic}) {
    // The expected files themselves are scanned, so a tool that rewrites their line endings is
    // noticed here, and the comparisons above carry the result over to backup_readme.
    ASSERT_TRUE(text.ends_with("\r\n"));
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_EQ(text[i - 1], '\r');
      }
    }
  }
}

TEST(DefaultBackupRoot, FollowsTheDocumentsFolder) {
  ScratchDir scratch;
  const fs::path home = scratch / "home";
  fs::create_directories(home / ".config");
  EnvScope env;
  // HOME points into the scratch folder and the variable is cleared, so the machine's own settings
  // cannot decide the result. Each later step builds on the files left by the one before.
  env.set("HOME", home.string());
  env.set("XDG_DOCUMENTS_DIR", std::nullopt);
  const fs::path tail = fs::path("Trevla") / "backups";
  const fs::path dirs_file = home / ".config" / "user-dirs.dirs";

  // Nothing at all: the home folder.
  EXPECT_EQ(default_backup_root(), home / tail);
  // ~/Documents once it exists.
  fs::create_directories(home / "Documents");
  EXPECT_EQ(default_backup_root(), home / "Documents" / tail);
  // The user-dirs file wins over ~/Documents, with $HOME expanded or an absolute path.
  std::ofstream(dirs_file) << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  // Dokumente was never created, so a folder named in the file is taken without existing, unlike
  // ~/Documents, which counted only once it was there.
  EXPECT_EQ(default_backup_root(), home / "Dokumente" / tail);
  // Opening the stream truncates the file, so this line replaces the earlier ones. The temporary
  // closes at the end of the statement, so the text is on disk before the next call reads it.
  std::ofstream(dirs_file) << "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n";
  EXPECT_EQ(default_backup_root(), fs::path("/srv/papers") / tail);
  // A line that is not an absolute folder is ignored.
  std::ofstream(dirs_file) << "XDG_DOCUMENTS_DIR=\"papers\"\n";
  EXPECT_EQ(default_backup_root(), home / "Documents" / tail);
  // The variable itself comes first, when absolute.
  env.set("XDG_DOCUMENTS_DIR", "/data/docs");
  EXPECT_EQ(default_backup_root(), fs::path("/data/docs") / tail);
  env.set("XDG_DOCUMENTS_DIR", "relative/docs");
  // Both sources are relative now, the variable and the line still in the file, so the search
  // falls through to ~/Documents.
  EXPECT_EQ(default_backup_root(), home / "Documents" / tail);
  // No home and no variable: nowhere to write.
  env.set("XDG_DOCUMENTS_DIR", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(api_failure([] { default_backup_root(); }),
            "validation: validation error: cannot resolve a place to write: HOME is not set");
}

TEST(BackupPaths, SameFolderAndSyncedTables) {
  // Repeated and trailing slashes make no difference, but letter case does, and a parent folder is
  // not the same as its child.
  EXPECT_TRUE(same_folder_path("/home/a/Documents/Trevla/backups", "/home/a/Documents/Trevla/backups/"));
  EXPECT_TRUE(same_folder_path("/home/a//Documents/Trevla/backups", "/home/a/Documents/Trevla/backups"));
  EXPECT_FALSE(same_folder_path("/home/a/documents/Trevla/backups", "/home/a/Documents/Trevla/backups"));
  EXPECT_FALSE(same_folder_path("/home/a/Documents/Trevla", "/home/a/Documents/Trevla/backups"));

  struct Case {
    const char* path;
    bool synced;
  };
  // Matching ignores case and finds a marker inside a longer word, which is why a user folder
  // called omega counts as synced. "Google Drive" matches with a space or with none, but not with
  // an underscore, and "drop box" does not match at all.
  const Case cases[] = {
      {"/home/a/OneDrive/Trevla", true},      {"/home/a/ONEDRIVE - Firma/x", true},
      {"/home/a/Dropbox/backups", true},      {"/home/a/Google Drive/b", true},
      {"/home/a/GoogleDrive/b", true},        {"/home/a/iCloud/b", true},
      {"/home/omega/Documents/Trevla", true}, {"/home/a/Documents/Trevla/backups", false},
      {"/home/a/Google_Drive/b", false},      {"/home/a/drop box/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_synced(c.path), c.synced) << c.path;
}

TEST(PlainCopy, FieldQuotingTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A comma, a double quote, a line feed or a carriage return puts the field in quotes, and inner
  // quotes are doubled: say "hi" grows from 8 to 12 characters, two for the doubling and two for
  // the outer pair. Empty text and leading blanks stay unquoted.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" leading space", " leading space"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"0.00000001", "0.00000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}
