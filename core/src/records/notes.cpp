/*
 * Builds a note's JSON object in the key order written here.
 */
#include "records/notes.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const Note& n) {
  ojson j;
  j["id"] = n.id;
  // Looked up in kImportances, so a new level needs a row there too.
  j["importance"] = variant_to_name(kImportances, n.importance);
  j["asset_id"] = or_null(n.asset_id);
  j["pair_id"] = or_null(n.pair_id);
  j["subject"] = n.subject;
  j["body"] = n.body;
  j["created_at"] = n.created_at;
  j["updated_at"] = n.updated_at;
  return j;
}

}  // namespace trevla
