#pragma once
// The key file `trevla.key`: the journal's random data key, wrapped under the password and
// (once the user has one) under the recovery code, plus the password hint.
//
// The data key never touches the disk in the clear. Every wrap derives a fresh wrapping key
// with Argon2id (64 MiB, 3 passes, one lane) over a fresh salt and seals the data key with
// XChaCha20-Poly1305 under a fresh nonce. Key material is wiped as soon as it is not needed.
//
// A derivation takes a fraction of a second and 64 MiB: call these without holding the
// application state's lock or a connection lock.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace trevla {

// 32 bytes of secret key material, wiped when it goes away (copies wipe themselves too).
class SecretKey {
 public:
  static constexpr size_t kSize = 32;
  SecretKey();
  ~SecretKey();
  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr size_t size() { return kSize; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), kSize}; }
  bool operator==(const SecretKey& other) const;
  // Fresh random bytes from the operating system's generator.
  static SecretKey random();

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// One wrapped copy of the data key; the three members are Base64 text as stored.
struct Slot {
  std::string salt;     // 16 bytes
  std::string nonce;    // 24 bytes
  std::string wrapped;  // 32-byte key sealed + 16-byte tag
  bool operator==(const Slot&) const = default;
};

struct KeyFile {
  int version = 1;  // kept as read when the file is rewritten
  Slot password;
  std::optional<Slot> recovery;
  std::optional<std::string> hint;
  bool operator==(const KeyFile&) const = default;
};

inline constexpr const char* kKeyFileName = "trevla.key";

// Where a key file waits while it is not yet valid for the journal ("trevla.key.tmp").
std::filesystem::path key_tmp_path(const std::filesystem::path& key_path);
// The key file beside the database, or not_found "trevla.key is missing beside the database".
std::filesystem::path key_file_beside(const std::filesystem::path& db_path);

// Reading: io when the file cannot be read, validation "trevla.key is not readable: {}"
// when it is not a key file (a known member twice, a required one missing, a wrong type).
KeyFile parse_key_file(std::string_view text);
KeyFile read_key_file(const std::filesystem::path& key_path);

// Two-space indented JSON in the fixed member order, absent members left out, no final newline.
std::string serialize_key_file(const KeyFile& kf);
// Atomic replace of the key file (through trevla.key.tmp). Throws ApiError::io.
void write_key_file(const KeyFile& kf, const std::filesystem::path& key_path);

// A new data key wrapped under the password and, when given, the recovery code (which must
// parse), with the hint cleaned. Writes nothing.
std::pair<KeyFile, SecretKey> new_key_file(std::string_view password, std::optional<std::string_view> recovery,
                                           std::optional<std::string_view> hint);

// Argon2id (v1.3, t=3, m=65536 KiB, p=1) over the secret's bytes. The salt must be 16 bytes
// (the size the library takes): below 8 bytes validation "kdf: salt is too short",
// any other length bad_password.
SecretKey derive_wrapping_key(std::string_view secret, std::string_view salt);

Slot wrap_data_key(std::string_view secret, const SecretKey& data_key);
// validation "trevla.key is damaged" for bad Base64 or a nonce that is not 24 bytes;
// bad_password for a wrong secret or anything tampered with.
SecretKey unwrap_data_key(std::string_view secret, const Slot& slot);

// The normalised 30-character code ("RECOVERY-…" or the older "TREVLA…" prefix, any case,
// hyphens and blanks, O for 0 and I/L for 1), or validation.
std::string parse_recovery_key(std::string_view typed);
// bad_password when the file has no recovery slot.
SecretKey unwrap_recovery_slot(const KeyFile& kf, std::string_view typed);
// A fresh code "RECOVERY-XXXXX-…" (six groups of five, 150 random bits).
std::string new_recovery_code();

// Trimmed hint, or nullopt when nothing remains.
std::optional<std::string> clean_hint(std::optional<std::string_view> hint);

// Standard Base64 with padding; decoding accepts only the canonical form (no blanks).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace trevla
