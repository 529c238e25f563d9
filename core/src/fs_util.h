#pragma once
// File helpers for the small files beside the journal (key file, look file, unlock attempts):
// whole-file reads, writes that a crash can never leave half done, private folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trevla {

// The whole file as bytes. Throws ApiError::io with the OS reason (a missing file included).
std::string read_whole_file(const std::filesystem::path& path);
// The whole file, or nullopt on any failure.
std::optional<std::string> try_read_whole_file(const std::filesystem::path& path);

// `path` with ".tmp" appended to its file name ("trevla.key" -> "trevla.key.tmp").
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Writes `bytes` to `path` (created 0600, or truncated) and flushes them to stable storage.
// Not atomic by itself: used for a temporary file that is renamed into place later.
// Throws ApiError::io.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` (same folder) and flushes the folder so the rename survives a
// power cut. Throws ApiError::io; on failure `to` is unchanged.
void rename_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `path` so that a reader (or a crash) sees either the old content or the new one:
// a 0600 temporary file beside it (temp_path_for), write, fsync, rename, fsync of the folder.
// Throws ApiError::io; on failure the old file is unchanged and the temporary file removed.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Puts a file with `bytes` at `path` without ever opening what is there: a new temporary file in
// the same folder (a hidden name of its own, ".trevla-write-" and six characters, created 0600), written and flushed, then renamed
// over `path`. A regular file already at `path` is replaced by name (whatever else links to it
// keeps its content) and its permission bits go over to the new one. Throws ApiError::io; on
// failure `path` is unchanged and the temporary file removed.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes a file; a missing file is no error. Throws ApiError::io for anything else.
void remove_file(const std::filesystem::path& path);

}  // namespace trevla
