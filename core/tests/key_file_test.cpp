/*
 * Exercises the whole life of a database key file: deriving a wrapping key from a secret and salt,
 * sealing one random data key in a password slot and an optional recovery slot, writing and
 * parsing the JSON, and opening the slots again. A slot holds Base64 salt, nonce and sealed key;
 * the salt and secret give the wrapping key, which with the nonce opens the seal. Recovery codes
 * are first reduced to a 30-character normal form. Failures are compared as complete texts through
 * api_failure, so the wording and the leading error kind are part of what is pinned here.
 */
#include "db/key_file.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "db/location.h"
#include "fs_util.h"
#include "support/expect_api_error.h"
#include "support/scratch_dir.h"

using namespace trevla;
using trevla::test::api_failure;
using trevla::test::ScratchDir;

namespace {

// Writes each byte as two lowercase digits, high half first, so 0xa3 becomes "a3" and a 32-byte
// key gives 64 characters to compare with the reference output.
std::string hex(const SecretKey& k) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < k.size(); ++i) {
    s.push_back(d[k.data()[i] >> 4]);
    s.push_back(d[k.data()[i] & 15]);
  }
  return s;
}

// A slot text of the right shape built from raw bytes.
std::string b64(const std::string& raw) { return base64_encode(raw); }

// The same code as typed and in normal form: the prefix and dashes go, and six groups of five
// leave 30 characters.
const char* kCode = "RECOVERY-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ";
const char* kCodeNormal = "01AB2CD3EFGH4JKMN5PQRS6TVWX7YZ";

}  // namespace

// Expected bytes computed once with Debian's reference tool:
//   echo -n 'correct horse battery' | argon2 saltsaltsalt1234 -id -t 3 -k 65536 -p 1 -l 32 -r
//   printf 'p\xc3\xa4ss w\xc3\xb6rd ' | argon2 0123456789abcdef -id -t 3 -k 65536 -p 1 -l 32 -r
TEST(KeyDerivation, MatchesReferenceArgon2id) {
  // The salts are 16 raw characters passed as they are, not Base64. Changing the cost, memory,
  // lane count or output length would change these bytes, and slots wrapped earlier would no
  // longer open.
  EXPECT_EQ(hex(derive_wrapping_key("correct horse battery", "saltsaltsalt1234")),
            "a3dd384eb25bbd5e8812b5ce18f7e0a96cb18579606a6b2cd9cc89af6142136b");
  // The secret is taken byte for byte: non-ASCII and a trailing blank are not normalised.
  EXPECT_EQ(hex(derive_wrapping_key("p\xc3\xa4ss w\xc3\xb6rd ", "0123456789abcdef")),
            "a60ebd5ca858972ac69a423adc777a7acca5756d02bc7c259dcbdf23150d4808");
}

TEST(KeyDerivation, SaltLengths) {
  EXPECT_EQ(api_failure([] { derive_wrapping_key("pw", std::string(7, 's')); }),
            "validation: validation error: kdf: salt is too short");
  // Below 8 bytes the salt is named as the problem. From 8 up, a length other than 16 gives the
  // same answer as a wrong password, so 15 and 17 sit on either side of the one length that works.
  for (size_t n : {0u, 8u, 15u, 17u, 32u}) {
    std::string expected = n < 8 ? "validation: validation error: kdf: salt is too short"
                                 : "bad_password: database is locked or the password is wrong";
    EXPECT_EQ(api_failure([&] { derive_wrapping_key("pw", std::string(n, 's')); }), expected) << n;
  }
}

TEST(KeyFile, RoundTripOnDiskWithExactLayout) {
  ScratchDir dir;
  auto [kf, key] = new_key_file("hunter 2", std::string(kCode), std::string("  my dog  "));
  EXPECT_EQ(kf.version, 1);
  // This must stop the test when the slot is absent, because the loop below dereferences the
  // optional.
  ASSERT_TRUE(kf.recovery);
  EXPECT_EQ(kf.hint, "my dog");
  for (const Slot* s : {&kf.password, &*kf.recovery}) {
    // Base64 turns 3 bytes into 4 characters. A 16-byte salt gives 24 with two padding signs, a
    // 24-byte nonce gives exactly 32, and the 32-byte key plus its 16-byte tag is 48 bytes, giving
    // 64. The last two divide by 3, hence no padding.
    EXPECT_EQ(s->salt.size(), 24u);
    EXPECT_EQ(s->nonce.size(), 32u);
    EXPECT_EQ(s->wrapped.size(), 64u);
    EXPECT_TRUE(s->salt.ends_with("=="));
    EXPECT_EQ(s->nonce.find('='), std::string::npos);
    EXPECT_EQ(s->wrapped.find('='), std::string::npos);
  }
  // Each wrap draws its own salt and nonce.
  EXPECT_NE(kf.password.salt, kf.recovery->salt);
  EXPECT_NE(kf.password.nonce, kf.recovery->nonce);

  const auto path = dir / "trevla.key";
  write_key_file(kf, path);
  // The write goes by way of a temporary file, which must be gone once it succeeds.
  EXPECT_FALSE(std::filesystem::exists(dir / "trevla.key.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = read_whole_file(path);
  // Pins member order and two-space indentation as well as the values. The Base64 texts can be
  // pasted in unescaped because that alphabet has no quote or backslash.
  const std::string expected_start = "{\n  \"version\": 1,\n  \"password\": {\n    \"salt\": \"" + kf.password.salt +
                                     "\",\n    \"nonce\": \"" + kf.password.nonce + "\",\n    \"wrapped\": \"";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  // The hint comes last, with its outer blanks already trimmed, and no newline follows the closing
  // brace.
  EXPECT_TRUE(text.ends_with("  \"hint\": \"my dog\"\n}")) << text;
  EXPECT_LT(text.find("\"password\""), text.find("\"recovery\""));

  KeyFile back = read_key_file(path);
  EXPECT_EQ(back, kf);
  // Both slots must yield the same data key, since either secret has to open the same database.
  // Comparing inside EXPECT_TRUE also keeps the key bytes out of a failure message.
  EXPECT_TRUE(unwrap_data_key("hunter 2", back.password) == key);
  EXPECT_TRUE(unwrap_recovery_slot(back, kCode) == key);
  // The data key appears nowhere in the file.
  EXPECT_EQ(text.find(base64_encode(std::string(reinterpret_cast<const char*>(key.data()), key.size()))),
            std::string::npos);
}

TEST(KeyFile, AbsentAndNullOptionalsAndUnknownMembers) {
  auto [kf, key] = new_key_file("pw", std::nullopt, std::nullopt);
  EXPECT_FALSE(kf.recovery);
  EXPECT_FALSE(kf.hint);
  const std::string text = serialize_key_file(kf);
  // An absent optional is left out altogether when writing, not written as null; reading accepts
  // both forms, as the cases below show.
  EXPECT_EQ(text.find("recovery"), std::string::npos);
  EXPECT_EQ(text.find("hint"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  const std::string slot = "{\"salt\":\"" + kf.password.salt + "\",\"nonce\":\"" + kf.password.nonce +
                           "\",\"wrapped\":\"" + kf.password.wrapped + "\"}";
  const std::vector<std::string> readable = {
      "{\"version\":1,\"password\":" + slot + ",\"recovery\":null,\"hint\":null}",
      // Unknown members are skipped, even repeated ones, at the top level and in a slot.
      "{\"extra\":1,\"extra\":[1,{\"salt\":2,\"salt\":3}],\"version\":7,\"password\":{\"x\":{\"salt\":1,\"salt\":2},"
      "\"salt\":\"" + kf.password.salt + "\",\"nonce\":\"" + kf.password.nonce + "\",\"wrapped\":\"" +
          kf.password.wrapped + "\",\"x\":0}}  \n",
  };
  for (const auto& t : readable) {
    KeyFile k = parse_key_file(t);
    EXPECT_EQ(k.password, kf.password) << t;
    EXPECT_FALSE(k.recovery);
    EXPECT_FALSE(k.hint);
  }
  // A rewritten file keeps the version it was read with and drops what it does not know.
  KeyFile seven = parse_key_file(readable[1]);
  // Version 7 is read without complaint and survives the rewrite.
  EXPECT_EQ(seven.version, 7);
  EXPECT_EQ(serialize_key_file(seven).find("extra"), std::string::npos);
  EXPECT_EQ(serialize_key_file(seven).find("\"x\""), std::string::npos);
}

TEST(KeyFile, MalformedFilesAreUnreadable) {
  // The nonce and wrapped texts here are not valid Base64, yet the cases below expect complaints
  // about the JSON structure alone.
  const std::string s = R"({"salt":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"n","wrapped":"w"})";
  const std::string prefix = "validation: validation error: trevla.key is not readable: ";
  struct Case {
    std::string text;
    std::string reason;  // empty: any reason
  };
  // Duplicates are refused for known members, even when the second value is identical or null.
  // Version must be written as a whole number in one byte's range, so 256, -1, 1.0 and the text
  // "1" all fail with one message.
  const std::vector<Case> cases = {
      {R"({"version":1,"version":1,"password":)" + s + "}", "the member `version` is given twice"},
      {R"({"version":1,"password":)" + s + R"(,"password":)" + s + "}", "the member `password` is given twice"},
      {R"({"version":1,"password":{"salt":"a","salt":"a","nonce":"n","wrapped":"w"}})",
       "the member `password.salt` is given twice"},
      {R"({"version":1,"password":)" + s + R"(,"recovery":{"salt":"a","nonce":"n","wrapped":"w","wrapped":"w"}})",
       "the member `recovery.wrapped` is given twice"},
      {R"({"version":1,"password":)" + s + R"(,"hint":"a","hint":null})", "the member `hint` is given twice"},
      {R"({"version":1})", "the member `password` is missing"},
      {R"({"password":)" + s + "}", "the member `version` is missing"},
      {R"({"version":1,"password":{"salt":"a","nonce":"n"}})", "`password` has no member `wrapped`"},
      {R"({"version":256,"password":)" + s + "}", "`version` must be a whole number from 0 to 255"},
      {R"({"version":-1,"password":)" + s + "}", "`version` must be a whole number from 0 to 255"},
      {R"({"version":1.0,"password":)" + s + "}", "`version` must be a whole number from 0 to 255"},
      {R"({"version":"1","password":)" + s + "}", "`version` must be a whole number from 0 to 255"},
      {R"({"version":1,"password":"x"})", "`password` must be an object, not text"},
      {R"({"version":1,"password":)" + s + R"(,"recovery":5})", "`recovery` must be an object, not a number"},
      {R"({"version":1,"password":{"salt":1,"nonce":"n","wrapped":"w"}})",
       "`password.salt` must be text, not a number"},
      {R"({"version":1,"password":)" + s + R"(,"hint":false})", "`hint` must be text, not a boolean"},
      {"[1]", "expected an object, not a list"},
      {R"({"version":1,"password":)" + s + "} {}", ""},  // something after the object
      {R"({"version":1,"password":)" + s, ""},          // cut short
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string got = api_failure([&] { parse_key_file(c.text); });
    // Has to be fatal: with a text shorter than the prefix, the substr below would throw.
    ASSERT_EQ(got.substr(0, prefix.size()), prefix) << c.text;
    if (!c.reason.empty()) {
      EXPECT_EQ(got.substr(prefix.size()), c.reason) << c.text;
    }
  }
  ScratchDir dir;
  // A missing file is reported as an io error, apart from the validation errors for a file that
  // exists but cannot be read as a key file.
  EXPECT_EQ(api_failure([&] { read_key_file(dir / "trevla.key"); }),
            "io: io error: No such file or directory (os error 2)");
}

TEST(KeyFile, DamagedOrTamperedSlots) {
  auto [kf, key] = new_key_file("pw", std::nullopt, std::nullopt);
  const Slot good = kf.password;
  ASSERT_TRUE(unwrap_data_key("pw", good) == key);

  // Works on a copy and always changes the character: 'A' becomes 'B', anything else becomes 'A'.
  // The result stays inside the Base64 alphabet, so the slot still decodes and the failure comes
  // from opening it.
  auto flip_char = [](std::string t, size_t i) {
    t[i] = t[i] == 'A' ? 'B' : 'A';
    return t;
  };
  // Text that is not strict Base64, or a nonce that is not 24 bytes, counts as damage. Slots that
  // decode but do not open answer like a wrong password, so the caller cannot tell tampering from
  // a typing mistake.
  const std::string damaged = "validation: validation error: trevla.key is damaged";
  const std::string bad = "bad_password: database is locked or the password is wrong";
  struct Case {
    const char* what;
    Slot slot;
    std::string secret;
    std::string expected;
  };
  // Cuts the 24-character salt just before its "==".
  const std::string no_pad = good.salt.substr(0, 22);
  // Decoding comes before the length check: "QQ==" is one byte, yet with a line break it is
  // damaged, not too short. "QR==" would give the same byte 0x41 as "QQ==", but its unused low
  // bits are 0001 instead of 0000, so it is refused. Fifteen sealed bytes cannot even hold the
  // 16-byte tag.
  std::vector<Case> cases = {
      {"wrong password", good, "pW", bad},
      {"password with a trailing blank", good, "pw ", bad},
      {"one character of wrapped changed", {good.salt, good.nonce, flip_char(good.wrapped, 10)}, "pw", bad},
      {"nonce changed", {good.salt, flip_char(good.nonce, 3), good.wrapped}, "pw", bad},
      {"salt changed", {flip_char(good.salt, 0), good.nonce, good.wrapped}, "pw", bad},
      {"wrapped too short for a tag", {good.salt, good.nonce, b64(std::string(15, 'x'))}, "pw", bad},
      {"wrapped is noise", {good.salt, good.nonce, b64(std::string(48, 'x'))}, "pw", bad},
      {"nonce of 23 bytes", {good.salt, b64(std::string(23, 'n')), good.wrapped}, "pw", damaged},
      {"nonce of 25 bytes", {good.salt, b64(std::string(25, 'n')), good.wrapped}, "pw", damaged},
      {"salt with a line break after it", {good.salt + "\n", good.nonce, good.wrapped}, "pw", damaged},
      {"salt QQ== with a line break", {"QQ==\n", good.nonce, good.wrapped}, "pw", damaged},
      {"salt without its padding", {no_pad, good.nonce, good.wrapped}, "pw", damaged},
      {"non-canonical padding bits", {"QR==", good.nonce, good.wrapped}, "pw", damaged},
      {"blank inside", {good.salt.substr(0, 4) + " " + good.salt.substr(4), good.nonce, good.wrapped}, "pw", damaged},
      {"URL alphabet", {"-_-_", good.nonce, good.wrapped}, "pw", damaged},
      {"wrapped not Base64", {good.salt, good.nonce, "***"}, "pw", damaged},
      {"salt of 7 bytes", {b64("1234567"), good.nonce, good.wrapped}, "pw",
       "validation: validation error: kdf: salt is too short"},
      {"salt of 12 bytes", {b64("123456789012"), good.nonce, good.wrapped}, "pw", bad},
  };
  for (const auto& c : cases) EXPECT_EQ(api_failure([&] { unwrap_data_key(c.secret, c.slot); }), c.expected) << c.what;

  // A genuine seal that holds 31 bytes instead of a key opens but is not a data key.
  const std::string salt = *base64_decode(good.salt);
  const std::string nonce = *base64_decode(good.nonce);
  SecretKey wrapping = derive_wrapping_key("pw", salt);
  // The cipher adds a 16-byte tag to the message, so 31 bytes become 47.
  unsigned char sealed[31 + 16];
  unsigned long long len = 0;
  const unsigned char short_key[31] = {1, 2, 3};
  // Seals with the good slot's own nonce and wrapping key, so the length of the content is what
  // sets this slot apart.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(sealed, &len, short_key, sizeof short_key, nullptr, 0, nullptr,
                                                       reinterpret_cast<const unsigned char*>(nonce.data()),
                                                       wrapping.data()),
            0);
  Slot short_slot{good.salt, good.nonce, b64(std::string(reinterpret_cast<const char*>(sealed), len))};
  EXPECT_EQ(api_failure([&] { unwrap_data_key("pw", short_slot); }), bad);
}

TEST(KeyFile, WrongPasswordRefusedAndEmptyPasswordStillWraps) {
  // An empty secret is the command layer's to refuse; the wrapping itself works with any bytes.
  SecretKey k = SecretKey::random();
  Slot s = wrap_data_key("", k);
  EXPECT_TRUE(unwrap_data_key("", s) == k);
  Slot again = wrap_data_key("", k);
  // Same secret and same key, yet nothing repeats: a fresh salt gives a different wrapping key,
  // and with the fresh nonce the sealed bytes differ too.
  EXPECT_NE(s.salt, again.salt);
  EXPECT_NE(s.nonce, again.nonce);
  EXPECT_NE(s.wrapped, again.wrapped);
}

TEST(RecoveryCode, ReadsEveryWayItCanBeTyped) {
  // Case, dashes, blanks and line ends do not matter, and the prefix may be missing or joined
  // straight to the code. For example "O1AB2" and "0lAB2" both read as "01AB2".
  const std::vector<std::string> same = {
      kCode,
      "recovery-01ab2-cd3ef-gh4jk-mn5pq-rs6tv-wx7yz",
      kCodeNormal,
      "  RECOVERY 01AB2 CD3EF GH4JK MN5PQ RS6TV WX7YZ \n",
      "TREVLA-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ",
      "trevla01ab2cd3efgh4jkmn5pqrs6tvwx7yz",
      "RECOVERY-O1AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ",  // O for 0
      "RECOVERY-0IAB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ",  // I for 1
      "RECOVERY-0lAB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ",  // l for 1
      "\xc2\xa0RECOVERY-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ\xe3\x80\x80",  // Unicode blanks at the ends
      "RECOVERY-\t01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ\r",
  };
  for (const auto& t : same) EXPECT_EQ(parse_recovery_key(t), kCodeNormal) << t;

  const std::string foreign = "validation: validation error: the recovery key has a character that cannot be in one";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Look-alikes are forgiven, but U stands for no digit and is refused. The length is counted
  // after the prefix and separators go: a second prefix stays in as six more characters, 30 + 6 =
  // 36. The split literal keeps the C and D after \xa0 from being read as more hex digits.
  const std::vector<Case> bad = {
      {"RECOVERY-U1AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ", foreign},
      {"RECOVERY-01AB2_CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ", foreign},
      {"RECOVERY-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7Y\xc3\x9c", foreign},
      {"RECOVERY-01AB2\xc2\xa0" "CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ", foreign},  // a blank only counts at the ends
      {"RECOVERY-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7Y",
       "validation: validation error: a recovery key has 30 characters, not 29"},
      {"RECOVERY-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ0",
       "validation: validation error: a recovery key has 30 characters, not 31"},
      {"", "validation: validation error: a recovery key has 30 characters, not 0"},
      {"RECOVERY", "validation: validation error: a recovery key has 30 characters, not 0"},
      {"RECOVERYTREVLA-01AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ",  // one prefix only
       "validation: validation error: a recovery key has 30 characters, not 36"},
  };
  for (const auto& c : bad) EXPECT_EQ(api_failure([&] { parse_recovery_key(c.text); }), c.expected) << c.text;
}

TEST(RecoveryCode, NewCodesAreWellFormedAndUnwrapWithLookAlikes) {
  const std::string a = new_recovery_code();
  const std::string b = new_recovery_code();
  EXPECT_NE(a, b);
  for (const auto& code : {a, b}) {
    // 8 letters of prefix plus six times a dash and five characters: 8 + 6 * 6 = 44.
    ASSERT_EQ(code.size(), 44u);
    EXPECT_TRUE(code.starts_with("RECOVERY-"));
    for (size_t i = 8; i < code.size(); ++i) {
      // Dashes fall at 8, 14, 20, 26, 32 and 38; every other position holds a code character.
      if ((i - 8) % 6 == 0) {
        EXPECT_EQ(code[i], '-') << code;
      } else {
        // The alphabet has 32 characters and leaves out I, L, O and U, so a generated code never
        // contains a look-alike that parsing would have to replace.
        EXPECT_NE(std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(code[i]), std::string_view::npos)
            << code;
      }
    }
    EXPECT_EQ(parse_recovery_key(code).size(), 30u);
  }

  auto [kf, key] = new_key_file("pw", std::string(kCode), std::nullopt);
  // The code goes through the same normal form when wrapping and when opening, so "oiab2" still
  // matches "01AB2".
  EXPECT_TRUE(unwrap_recovery_slot(kf, "recovery-oiab2-cd3ef-gh4jk-mn5pq-rs6tv-wx7yz") == key);
  // A well-formed code with one different digit passes parsing and fails only at the seal, hence
  // the password error and not a validation error.
  EXPECT_EQ(api_failure([&] { unwrap_recovery_slot(kf, "RECOVERY-11AB2-CD3EF-GH4JK-MN5PQ-RS6TV-WX7YZ"); }),
            "bad_password: database is locked or the password is wrong");
  // The recovery slot is not the password slot.
  EXPECT_EQ(api_failure([&] { unwrap_data_key(kCodeNormal, kf.password); }),
            "bad_password: database is locked or the password is wrong");
  // With no recovery slot at all, the answer is the same as for a wrong code.
  KeyFile without = kf;
  without.recovery.reset();
  EXPECT_EQ(api_failure([&] { unwrap_recovery_slot(without, kCode); }),
            "bad_password: database is locked or the password is wrong");
  // A malformed code makes nothing.
  EXPECT_EQ(api_failure([] { new_key_file("pw", std::string("RECOVERY-U"), std::nullopt); }),
            "validation: validation error: the recovery key has a character that cannot be in one");
}

TEST(KeyFile, HintCleaning) {
  // Absent, empty and all-blank hints end up as no hint, so a file never carries an empty one.
  // Otherwise only the ends are trimmed, Unicode blanks included, and inner blanks stay.
  EXPECT_EQ(clean_hint(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_hint(std::string_view("")), std::nullopt);
  EXPECT_EQ(clean_hint(std::string_view("  \t\n")), std::nullopt);
  EXPECT_EQ(clean_hint(std::string_view("\xe2\x80\x83")), std::nullopt);  // em space alone
  EXPECT_EQ(clean_hint(std::string_view(" note ")), "note");
  EXPECT_EQ(clean_hint(std::string_view("a  b")), "a  b");
}

TEST(KeyFile, PathsBesideTheDatabase) {
  ScratchDir dir;
  EXPECT_EQ(key_path_for(dir / "trevla.db"), dir / "trevla.key");
  // The suffix is added to the full name, not swapped for the extension, and the temporary file
  // stays in the same directory.
  EXPECT_EQ(key_tmp_path(dir / "trevla.key"), dir / "trevla.key.tmp");
  EXPECT_EQ(api_failure([&] { key_file_beside(dir / "trevla.db"); }),
            "not_found: not found: trevla.key is missing beside the database");
  // The content "{}" would not parse as a key file and no database exists here, so the lookup
  // depends only on the key file being present.
  write_file_atomic(dir / "trevla.key", "{}");
  EXPECT_EQ(key_file_beside(dir / "trevla.db"), dir / "trevla.key");
}
