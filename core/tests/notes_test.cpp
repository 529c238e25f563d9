// Notes through the commands: one per asset or pair, trimming and limits, levels and order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "support/backup_fixture.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;

namespace {

// Fixture with a few assets and one pair under fixed ids, so tests can name a note's subject by
// number.
class NotesTest : public JournalTest {
 protected:
  // The base set-up has to run first, since the inserts need its open journal.
  void SetUp() override {
    JournalTest::SetUp();
    // USD is asset 1 (seeded); ADA 2, USDT 3; pair ADA/USDT 1.
    exec("INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (2, 'a2', 'ADA', 'CRYPTO', 0), "
         "(3, 'a3', 'USDT', 'CRYPTO', 0);"
         "INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES (1, 'p1', 2, 3, 0);");
  }
  // The subjects are json, not integers, so a test can pass null for the one that does not apply.
  // The call is expected to succeed and gives back the note's id.
  int64_t save(json asset, json pair, const std::string& body, const std::string& level) {
    return session.ok("save_note", {{"assetId", asset}, {"pairId", pair}, {"body", body}, {"importance", level}});
  }
};

}  // namespace

TEST_F(NotesTest, SaveTrimsAndReplacesTheNoteAboutTheSameSubject) {
  set_test_clock(1000);
  const int64_t id = save(2, nullptr, " \n\u00a0 watch the unlock \t\n", "Important");
  set_test_clock(5000);
  // The same subject gives the same id, so the second save replaces the note and adds none.
  EXPECT_EQ(save(2, nullptr, "sold half", "Todo"), id);
  // A note about the pair is another note, and its subject spells the pair out.
  const int64_t pair_note = save(nullptr, 1, "range 0.3-0.5", "Normal");
  EXPECT_NE(pair_note, id);

  const json list = session.ok("list_notes");
  ASSERT_EQ(list.size(), 2u);
  // Replacing keeps created_at at 1000 and moves only updated_at to 5000. The whole object is
  // compared, so a new or missing member fails here too.
  EXPECT_EQ(list[0].dump(), json({{"asset_id", 2},
                                  {"body", "sold half"},
                                  {"created_at", 1000},
                                  {"id", id},
                                  {"importance", "Todo"},
                                  {"pair_id", nullptr},
                                  {"subject", "ADA"},
                                  {"updated_at", 5000}})
                                .dump());
  EXPECT_EQ(list[1]["subject"], "ADA/USDT");
  EXPECT_EQ(list[1]["asset_id"], nullptr);
  EXPECT_EQ(count("notes WHERE body = 'sold half' AND importance = 'TODO'"), 1);
  // The level may also come as an object naming it.
  EXPECT_EQ(session.ok("save_note", {{"assetId", 2}, {"pairId", nullptr}, {"body", "x"},
                                      {"importance", {{"VeryImportant", nullptr}}}}),
            id);
}

TEST_F(NotesTest, RefusalsWriteNothing) {
  // The limit counts characters, not bytes: 3999 letters and one two-byte letter still fit, while
  // 3999 and "ab" make 4001 and are refused below.
  const std::string at_limit(3999, 'a');
  EXPECT_GT(save(2, nullptr, at_limit + "\u00e9", "Normal"), 0);  // 4000 characters, 4001 bytes
  struct Case {
    json asset, pair;
    std::string body;
    std::string error;
  };
  // The blank body includes an em space, so trimming has to know Unicode spaces. The one-sided
  // cases use asset 3, which has no note, so a wrongly accepted save would raise the count.
  const Case cases[] = {
      {2, 1, "both", "validation: validation error: a note is about one coin or one market"},
      {nullptr, nullptr, "neither", "validation: validation error: a note is about one coin or one market"},
      {3, nullptr, " \n\t\u2003 ", "validation: validation error: the note is empty"},
      {3, nullptr, at_limit + "ab", "validation: validation error: a note runs to at most 4000 characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session.err("save_note", {{"assetId", c.asset}, {"pairId", c.pair}, {"body", c.body}, {"importance", "Normal"}}),
              c.error);
  }
  // Asset 99 does not exist, and that is reported by the database, not by the checks on the note.
  // Only the start of the message is compared.
  EXPECT_TRUE(session.err("save_note", {{"assetId", 99}, {"body", "x"}, {"importance", "Normal"}}).starts_with("database: "));
  EXPECT_EQ(count("notes"), 1);

  // Unknown levels are refused while the arguments are read.
  for (const char* level : {"INFO", "Info", "normal"}) {
    // Names are case-sensitive, so "normal" is refused although "Normal" is a level.
    const json args = {{"assetId", 3}, {"body", "x"}, {"importance", level}};
    const std::string text = session.err("save_note", args);
    EXPECT_EQ(text, std::string("<not an ApiError> {\"err\":\"invalid args `importance` for command `save_note`: "
                                "unknown variant `") +
                        level + "`, expected one of `VeryImportant`, `Important`, `Todo`, `Normal`\"}");
  }
  // The object form names the level with null; a value there is refused, not dropped.
  const std::pair<json, std::string> objects[] = {
      {{{"Important", 1}}, "invalid type: integer `1` under `Important`, expected null"},
      {{{"Todo", "x"}}, "invalid type: string \"x\" under `Todo`, expected null"},
      {{{"Important", json::array()}}, "invalid type: sequence under `Important`, expected null"},
      {{{"Normal", nullptr}, {"Todo", nullptr}}, "invalid type: map, expected a name of Importance"},
  };
  for (const auto& [level, reason] : objects) {
    const json args = {{"assetId", 3}, {"body", "x"}, {"importance", level}};
    // The expected text is built as JSON and dumped, so the quotes around "x" are escaped just as
    // in the real reply.
    const json refusal = {{"err", "invalid args `importance` for command `save_note`: " + reason}};
    EXPECT_EQ(session.err("save_note", args), "<not an ApiError> " + refusal.dump()) << level.dump();
  }
  EXPECT_EQ(count("notes"), 1);
}

TEST_F(NotesTest, ListOrderDeleteAndTheLockedStore) {
  // The clock runs against the levels: the most important note is the oldest, so sorting by time
  // alone would give another order.
  set_test_clock(3000);
  save(2, nullptr, "normal, newest", "Normal");
  set_test_clock(1000);
  const int64_t very = save(3, nullptr, "very important, oldest", "VeryImportant");
  set_test_clock(2000);
  save(nullptr, 1, "to do", "Todo");
  set_test_clock(2500);
  save(1, nullptr, "normal, older", "Normal");

  std::vector<std::string> bodies;
  for (const auto& n : session.ok("list_notes")) bodies.push_back(n["body"]);
  // The level decides first, and the newer note comes first within a level: 3000 before 2500 for
  // the two normal ones.
  EXPECT_EQ(bodies, (std::vector<std::string>{"very important, oldest", "to do", "normal, newest", "normal, older"}));

  EXPECT_EQ(session.ok("delete_note", {{"id", very}}), nullptr);
  // Deleting the same note again is an error and not a silent success.
  EXPECT_EQ(session.err("delete_note", {{"id", very}}), "not_found: not found: no such note");
  EXPECT_EQ(session.ok("list_notes").size(), 3u);

  (void)session.state().close();
  // With the store closed, reading, saving and deleting all give the same refusal.
  EXPECT_EQ(session.err("list_notes"), kBadPassword);
  EXPECT_EQ(session.err("save_note", {{"assetId", 2}, {"body", "x"}, {"importance", "Normal"}}), kBadPassword);
  EXPECT_EQ(session.err("delete_note", {{"id", 1}}), kBadPassword);
}
