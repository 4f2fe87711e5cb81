#pragma once

#include <map>
#include <set>
#include <string>

#include "Lumo/KvFileParser.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvUtil.h"

class KvArgumentBuilder;

// The users allowed to log in, their passwords and command groups, read
// from a user file ("UserInfoVersion1", then "user <name> <password>
// <groups...>" lines, or "doNotUse"). readFile and setBaseDirectory hold
// myDataMutex; the checks read without it, once the file is loaded.
// Passwords and digests never reach a log line.
class KvServerUserInfo {
 public:
  using GroupSet = std::set<std::string, KvStrCaseCmpOp>;

  explicit KvServerUserInfo(const char* baseDirectory = nullptr);
  ~KvServerUserInfo();
  KvServerUserInfo(const KvServerUserInfo&) = delete;
  KvServerUserInfo& operator=(const KvServerUserInfo&) = delete;

  void setBaseDirectory(const char* baseDirectory);
  bool readFile(const char* fileName);
  // Whether digest is the MD5 of serverKey, passwordKey and the user's password.
  bool matchUserPassword(const char* user, unsigned char password[16], const char* passwordKey,
                         const char* serverKey, bool logFailureVerbosely) const;
  GroupSet getUsersGroups(const char* user) const;
  bool getDoNotUse() const { return myDoNotUse; }
  void logUsers() const;
  void remUserCallbacks();

  bool v1HeaderCallback(KvArgumentBuilder* arg);
  bool v1UserCallback(KvArgumentBuilder* arg);
  bool v1DoNotUseCallback(KvArgumentBuilder* arg);

  // The login digest: MD5 of the three texts appended without separators.
  static void loginDigest(const std::string& serverKey, const std::string& passwordKey,
                          const std::string& password, unsigned char digest[16]);

 private:
  KvMutex myDataMutex;
  std::map<std::string, std::string, KvStrCaseCmpOp> myPasswords;
  std::map<std::string, GroupSet, KvStrCaseCmpOp> myGroups;
  KvRetFunctor1C<bool, KvServerUserInfo, KvArgumentBuilder*> myV1HeaderCB;
  KvRetFunctor1C<bool, KvServerUserInfo, KvArgumentBuilder*> myV1UserCB;
  KvRetFunctor1C<bool, KvServerUserInfo, KvArgumentBuilder*> myV1DoNotUseCB;
  KvFileParser myParser;
  bool myGotHeader;
  bool myDoNotUse;
};
