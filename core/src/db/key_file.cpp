/*
 * Keeps the journal's data key in a small JSON file, sealed separately under each secret that may
 * open it. Creation draws a random key, seals it under the password and, if given, the recovery
 * code, and an atomic rename puts the serialised result on disk. Opening runs the other way: the
 * parser checks structure alone, then unwrapping decodes a slot's Base64, derives the wrapping key
 * from the secret and the slot's salt, and lets the authentication tag decide whether the secret
 * fits. Broken JSON or Base64 surfaces as a validation error, a secret that does not fit as
 * bad_password.
 */
#include "db/key_file.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_error.h"
#include "db/location.h"
#include "fs_util.h"
#include "helpers.h"

namespace trevla {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A slot stores its salt, nonce and sealed key but not these costs, so they are in effect part of
// the file format: with other values the same password derives a different wrapping key and
// existing slots stop opening.
constexpr unsigned long long kOpsLimit = 3;
constexpr size_t kMemLimit = 65536ull * 1024ull;  // 64 MiB
constexpr size_t kSaltBytes = 16;
constexpr size_t kArgonMinSalt = 8;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
// Exactly 32 symbols, so five random bits pick one in new_recovery_code. I, L, O and U are left
// out; parse_recovery_key maps the first three to digits and refuses a U.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kCodeChars = 30;

// crypto_pwhash takes a bare salt pointer and reads this many bytes from it, so the length check
// in derive_wrapping_key protects that read only while the two constants agree.
static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);
// The cipher also reads its key through a bare pointer, so a SecretKey must be exactly one cipher
// key long.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == SecretKey::kSize);

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure. Throwing leaves the once_flag unset, and the next call tries again.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  });
}

// Wipes a byte buffer when it goes out of scope.
struct Wiped {
  std::vector<unsigned char> bytes;
  // The buffer gets its full size here because a vector that grows later frees its old block
  // without wiping it.
  explicit Wiped(size_t n) : bytes(n) {}
  ~Wiped() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
  unsigned char* data() { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

ApiError unreadable(const std::string& reason) {
  return ApiError::validation("{} is not readable: {}", Fixed(kKeyFileName), Shown{reason, kMessageChars});
}
ApiError damaged() { return ApiError::validation("{} is damaged", Fixed(kKeyFileName)); }

std::string strip_json_prefix(const std::string& what) {
  // nlohmann prefixes "[json.exception.parse_error.101] "; the reason reads better without it.
  if (!what.empty() && what.front() == '[') {
    auto pos = what.find("] ");
    if (pos != std::string::npos) return what.substr(pos + 2);
  }
  return what;
}

// Names the members the parser reads, by the object that holds them. A repeated member outside
// this list is tolerated, since its value is not used.
bool is_known(const std::string& container, const std::string& key) {
  if (container.empty())  // the top level
    return key == "version" || key == "password" || key == "recovery" || key == "hint";
  if (container == "password" || container == "recovery")
    return key == "salt" || key == "nonce" || key == "wrapped";
  return false;
}

const char* type_word(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

std::string slot_text(const json& obj, const char* slot_name, const char* member) {
  auto it = obj.find(member);
  if (it == obj.end()) throw unreadable(fmt::format("`{}` has no member `{}`", slot_name, member));
  if (!it->is_string())
    throw unreadable(fmt::format("`{}.{}` must be text, not {}", slot_name, member, type_word(*it)));
  return it->get<std::string>();
}

// Checks presence and type only. Bad Base64 or a wrong length comes to light in unwrap_data_key,
// so such a file still parses and its hint can be read.
Slot read_slot(const json& j, const char* name) {
  if (!j.is_object()) throw unreadable(fmt::format("`{}` must be an object, not {}", name, type_word(j)));
  Slot s;
  s.salt = slot_text(j, name, "salt");
  s.nonce = slot_text(j, name, "nonce");
  s.wrapped = slot_text(j, name, "wrapped");
  return s;
}

// ordered_json writes members in the order they are added; plain json would sort them by name and
// put nonce before salt.
ordered_json slot_json(const Slot& s) {
  ordered_json j;
  j["salt"] = s.salt;
  j["nonce"] = s.nonce;
  j["wrapped"] = s.wrapped;
  return j;
}

}  // namespace

// ---- SecretKey -------------------------------------------------------------------------

SecretKey::SecretKey() = default;
// A plain memset on memory about to die may be dropped by the optimiser; sodium_memzero is not.
SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }
// Declaring the copy operations and the destructor suppresses the implicit moves, so std::move on
// a SecretKey copies as well. The source keeps its bytes until its own destructor wipes them.
SecretKey::SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
SecretKey& SecretKey::operator=(const SecretKey& other) {
  bytes_ = other.bytes_;
  return *this;
}
// sodium_memcmp takes the same time wherever the first difference lies, so the comparison does not
// reveal how many leading bytes match.
bool SecretKey::operator==(const SecretKey& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}
SecretKey SecretKey::random() {
  ensure_sodium();
  SecretKey k;
  randombytes_buf(k.data(), kSize);
  return k;
}

// ---- Base64 ------------------------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  // The length counts the terminating NUL: a 16-byte salt gives 25 here and 24 characters of text
  // after the resize below.
  const size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Four characters carry at most three bytes, and the extra 3 covers what the integer division
  // drops. A 24-character salt gets 24 / 4 * 3 + 3 = 21 bytes of room and decodes to 16.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t bin_len = 0;
  // No characters to ignore and no end pointer: the whole text must be canonical Base64.
  // (With an end pointer the decoder stops early at a blank and still reports success.)
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &bin_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(bin_len);
  return out;
}

// ---- paths -----------------------------------------------------------------------------

fs::path key_tmp_path(const fs::path& key_path) {
  fs::path p = key_path;
  // Swaps the extension ".key" for ".key.tmp", which keeps the waiting file in the same directory,
  // where a rename can replace the real one.
  p.replace_extension("key.tmp");
  return p;
}

fs::path key_file_beside(const fs::path& db_path) {
  fs::path p = key_path_for(db_path);
  std::error_code ec;
  // The error_code overload does not throw; a lookup that fails for another reason returns false
  // and is reported as missing too.
  if (!fs::exists(p, ec))
    throw ApiError::not_found("{} is missing beside the database", Fixed(kKeyFileName));
  return p;
}

// ---- reading and writing -----------------------------------------------------------------

KeyFile parse_key_file(std::string_view text) {
  // The DOM keeps the last of two equal members; a known member given twice must make the
  // file unreadable instead, so the keys are watched while the parser sees them.
  struct Frame {
    std::string name;  // the member this object is the value of ("" for the top level)
    std::set<std::string> seen;
    std::string last_key;
  };
  // A stack of the objects now open, innermost last. The parser callback pushes at each object
  // start and pops at its end, so back() is the object whose keys are arriving.
  std::vector<Frame> frames;
  std::optional<std::string> duplicate;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: {
        std::string name = frames.empty() ? std::string() : frames.back().last_key;
        // With one frame open, the new object is a top-level member and takes that member's name.
        // With two or more it gets a name is_known does not list, so a "salt" nested inside a
        // slot's member cannot count as the slot's own.
        if (!frames.empty() && frames.size() > 1) name = "\x01";  // deeper than a slot: nothing known
        frames.push_back(Frame{std::move(name), {}, {}});
        break;
      }
      case json::parse_event_t::object_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        if (frames.empty()) break;
        Frame& f = frames.back();
        std::string k = parsed.get<std::string>();
        // insert() reports false for a key already seen in this object. The first repeat of a
        // known member is kept for the error message, as "hint" at the top level or
        // "password.salt" inside a slot.
        if (!f.seen.insert(k).second && is_known(f.name, k) && !duplicate)
          duplicate = f.name.empty() ? k : f.name + "." + k;
        f.last_key = std::move(k);
        break;
      }
      case json::parse_event_t::array_start:
        // A value inside a list is never a slot.
        if (!frames.empty()) frames.back().last_key = "\x01";
        break;
      default:
        break;
    }
    // Returning true keeps the value; false would make the parser drop it from the result.
    return true;
  };

  json j;
  try {
    j = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    throw unreadable(shown_parse_error(strip_json_prefix(e.what())));
  }
  if (duplicate) throw unreadable(fmt::format("the member `{}` is given twice", *duplicate));
  if (!j.is_object()) throw unreadable(fmt::format("expected an object, not {}", type_word(j)));

  KeyFile kf;
  auto v = j.find("version");
  if (v == j.end()) throw unreadable("the member `version` is missing");
  // is_number_integer also holds for unsigned values but not for floats, so 1 passes while 1.0 and
  // 256 are refused. The range test keeps the later cast to int lossless.
  if (!v->is_number_integer() || v->get<int64_t>() < 0 || v->get<int64_t>() > 255 ||
      (v->is_number_unsigned() && v->get<uint64_t>() > 255))
    throw unreadable("`version` must be a whole number from 0 to 255");
  kf.version = static_cast<int>(v->get<int64_t>());

  auto p = j.find("password");
  if (p == j.end()) throw unreadable("the member `password` is missing");
  kf.password = read_slot(*p, "password");

  auto r = j.find("recovery");
  // An explicit null means the same as an absent member, here and for the hint.
  if (r != j.end() && !r->is_null()) kf.recovery = read_slot(*r, "recovery");

  auto h = j.find("hint");
  if (h != j.end() && !h->is_null()) {
    if (!h->is_string()) throw unreadable(fmt::format("`hint` must be text, not {}", type_word(*h)));
    kf.hint = h->get<std::string>();
  }
  return kf;
}

KeyFile read_key_file(const fs::path& key_path) { return parse_key_file(read_whole_file(key_path)); }

std::string serialize_key_file(const KeyFile& kf) {
  ordered_json j;
  j["version"] = kf.version;
  j["password"] = slot_json(kf.password);
  if (kf.recovery) j["recovery"] = slot_json(*kf.recovery);
  if (kf.hint) j["hint"] = *kf.hint;
  try {
    // dump throws on text that is not valid UTF-8, which a caller's hint may contain.
    return j.dump(2);
  } catch (const json::exception& e) {
    throw ApiError::validation("could not encode {}: {}", Fixed(kKeyFileName), Shown{strip_json_prefix(e.what()), kMessageChars});
  }
}

void write_key_file(const KeyFile& kf, const fs::path& key_path) {
  // Encoding comes before any file is touched, so a key file that cannot be encoded leaves the
  // disk as it was.
  const std::string text = serialize_key_file(kf);
  write_file_synced(key_tmp_path(key_path), text);
  try {
    rename_synced(key_tmp_path(key_path), key_path);
  } catch (...) {
    // A failed rename must not leave the temporary behind, because opening a journal without a key
    // file tries a leftover trevla.key.tmp.
    remove_file(key_tmp_path(key_path));
    throw;
  }
}

// ---- derivation and wrapping ---------------------------------------------------------------

SecretKey derive_wrapping_key(std::string_view secret, std::string_view salt) {
  ensure_sodium();
  // Both length checks must come before crypto_pwhash, which is not told how long the salt is.
  if (salt.size() < kArgonMinSalt) throw ApiError::validation("kdf: salt is too short");
  // Argon2 itself takes longer salts, but no key file we write has one; treat it as a
  // slot that does not open.
  if (salt.size() != kSaltBytes) throw ApiError::bad_password();
  SecretKey out;
  if (crypto_pwhash(out.data(), out.size(), secret.data(), secret.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), kOpsLimit, kMemLimit,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw ApiError::validation("kdf: the derivation could not get its memory");
  return out;
}

Slot wrap_data_key(std::string_view secret, const SecretKey& data_key) {
  ensure_sodium();
  unsigned char salt[kSaltBytes];
  unsigned char nonce[kNonceBytes];
  // Salt and nonce are drawn anew at every wrap, so sealing the same data key twice under one
  // password gives unrelated slots.
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(nonce, sizeof nonce);
  SecretKey wrapping =
      derive_wrapping_key(secret, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
  // 32 key bytes plus the 16-byte tag make 48, stored as 64 Base64 characters.
  unsigned char sealed[SecretKey::kSize + kTagBytes];
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, &sealed_len, data_key.data(), data_key.size(), nullptr, 0,
                                                 nullptr, nonce, wrapping.data()) != 0)
    throw ApiError::validation("could not wrap the key");
  Slot s;
  s.salt = base64_encode(std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
  s.nonce = base64_encode(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
  s.wrapped = base64_encode(std::string_view(reinterpret_cast<const char*>(sealed), sealed_len));
  return s;
}

SecretKey unwrap_data_key(std::string_view secret, const Slot& slot) {
  ensure_sodium();
  auto salt = base64_decode(slot.salt);
  auto nonce = base64_decode(slot.nonce);
  auto wrapped = base64_decode(slot.wrapped);
  if (!salt || !nonce || !wrapped) throw damaged();
  // The decryption call takes the nonce without a length, so a short one would be read past its
  // end. Checking here also avoids a costly derivation for a damaged slot.
  if (nonce->size() != kNonceBytes) throw damaged();
  SecretKey wrapping = derive_wrapping_key(secret, *salt);
  // Keeps the subtraction below from wrapping round to a huge size when the sealed text is shorter
  // than its tag.
  if (wrapped->size() < kTagBytes) throw ApiError::bad_password();
  Wiped plain(wrapped->size() - kTagBytes);
  unsigned long long plain_len = 0;
  // The tag covers the whole sealed key, so a wrong secret and an altered slot fail alike here and
  // cannot be told apart.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                 reinterpret_cast<const unsigned char*>(wrapped->data()),
                                                 wrapped->size(), nullptr, 0,
                                                 reinterpret_cast<const unsigned char*>(nonce->data()),
                                                 wrapping.data()) != 0)
    throw ApiError::bad_password();
  // A slot can authenticate and still hold something other than 32 bytes; the copy below needs
  // exactly that many.
  if (plain_len != SecretKey::kSize) throw ApiError::bad_password();
  SecretKey key;
  std::copy_n(plain.data(), SecretKey::kSize, key.data());
  return key;
}

// ---- recovery codes --------------------------------------------------------------------------

std::string parse_recovery_key(std::string_view typed) {
  std::string upper(typed);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string_view rest = trim_unicode(upper);
  // The prefix has to go before the character loop, which would count its letters as part of the
  // code. A bare code as generated cannot begin with either word, because O and L are not in the
  // alphabet.
  if (rest.starts_with("RECOVERY"))
    rest.remove_prefix(8);
  else if (rest.starts_with("TREVLA"))  // the prefix of codes printed by earlier versions
    rest.remove_prefix(6);
  std::string kept;
  kept.reserve(kCodeChars);
  for (char c : rest) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    // Look-alikes are folded before the alphabet check, so a typed "oil5k" is kept as "0115K".
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (c == '\0' || std::string_view(kAlphabet).find(c) == std::string_view::npos)
      throw ApiError::validation("the recovery key has a character that cannot be in one");
    kept.push_back(c);
  }
  if (kept.size() != kCodeChars)
    throw ApiError::validation("a recovery key has {} characters, not {}", kCodeChars, kept.size());
  return kept;
}

SecretKey unwrap_recovery_slot(const KeyFile& kf, std::string_view typed) {
  // Reported like a wrong code. A code that is mistyped in form gets a validation error from
  // parse_recovery_key instead, before the slow derivation.
  if (!kf.recovery) throw ApiError::bad_password();
  std::string code = parse_recovery_key(typed);
  SecretKey key = unwrap_data_key(code, *kf.recovery);
  sodium_memzero(code.data(), code.size());
  return key;
}

std::string new_recovery_code() {
  ensure_sodium();
  unsigned char raw[kCodeChars];
  randombytes_buf(raw, sizeof raw);
  std::string out = "RECOVERY";
  for (size_t i = 0; i < kCodeChars; ++i) {
    // A hyphen goes before each group of five, the first included, so the result is 8 + 6 + 30 =
    // 44 characters.
    if (i % 5 == 0) out.push_back('-');
    // The mask keeps the low five bits: a byte of 227 gives 227 - 224 = 3.
    out.push_back(kAlphabet[raw[i] & 0x1F]);  // 256 is a multiple of 32: every character equally likely
  }
  sodium_memzero(raw, sizeof raw);
  return out;
}

std::optional<std::string> clean_hint(std::optional<std::string_view> hint) {
  if (!hint) return std::nullopt;
  std::string_view t = trim_unicode(*hint);
  // A blank hint becomes absent, so serialize_key_file leaves the member out rather than storing
  // an empty one.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::pair<KeyFile, SecretKey> new_key_file(std::string_view password, std::optional<std::string_view> recovery,
                                           std::optional<std::string_view> hint) {
  std::optional<std::string> code;
  if (recovery) code = parse_recovery_key(*recovery);  // before anything is made
  SecretKey data_key = SecretKey::random();
  KeyFile kf;
  kf.version = 1;
  kf.password = wrap_data_key(password, data_key);
  if (code) {
    // Both slots seal the same data key, each with its own salt and nonce, so either secret opens
    // the journal alone. The slot is made from the normalised code, which is why unlocking must
    // normalise what was typed in the same way.
    kf.recovery = wrap_data_key(*code, data_key);
    sodium_memzero(code->data(), code->size());
  }
  kf.hint = clean_hint(hint);
  return {std::move(kf), std::move(data_key)};
}

}  // namespace trevla
