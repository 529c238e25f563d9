#pragma once
// Notes: one per asset or pair, with an importance level the writer chooses.
// The page's side (the level's names, the record it reads) is records/notes.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla {

// In list order: very important first, normal last.
enum class Importance { very_important, important, todo, normal };

inline constexpr size_t kNoteMaxChars = 4000;

// VERY_IMPORTANT, IMPORTANT, TODO, NORMAL as stored; reading anything else is
// validation "unknown Importance: {}".
std::string_view importance_code(Importance level);
Importance importance_from_code(std::string_view code);

struct Note {
  int64_t id = 0;
  Importance importance = Importance::normal;
  std::optional<int64_t> asset_id;
  std::optional<int64_t> pair_id;
  std::string subject;  // "ADA", or "ADA/USDT" for a pair
  std::string body;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

std::vector<Note> list_notes(Db& db);
// Creates the note about the subject or replaces its text and level; returns its id.
int64_t save_note(Db& db, std::optional<int64_t> asset_id, std::optional<int64_t> pair_id, std::string_view body,
                  Importance importance);
// not_found "no such note" when there is none with that id.
void delete_note(Db& db, int64_t id);

}  // namespace trevla
