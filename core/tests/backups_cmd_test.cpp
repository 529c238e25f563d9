// Backups through trevla-cmd, as the page would drive them: a note, a copy by hand, the list,
// a restore that brings the note back, and the folder picker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_state.h"
#include "dispatcher.h"
#include "platform/headless_platform.h"
#include "support/cmd_journal.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

// The steps run in one process and build on each other. The copy has to be taken while the note
// exists, the note is then deleted, and only the restore can explain its return at the end.
TEST(BackupCommandTool, NoteCopyListRestore) {
  CmdJournal j(std::nullopt);
  CmdProcess& p = j.process();
  const fs::path home = j.home();

  ASSERT_TRUE(p.call("save_note", {{"assetId", 1}, {"body", "keep dollars for fees"}, {"importance", "Important"}})
                  .contains("ok"));

  const json made = p.call("create_backup", {{"kind", "manual"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  // The nine are the CSV files; the database and the README are in the folder but not in this
  // list.
  EXPECT_EQ(made["ok"]["files"].size(), 9u);
  // This exact text has to come back from list_backups and as restored_from, so it is kept as a
  // string.
  const std::string path = made["ok"]["path"];
  EXPECT_EQ(fs::path(path).parent_path(), home / "Trevla" / "backups");
  EXPECT_TRUE(fs::exists(fs::path(path) / "ledger.csv"));

  const json listed = p.call("list_backups");
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["path"], path);
  EXPECT_EQ(listed["ok"][0]["kind"], "manual");
  EXPECT_EQ(listed["ok"][0]["restorable"], true);

  ASSERT_TRUE(p.call("delete_note", {{"id", 1}}).contains("ok"));
  // Comparing the whole reply makes an error fail here as well as a note that survived.
  EXPECT_EQ(p.call("list_notes"), json({{"ok", json::array()}}));

  const json restored = p.call("restore_backup", {{"path", path}, {"password", "pw"}});
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  EXPECT_EQ(restored["ok"]["restored_from"], path);
  // previous_state names another folder, which must hold a database once the restore is done.
  EXPECT_TRUE(fs::exists(fs::path(restored["ok"]["previous_state"].get<std::string>()) / "trevla.db"));
  const json notes = p.call("list_notes");
  ASSERT_EQ(notes["ok"].size(), 1u);
  EXPECT_EQ(notes["ok"][0]["body"], "keep dollars for fees");
  EXPECT_EQ(notes["ok"][0]["importance"], "Important");

  EXPECT_EQ(p.finish(), 0);
}

TEST(BackupFolderPicker, AnswersTheChosenFolderOrNull) {
  AppState state;
  HeadlessPlatform platform;
  Dispatcher dispatcher(state, platform);
  // One answer serves one dialog: the first call uses it up and the second gets null.
  platform.set_next_dialog_answer("/media/usb/Trevla backups");
  EXPECT_EQ(dispatcher.call("pick_backup_folder", json::object()).dump(), R"({"ok":"/media/usb/Trevla backups"})");
  // Dismissed; and the store stays as it was (locked, nothing written).
  EXPECT_EQ(dispatcher.call("pick_backup_folder", json::object()).dump(), R"({"ok":null})");
  // Picking a folder needs no open journal and must not open one.
  EXPECT_FALSE(state.is_open());
}
