#pragma once

#include <string>

#include "Lumo/KvFileParser.h"
#include "Lumo/KvFunctor.h"

class KvArgumentBuilder;
class KvArgumentParser;
class KvServerBase;

// Opens a server from the program's options (port, address, TCP only, user
// file, server key files), retrying while the port is busy. Used on the
// start-up thread only.
class KvServerSimpleOpener {
 public:
  enum { DEFAULT_PORT = 7272 };

  explicit KvServerSimpleOpener(KvArgumentParser* parser, const char* prefix = "");
  ~KvServerSimpleOpener();
  KvServerSimpleOpener(const KvServerSimpleOpener&) = delete;
  KvServerSimpleOpener& operator=(const KvServerSimpleOpener&) = delete;

  // Reads the options; false when a value is missing or bad or a key file fails.
  bool parseArgs();
  void logOptions() const;
  // Loads the user file, then opens, trying again once a second for up to
  // secondsToTryFor seconds while the port is busy.
  bool open(KvServerBase* server, const char* baseDirectory = "", int secondsToTryFor = 240);
  bool logAfterOpen();
  bool loadServerKey(const char* serverKeyFile);
  bool fileServerKeyCallback(KvArgumentBuilder* arg);

  int getPort() const { return myServerPort; }
  bool getTcpOnly() const { return myTcpOnly; }

 private:
  bool parseUnprefixed();
  bool parsePrefixed();

  const char* myUserFile;
  std::string myServerKey;
  int myServerPort;
  const char* myOpenOnIP;
  KvServerBase* myServer;
  bool myLogUserInfo;
  bool myLogCommandGroups;
  bool myTcpOnly;
  KvArgumentParser* myParser;
  std::string myPrefix;
  KvFileParser myFileParser;
  KvRetFunctorC<bool, KvServerSimpleOpener> myParseArgsCB;
  KvConstFunctorC<KvServerSimpleOpener> myLogOptionsCB;
  KvRetFunctor1C<bool, KvServerSimpleOpener, KvArgumentBuilder*> myFileServerKeyCB;
};
