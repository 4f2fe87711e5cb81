#pragma once

#include <string>

// Recognises the connections of one remote user: a connection ID shared by
// its connections to several servers, and a self identifier and here goal
// that programs set. A value class; copies are independent.
class KvServerClientIdentifier {
 public:
  KvServerClientIdentifier();
  virtual ~KvServerClientIdentifier();
  KvServerClientIdentifier(const KvServerClientIdentifier&) = default;
  KvServerClientIdentifier& operator=(const KvServerClientIdentifier&) = default;

  void setConnectionID(unsigned int id);
  void setSelfIdentifier(const char* selfIdentifier);
  void setHereGoal(const char* hereGoal);
  unsigned int getConnectionID() const { return myConnectionID; }
  const char* getSelfIdentifier() const { return mySelfIdentifier.c_str(); }
  const char* getHereGoal() const { return myHereGoal.c_str(); }
  // "(connectionID 5 selfID tablet1 hereGoal dock)" with only the parts set;
  // empty when nothing is set.
  const char* getIDString() const { return myIDString.c_str(); }

  // With matchConnectionID only the IDs count; otherwise equal self
  // identifiers match, differing here goals do not, and anything else does.
  bool matches(const KvServerClientIdentifier& other, bool matchConnectionID) const;

 private:
  void rebuildIDString();

  unsigned int myConnectionID;
  std::string mySelfIdentifier;
  std::string myHereGoal;
  std::string myIDString;
};
