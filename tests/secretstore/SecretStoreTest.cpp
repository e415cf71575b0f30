/*
 * Checks the secret store through its single entry point eSecrSavOper and its named wrappers. A
 * store is created as a Hint.dat and PWD.dat pair, opened with INIT for a handle, given a
 * connection record and keyed account records, and released. Later tests cover text limits,
 * control characters, argument and handle checks, damaged or mismatched file pairs, and strict
 * decoding of the plain record list. OpenClose returns the INIT code and either hands the handle
 * to the caller or releases it.
 */
#include "secretstore/SecretStore.h"

#include <cstring>
#include <functional>
#include <string>

#include "platform/PrivateFile.h"
#include "secretstore/SecretFormat.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::TempDir;

namespace {

// Zeroed first, so the reserved words are 0, which RequestChecks shows INIT requires. snprintf
// cuts each path to its array.
SECR_INIT_PARAM InitParam(const std::string& dir) {
  SECR_INIT_PARAM p;
  memset(&p, 0, sizeof p);
  p.wSize = SECR_INIT_PARAM_SIZE;
  p.wVersion = 1;
  snprintf(p.szHintPath, sizeof p.szHintPath, "%s/Hint.dat", dir.c_str());
  snprintf(p.szPwdPath, sizeof p.szPwdPath, "%s/PWD.dat", dir.c_str());
  return p;
}

// Zeroes the record first, so each text field is terminated after the copied text.
SECR_DB_INFO DBInfo(const char* host, int32_t port, const char* user, const char* password, const char* db) {
  SECR_DB_INFO info;
  memset(&info, 0, sizeof info);
  info.wSize = SECR_DB_INFO_SIZE;
  strcpy(info.szHost, host);
  strcpy(info.szUserName, user);
  strcpy(info.szPassword, password);
  strcpy(info.szDBName, db);
  info.nPort = port;
  return info;
}

// memcpy copies no terminator; the zero fill supplies one for texts shorter than the field.
SECR_ACCOUNT_INFO Account(const std::string& user, const std::string& password) {
  SECR_ACCOUNT_INFO a;
  memset(&a, 0, sizeof a);
  a.wSize = SECR_ACCOUNT_INFO_SIZE;
  memcpy(a.szUserName, user.data(), user.size());
  memcpy(a.szPassword, password.data(), password.size());
  return a;
}

// A store with a connection and two accounts, written through the entry point.
void MakeStore(const std::string& dir) {
  SECR_INIT_PARAM p = InitParam(dir);
  // CREATE needs only the parameters, and INIT then opens the new pair and fills h.
  ASSERT_RC_OK(eSecrSavOper(SECR_OP_CREATE, &p));
  SECR_HANDLE h = nullptr;
  ASSERT_RC_OK(eSecrSavOper(SECR_OP_INIT, &h, &p));
  SECR_DB_INFO db = DBInfo("db.local", 5433, "admin", "s3cret", "station");
  SECR_ACCOUNT_INFO a7 = Account("cam7", "pw7");
  SECR_ACCOUNT_INFO a8 = Account("cam8", "pw8");
  EXPECT_RC_OK(eSecrSavOper(SECR_OP_SET_DB_INFO, h, &db));
  EXPECT_RC_OK(eSecrSavOper(SECR_OP_SET_ACCOUNT, h, "C_7", &a7));
  EXPECT_RC_OK(eSecrSavOper(SECR_OP_SET_ACCOUNT, h, "C_8", &a8));
  // RELEASE takes the handle's address and sets the handle back to null.
  EXPECT_RC_OK(eSecrSavOper(SECR_OP_RELEASE, &h));
  EXPECT_EQ(h, nullptr);
}

int32_t OpenClose(const std::string& dir, SECR_HANDLE* out = nullptr) {
  SECR_INIT_PARAM p = InitParam(dir);
  SECR_HANDLE h = nullptr;
  int32_t rc = eSecrSavOper(SECR_OP_INIT, &h, &p);
  // Negative codes are failures, and any other code counts as an open store.
  if (rc < 0) {
    EXPECT_EQ(h, nullptr) << "a refused store must leave the handle null";
    return rc;
  }
  // With out given, the caller owns the open handle and must release it.
  if (out) {
    *out = h;
  } else {
    EXPECT_RC_OK(eSecrSavOper_Release(&h));
  }
  return rc;
}

}  // namespace

TEST(SecretStore, RoundTripThroughEntryPointAndOwnerOnlyFiles) {
  TempDir dir;
  MakeStore(dir.path());
  for (const char* name : {"Hint.dat", "PWD.dat"}) {
    ASSERT_TRUE(kvtest::FileExists(dir / name)) << name;
    EXPECT_TRUE(PLAT_IsPrivate((dir / name).c_str())) << name;
  }
  // After the store is written, no .kvnew file remains beside PWD.dat.
  EXPECT_FALSE(kvtest::FileExists(dir / "PWD.dat.kvnew"));

  SECR_HANDLE h = nullptr;
  ASSERT_RC_OK(OpenClose(dir.path(), &h));
  SECR_DB_INFO db;
  // Only wSize is set right, so any byte the store left untouched would still read 0x55.
  memset(&db, 0x55, sizeof db);  // the store clears what it does not fill
  db.wSize = SECR_DB_INFO_SIZE;
  ASSERT_RC_OK(eSecrSavOper(SECR_OP_GET_DB_INFO, h, &db));
  EXPECT_STREQ(db.szHost, "db.local");
  EXPECT_EQ(db.nPort, 5433);
  EXPECT_STREQ(db.szUserName, "admin");
  EXPECT_STREQ(db.szPassword, "s3cret");
  EXPECT_STREQ(db.szDBName, "station");
  // Index 64 is just past a host of 64 characters, and it must hold the cleared terminator.
  EXPECT_EQ(db.szHost[64], '\0');

  // The account layout the station database access reads: user at byte 67, password at 132.
  SECR_ACCOUNT_INFO a;
  memset(&a, 0, sizeof a);
  a.wSize = SECR_ACCOUNT_INFO_SIZE;
  ASSERT_RC_OK(eSecrSavOper(SECR_OP_GET_ACCOUNT, h, "C_8", &a));
  const char* raw = reinterpret_cast<const char*>(&a);
  EXPECT_STREQ(raw + 67, "cam8");
  EXPECT_STREQ(raw + 132, "pw8");
  EXPECT_RC(eSecrSavOper(SECR_OP_GET_ACCOUNT, h, "c_8", &a), SECR_E_NOT_FOUND);  // keys are case-sensitive
  EXPECT_RC(eSecrSavOper(SECR_OP_GET_ACCOUNT, h, "C_9", &a), SECR_E_NOT_FOUND);

  char key[SECR_KEY_MAX + 1];
  // Index 1 gives C_8, and index 2 lies past the two stored accounts.
  ASSERT_RC_OK(eSecrSavOper_GetAccountKey(h, 1, key));
  EXPECT_STREQ(key, "C_8");
  EXPECT_RC(eSecrSavOper_GetAccountKey(h, 2, key), SECR_E_NOT_FOUND);
  ASSERT_RC_OK(eSecrSavOper(SECR_OP_RELEASE, &h));

  // A fresh store holds no connection yet.
  TempDir empty;
  SECR_INIT_PARAM p = InitParam(empty.path());
  ASSERT_RC_OK(eSecrSavOper_Create(&p));
  ASSERT_RC_OK(OpenClose(empty.path(), &h));
  EXPECT_RC(eSecrSavOper_GetDBInfo(h, &db), SECR_E_NOT_FOUND);
  EXPECT_RC_OK(eSecrSavOper_Release(&h));
  // Creating over an existing store would lose its secrets.
  const std::string before = kvtest::ReadFileBytes(dir / "Hint.dat");
  p = InitParam(dir.path());
  EXPECT_RC(eSecrSavOper_Create(&p), SECR_E_EXISTS);
  // The refused create leaves Hint.dat byte for byte as it was.
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "Hint.dat"), before);
}

TEST(SecretStore, FieldLimits) {
  TempDir dir;
  SECR_INIT_PARAM p = InitParam(dir.path());
  ASSERT_RC_OK(eSecrSavOper_Create(&p));
  SECR_HANDLE h = nullptr;
  ASSERT_RC_OK(OpenClose(dir.path(), &h));

  // Longest texts that still fit: host 64, database 256, user 64, password 66.
  SECR_DB_INFO db = DBInfo("", 1, "", "", "");
  memset(db.szHost, 'h', 64);
  memset(db.szDBName, 'd', 256);
  memset(db.szUserName, 'u', 64);
  memset(db.szPassword, 'p', 66);
  ASSERT_RC_OK(eSecrSavOper_SetDBInfo(h, &db));
  // Any field filled to its last byte has no terminator and is refused; nothing is stored.
  struct {
    const char* name;
    char* field;
    size_t size;
  } fields[] = {{"host", db.szHost, sizeof db.szHost},
                {"database", db.szDBName, sizeof db.szDBName},
                {"user", db.szUserName, sizeof db.szUserName},
                {"password", db.szPassword, sizeof db.szPassword}};
  for (auto& f : fields) {
    SECR_DB_INFO bad = db;
    // Applies the field's offset within db to the copy, filling just that field with 'x' to its
    // last byte.
    memset(reinterpret_cast<char*>(&bad) + (f.field - reinterpret_cast<char*>(&db)), 'x', f.size);
    EXPECT_RC(eSecrSavOper_SetDBInfo(h, &bad), SECR_E_TOO_LONG) << f.name;
  }
  // An account password may fill all 64 bytes: the record's tail keeps it terminated.
  const std::string pw64(64, 'q');
  SECR_ACCOUNT_INFO a = Account(std::string(64, 'n'), pw64);
  // A 64-character key is accepted and one of 65 is refused, while an empty key is a bad argument
  // rather than too long.
  ASSERT_RC_OK(eSecrSavOper_SetAccount(h, std::string(64, 'K').c_str(), &a));
  EXPECT_RC(eSecrSavOper_SetAccount(h, std::string(65, 'K').c_str(), &a), SECR_E_TOO_LONG);
  EXPECT_RC(eSecrSavOper_SetAccount(h, "", &a), KV_E_INVALID_ARG);
  ASSERT_RC_OK(eSecrSavOper_Release(&h));

  ASSERT_RC_OK(OpenClose(dir.path(), &h));
  // Read into zeroed fields, so every text checked must come from the store.
  SECR_DB_INFO got = DBInfo("", 0, "", "", "");
  ASSERT_RC_OK(eSecrSavOper_GetDBInfo(h, &got));
  EXPECT_EQ(std::string(got.szHost), std::string(64, 'h'));
  EXPECT_EQ(std::string(got.szDBName), std::string(256, 'd'));
  EXPECT_EQ(std::string(got.szPassword), std::string(66, 'p'));
  SECR_ACCOUNT_INFO ga;
  memset(&ga, 0x55, sizeof ga);
  ga.wSize = SECR_ACCOUNT_INFO_SIZE;
  ASSERT_RC_OK(eSecrSavOper_GetAccount(h, std::string(64, 'K').c_str(), &ga));
  EXPECT_EQ(std::string(ga.szPassword, 64), pw64);
  // The password starts at byte 132, so a full 64-byte password ends before byte 196, which must
  // hold the terminator.
  EXPECT_EQ(reinterpret_cast<const char*>(&ga)[196], '\0');
  EXPECT_EQ(std::string(ga.szUserName), std::string(64, 'n'));
  ASSERT_RC_OK(eSecrSavOper_Release(&h));
}

// Stored texts reach batch lines and HTTP headers: a control character in any of them is
// refused and the files stay as they were; every printable character is stored.
TEST(SecretStore, ControlCharactersAreRefusedInEveryText) {
  TempDir dir;
  MakeStore(dir.path());
  SECR_HANDLE h = nullptr;
  ASSERT_RC_OK(OpenClose(dir.path(), &h));
  const std::string pwd = kvtest::ReadFileBytes(dir / "PWD.dat");
  // Each pass puts the bad text into one of the seven fields and keeps valid values in the rest,
  // so each refusal comes from that one field.
  enum Field { kHost, kDatabase, kUser, kPassword, kKey, kAccountUser, kAccountPassword };
  const char* const names[] = {"host", "database", "user", "password", "account key", "account user",
                               "account password"};
  // Covers CR LF, a lone LF, a lone CR, tab, 0x01, escape and DEL (0x7F), so DEL is refused like
  // the bytes below 0x20.
  for (const char* bad : {"a\r\nInjected: 1", "a\nb", "a\rb", "tab\t", "\x01", "\x1b[0m", "del\x7f"}) {
    for (int field = kHost; field <= kAccountPassword; ++field) {
      std::string texts[7] = {"db.local", "station", "admin", "s3cret", "C_9", "cam9", "pw9"};
      texts[field] = bad;
      int32_t rc;
      if (field <= kPassword) {
        SECR_DB_INFO db = DBInfo(texts[kHost].c_str(), 5433, texts[kUser].c_str(), texts[kPassword].c_str(),
                                 texts[kDatabase].c_str());
        rc = eSecrSavOper(SECR_OP_SET_DB_INFO, h, &db);
      } else {
        SECR_ACCOUNT_INFO a = Account(texts[kAccountUser], texts[kAccountPassword]);
        rc = eSecrSavOper(SECR_OP_SET_ACCOUNT, h, texts[kKey].c_str(), &a);
      }
      EXPECT_RC(rc, SECR_E_CONTROL_CHARACTER) << names[field] << " [" << bad << "]";
    }
  }
  // PWD.dat is unchanged after all 49 refused writes (7 bad texts in 7 fields).
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "PWD.dat"), pwd);
  SECR_ACCOUNT_INFO missing = Account("", "");
  // C_9 appeared only in refused writes, so it was never stored.
  EXPECT_RC(eSecrSavOper_GetAccount(h, "C_9", &missing), SECR_E_NOT_FOUND);

  // Space and every ASCII punctuation mark, among them the quote and the backslash.
  const std::string printable = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  SECR_DB_INFO db = DBInfo(printable.c_str(), 5433, printable.c_str(), printable.c_str(), printable.c_str());
  EXPECT_RC_OK(eSecrSavOper(SECR_OP_SET_DB_INFO, h, &db));
  SECR_ACCOUNT_INFO a = Account(printable, printable);
  EXPECT_RC_OK(eSecrSavOper(SECR_OP_SET_ACCOUNT, h, printable.c_str(), &a));
  ASSERT_RC_OK(eSecrSavOper_Release(&h));
  // The store is reopened so that the read comes from the files.
  ASSERT_RC_OK(OpenClose(dir.path(), &h));
  SECR_ACCOUNT_INFO got = Account("", "");
  ASSERT_RC_OK(eSecrSavOper_GetAccount(h, printable.c_str(), &got));
  EXPECT_EQ(std::string(got.szPassword), printable);
  ASSERT_RC_OK(eSecrSavOper_Release(&h));
}

TEST(SecretStore, RequestChecks) {
  TempDir dir;
  MakeStore(dir.path());
  SECR_HANDLE h = nullptr;
  struct Case {
    const char* what;
    std::function<void(SECR_INIT_PARAM*)> spoil;
    int32_t rc;
  } cases[] = {
      {"size", [](SECR_INIT_PARAM* p) { p->wSize = 671; }, KV_E_INVALID_ARG},
      {"version", [](SECR_INIT_PARAM* p) { p->wVersion = 2; }, KV_E_RECORD_VERSION},
      {"reserved", [](SECR_INIT_PARAM* p) { p->wReserved[2] = 1; }, KV_E_RECORD_VERSION},
      {"empty hint path", [](SECR_INIT_PARAM* p) { p->szHintPath[0] = 0; }, KV_E_INVALID_ARG},
      {"unterminated path", [](SECR_INIT_PARAM* p) { memset(p->szPwdPath, 'a', sizeof p->szPwdPath); },
       KV_E_INVALID_ARG},
  };
  // A wrong wSize, an empty path or an unterminated path is a bad argument, while a wrong version
  // or a nonzero reserved word is a version error. Each must leave h null.
  for (const Case& tc : cases) {
    SECR_INIT_PARAM p = InitParam(dir.path());
    tc.spoil(&p);
    EXPECT_RC(eSecrSavOper(SECR_OP_INIT, &h, &p), tc.rc) << tc.what;
    EXPECT_EQ(h, nullptr) << tc.what;
  }
  SECR_INIT_PARAM p = InitParam(dir.path());
  EXPECT_RC(eSecrSavOper_Init(nullptr, &p), KV_E_INVALID_ARG);
  EXPECT_RC(eSecrSavOper_Init(&h, nullptr), KV_E_INVALID_ARG);

  // 0, -1, 28 and 1000 are unknown operations, while 4, 14, 18 and 27 are known but unsupported.
  for (int32_t op : {0, -1, 28, 1000}) EXPECT_RC(eSecrSavOper(op), SECR_E_OPERATION) << op;
  for (int32_t op : {4, 14, 18, 27}) EXPECT_RC(eSecrSavOper(op), SECR_E_UNSUPPORTED) << op;

  ASSERT_RC_OK(OpenClose(dir.path(), &h));
  SECR_DB_INFO db = DBInfo("", 0, "", "", "");
  // A record size other than SECR_DB_INFO_SIZE is refused.
  db.wSize = 463;
  EXPECT_RC(eSecrSavOper_GetDBInfo(h, &db), KV_E_INVALID_ARG);
  SECR_ACCOUNT_INFO a = Account("", "");
  a.wSize = 0;
  EXPECT_RC(eSecrSavOper_GetAccount(h, "C_7", &a), KV_E_INVALID_ARG);
  a.wSize = SECR_ACCOUNT_INFO_SIZE;
  EXPECT_RC(eSecrSavOper_GetAccount(h, nullptr, &a), KV_E_INVALID_ARG);

  // A handle that is not one of ours, and one already released.
  uint32_t fake[16] = {0};
  // A zeroed block the store never issued is not a valid handle, and neither is null.
  EXPECT_RC(eSecrSavOper_GetDBInfo(reinterpret_cast<SECR_HANDLE>(fake), &db), KV_E_INVALID_HANDLE);
  EXPECT_RC(eSecrSavOper_GetDBInfo(nullptr, &db), KV_E_INVALID_HANDLE);
  ASSERT_RC_OK(eSecrSavOper_Release(&h));
  // The first release set h to null, so the second finds no handle. A null pointer to the handle
  // is a bad argument instead.
  EXPECT_RC(eSecrSavOper_Release(&h), KV_E_INVALID_HANDLE);
  EXPECT_RC(eSecrSavOper_Release(nullptr), KV_E_INVALID_ARG);
}

// Damaged pairs are refused with a store code, never misread, and never changed.
TEST(SecretStore, RefusesDamagedPairs) {
  TempDir good, other;
  MakeStore(good.path());
  MakeStore(other.path());
  const std::string hint = kvtest::ReadFileBytes(good / "Hint.dat");
  const std::string pwd = kvtest::ReadFileBytes(good / "PWD.dat");
  const std::string otherPwd = kvtest::ReadFileBytes(other / "PWD.dat");
  // Returns a copy with the lowest bit of byte at inverted.
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // Marks a file that the case does not write at all.
  const std::string kMissing = "\x01missing";
  struct Case {
    const char* what;
    std::string hint, pwd;
    int32_t rc;
  } cases[] = {
      {"hint missing", kMissing, pwd, SECR_E_HINT_READ},
      {"pwd missing", hint, kMissing, SECR_E_PWD_READ},
      {"swapped", pwd, hint, SECR_E_HINT_DAMAGED},
      {"hint empty", "", pwd, SECR_E_HINT_DAMAGED},
      {"hint truncated", hint.substr(0, hint.size() - 1), pwd, SECR_E_HINT_DAMAGED},
      {"hint extended", hint + "x", pwd, SECR_E_HINT_DAMAGED},
      {"pwd empty", hint, "", SECR_E_PWD_DAMAGED},
      {"pwd truncated", hint, pwd.substr(0, pwd.size() - 1), SECR_E_PWD_DAMAGED},
      {"pwd header only", hint, pwd.substr(0, 40), SECR_E_PWD_DAMAGED},
      {"pwd extended", hint, pwd + "x", SECR_E_PWD_DAMAGED},
      {"pwd of another store", hint, otherPwd, SECR_E_PAIR_MISMATCH},
      {"ciphertext bit", hint, flip(pwd, 45), SECR_E_TAMPERED},
      {"tag bit", hint, flip(pwd, pwd.size() - 1), SECR_E_TAMPERED},
      {"nonce bit", hint, flip(pwd, 30), SECR_E_TAMPERED},
      {"key bit", flip(hint, 40), pwd, SECR_E_TAMPERED},
  };
  // Each case writes its pair into a fresh folder. The swapped case shows that Hint.dat is checked
  // first, and a whole PWD.dat from another store fails as a mismatch, not as tampering. After
  // each refused open, both files must still hold exactly what was written.
  for (const Case& tc : cases) {
    TempDir dir;
    if (tc.hint != kMissing) kvtest::WriteFileBytes(dir / "Hint.dat", tc.hint);
    if (tc.pwd != kMissing) kvtest::WriteFileBytes(dir / "PWD.dat", tc.pwd);
    EXPECT_RC(OpenClose(dir.path()), tc.rc) << tc.what;
    if (tc.hint != kMissing) {
      EXPECT_EQ(kvtest::ReadFileBytes(dir / "Hint.dat"), tc.hint) << tc.what;
    }
    if (tc.pwd != kMissing) {
      EXPECT_EQ(kvtest::ReadFileBytes(dir / "PWD.dat"), tc.pwd) << tc.what;
    }
  }

  // No single changed bit anywhere in either file gets through.
  TempDir dir;
  kvtest::WriteFileBytes(dir / "Hint.dat", hint);
  // Flips each byte of PWD.dat in turn against an intact Hint.dat, then the other way round. Any
  // negative code passes.
  for (size_t i = 0; i < pwd.size(); ++i) {
    kvtest::WriteFileBytes(dir / "PWD.dat", flip(pwd, i));
    EXPECT_LT(OpenClose(dir.path()), 0) << "PWD.dat byte " << i;
  }
  kvtest::WriteFileBytes(dir / "PWD.dat", pwd);
  for (size_t i = 0; i < hint.size(); ++i) {
    kvtest::WriteFileBytes(dir / "Hint.dat", flip(hint, i));
    EXPECT_LT(OpenClose(dir.path()), 0) << "Hint.dat byte " << i;
  }
  kvtest::WriteFileBytes(dir / "Hint.dat", hint);
  // With both files restored the pair opens again, so each failure above came from the flipped
  // byte.
  EXPECT_RC_OK(OpenClose(dir.path()));
}

// Authentic but malformed record lists (a writer's fault) are refused, not half-read.
TEST(SecretStoreFormat, RecordListIsReadStrictly) {
  // Encodes a valid record set and decodes it back before trying hand-built lists that are
  // malformed.
  SECR_RECORDS records;
  records.bHasDB = true;
  records.objDB = {"h", "d", "u", "p", 5432};
  records.mapAccounts["C_1"] = {"user", "pw"};
  const std::string good = SECR_EncodeRecords(records);
  SECR_RECORDS back;
  ASSERT_RC_OK(SECR_DecodeRecords(good, &back));
  EXPECT_EQ(back.objDB.strHost, "h");
  EXPECT_EQ(back.objDB.nPort, 5432);
  EXPECT_EQ(back.mapAccounts.at("C_1").strPassword, "pw");

  // Writes a text as two length bytes, the low byte first and a zero high byte, followed by the
  // text itself.
  auto text = [](const std::string& s) { return std::string{static_cast<char>(s.size()), '\0'} + s; };
  // A connection record is kind byte 1, four texts and a four-byte port, and an account record is
  // kind 2 followed by three texts.
  const std::string db = std::string("\x01") + text("h") + text("d") + text("u") + text("p") + std::string(4, '\0');
  const std::string acc = std::string("\x02") + text("C_1") + text("u") + text("p");
  struct Case {
    const char* what;
    std::string plain;
  } cases[] = {
      {"unknown kind", "\x03"},
      {"trailing byte", good + "\x01"},
      {"truncated port", db.substr(0, db.size() - 1)},
      {"text past end", std::string("\x02") + std::string{'\x09', '\0'} + "C_1"},
      {"two connections", db + db},
      {"same key twice", acc + acc},
      {"empty key", std::string("\x02") + text("") + text("u") + text("p")},
      {"zero byte in text", std::string("\x02") + text(std::string("C\0_", 3)) + text("u") + text("p")},
      {"host too long", std::string("\x01") + text(std::string(65, 'h')) + text("d") + text("u") + text("p") +
                            std::string(4, '\0')},
  };
  // Every list must fail as a whole with SECR_E_RECORDS. "text past end" claims 9 bytes where 3
  // follow, and a 65-byte host is over the 64 that a host may hold.
  for (const Case& tc : cases) EXPECT_RC(SECR_DecodeRecords(tc.plain, &back), SECR_E_RECORDS) << tc.what;
}
