/*
 * Loads users, passwords and groups from a versioned user file and checks login digests against
 * them. readFile clears the tables and registers only the header handler. The header line then
 * adds the user and doNotUse handlers, so user lines count only after it, and both are
 * unregistered once parsing ends. matchUserPassword recomputes an MD5 digest from the server key,
 * the connection's password key and the stored password, and compares it with the 16 bytes the
 * client sent. myDataMutex is held by readFile and setBaseDirectory.
 */
#include "KvNetworking/KvServerUserInfo.h"

#include <mutex>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"
#include "Lumo/md5.h"

namespace {

// Compares every byte whatever differs, so timing tells nothing of the digest.
bool sameDigest(const unsigned char* a, const unsigned char* b) {
  unsigned char difference = 0;
  // The OR of the byte XORs stays 0 only when all 16 bytes are equal.
  for (int i = 0; i < 16; ++i) difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

}  // namespace

KvServerUserInfo::KvServerUserInfo(const char* baseDirectory)
    : myV1HeaderCB(this, &KvServerUserInfo::v1HeaderCallback),
      myV1UserCB(this, &KvServerUserInfo::v1UserCallback),
      myV1DoNotUseCB(this, &KvServerUserInfo::v1DoNotUseCallback),
      myParser("./"),
      myGotHeader(false),
      myDoNotUse(false) {
  myDataMutex.setLogName("KvServerUserInfo::myDataMutex");
  // A null base directory becomes an empty one.
  myParser.setBaseDirectory(baseDirectory != nullptr ? baseDirectory : "");
}

KvServerUserInfo::~KvServerUserInfo() = default;

void KvServerUserInfo::setBaseDirectory(const char* baseDirectory) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myParser.setBaseDirectory(baseDirectory);
}

bool KvServerUserInfo::readFile(const char* fileName) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Handlers left from an earlier file are removed first, so user lines before this file's header
  // are not taken.
  remUserCallbacks();
  myPasswords.clear();
  myGroups.clear();
  myParser.addHandler("UserInfoVersion1", &myV1HeaderCB);
  myGotHeader = false;
  // A handler that returns false fails the parse, so one bad or duplicate user line fails the
  // whole file. The tables then hold only the users read before that line.
  if (!myParser.parseFile(fileName, false, false, nullptr, 0)) {
    remUserCallbacks();
    KvLog::log(KvLog::Terse, "Problem loading server user info");
    return false;
  }
  remUserCallbacks();
  // A file that parses but has no UserInfoVersion1 line holds no users and is refused.
  if (!myGotHeader) {
    KvLog::log(KvLog::Normal, "Problem loading server user info: no header");
    return false;
  }
  KvLog::log(KvLog::Verbose, "Loaded server user info");
  return true;
}

void KvServerUserInfo::remUserCallbacks() {
  myParser.remHandler(&myV1UserCB);
  myParser.remHandler(&myV1DoNotUseCB);
}

bool KvServerUserInfo::v1HeaderCallback(KvArgumentBuilder*) {
  // A repeated header removes and re-adds the handlers instead of adding them twice, and it resets
  // myDoNotUse.
  remUserCallbacks();
  if (!myParser.addHandler("user", &myV1UserCB) ||
      !myParser.addHandler("doNotUse", &myV1DoNotUseCB)) {
    KvLog::log(KvLog::Terse, "KvServerUserInfo::Could not add user info callback");
    return false;
  }
  myGotHeader = true;
  myDoNotUse = false;
  return true;
}

bool KvServerUserInfo::v1UserCallback(KvArgumentBuilder* arg) {
  if (arg->getArgc() < 2) {
    KvLog::log(KvLog::Normal,
               "KvServerUserInfo: Not enough arguments to user info 'user <user> <password> "
               "<reapingOptional:group>");
    return false;
  }
  const char* user = arg->getArg(0);
  const char* password = arg->getArg(1);
  if (!KvUtil::isOnlyAlphaNumeric(user)) {
    KvLog::log(KvLog::Normal, "KvServerUserInfo: user '%s' has non-alpha-numeric characters in it",
               KvLogText::escape(user).c_str());
    return false;
  }
  if (!KvUtil::isOnlyAlphaNumeric(password)) {
    KvLog::log(KvLog::Normal, "KvServerUserInfo: password has non-alpha-numeric characters in it");
    return false;
  }
  // A duplicate name fails the parse, and the first entry for that name stays.
  if (myPasswords.count(user) != 0) {
    KvLog::log(KvLog::Terse, "KvServerUserInfo: Already a user with name %s", user);
    return false;
  }
  myPasswords[user] = password;
  // The groups entry is made even when there are no groups, so getUsersGroups and logUsers see
  // every user.
  GroupSet& groups = myGroups[user];
  for (size_t i = 2; i < arg->getArgc(); ++i) groups.insert(arg->getArg(i));
  return true;
}

bool KvServerUserInfo::v1DoNotUseCallback(KvArgumentBuilder*) {
  myDoNotUse = true;
  return true;
}

void KvServerUserInfo::loginDigest(const std::string& serverKey, const std::string& passwordKey,
                                   const std::string& password, unsigned char digest[16]) {
  md5_state_s state;
  md5Init(&state);
  md5Append(&state, serverKey.data(), static_cast<int>(serverKey.size()));
  md5Append(&state, passwordKey.data(), static_cast<int>(passwordKey.size()));
  md5Append(&state, password.data(), static_cast<int>(password.size()));
  md5Finish(&state, digest);
}

bool KvServerUserInfo::matchUserPassword(const char* user, unsigned char password[16],
                                         const char* passwordKey, const char* serverKey,
                                         bool logFailureVerbosely) const {
  if (user == nullptr || !KvUtil::isOnlyAlphaNumeric(user)) {
    KvLog::log(KvLog::Normal,
               "KvServerUserInfo: login denied: user '%s' has non alpha-numeric characters",
               KvLogText::escape(user).c_str());
    return false;
  }
  const auto found = myPasswords.find(user);
  if (found == myPasswords.end()) {
    KvLog::log(KvLog::Normal, "KvServerUserInfo: login denied: No user %s", user);
    return false;
  }
  unsigned char expected[16];
  // Null keys are hashed as empty strings.
  loginDigest(serverKey != nullptr ? serverKey : "", passwordKey != nullptr ? passwordKey : "",
              found->second, expected);
  if (sameDigest(expected, password)) return true;
  KvLog::log(KvLog::Normal, "KvServerUserInfo: login denied: Wrong password for user %s", user);
  // The password key is never logged: with the digest seen on the wire it
  // would let anyone try passwords offline.
  if (logFailureVerbosely)
    KvLog::log(KvLog::Terse,
               "KvServerUserInfo: the digest for user %s did not match this connection's "
               "password key (not logged)",
               user);
  return false;
}

KvServerUserInfo::GroupSet KvServerUserInfo::getUsersGroups(const char* user) const {
  // A null user is looked up as an empty name. The groups are returned by value.
  const auto found = myGroups.find(user != nullptr ? user : "");
  if (found != myGroups.end()) return found->second;
  KvLog::log(KvLog::Terse, "No user %s", KvLogText::escape(user).c_str());
  return GroupSet();
}

void KvServerUserInfo::logUsers() const {
  KvLog::log(KvLog::Terse,
             myDoNotUse ? "The user info should not be used" : "The user info should be used");
  for (const auto& user : myGroups) {
    std::string line = "User " + user.first + " has groups:";
    for (const std::string& group : user.second) line += " " + group;
    KvLog::log(KvLog::Terse, "%s", line.c_str());
  }
}
