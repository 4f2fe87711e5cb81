/*
 * Reads a server's port, IP, TCP-only flag, user file and server key files from the command line,
 * under either plain option names or names built from a prefix, and then opens a given server with
 * them. The constructor registers parseArgs and logOptions with Lumo at priority 60, so the fields
 * are filled before open is called. open hands the key and user file to the server and retries the
 * port. logAfterOpen works only on the server that open succeeded with. Key files go through
 * myFileParser, whose serverKey lines land in myServerKey.
 */
#include "KvNetworking/KvServerSimpleOpener.h"

#include "KvNetworking/KvServerBase.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

// A null prefix becomes empty, which selects the unprefixed option names in parseArgs and
// logOptions.
KvServerSimpleOpener::KvServerSimpleOpener(KvArgumentParser* parser, const char* prefix)
    : myUserFile(nullptr),
      myServerPort(DEFAULT_PORT),
      myOpenOnIP(nullptr),
      myServer(nullptr),
      myLogUserInfo(false),
      myLogCommandGroups(false),
      myTcpOnly(false),
      myParser(parser),
      myPrefix(prefix != nullptr ? prefix : ""),
      myFileParser("./"),
      myParseArgsCB(this, &KvServerSimpleOpener::parseArgs),
      myLogOptionsCB(this, &KvServerSimpleOpener::logOptions),
      myFileServerKeyCB(this, &KvServerSimpleOpener::fileServerKeyCallback) {
  myParseArgsCB.setName((myPrefix + "KvServerSimpleOpener").c_str());
  myLogOptionsCB.setName((myPrefix + "KvServerSimpleOpener").c_str());
  Lumo::addParseArgsCB(&myParseArgsCB, 60);
  Lumo::addLogOptionsCB(&myLogOptionsCB, 60);
  myFileServerKeyCB.setName("KvServerSimpleOpener::serverKey");
  // Only serverKey lines are handled in key files, and fileServerKeyCallback keeps their word as
  // the key.
  myFileParser.addHandler("serverKey", &myFileServerKeyCB);
}

KvServerSimpleOpener::~KvServerSimpleOpener() = default;

bool KvServerSimpleOpener::parseArgs() {
  // Both parse paths change the shared parser's report-found-only setting, so it is saved here and
  // put back after either path returns.
  const bool wasReportFoundOnly = myParser->getReportFoundOnly();
  const bool result = myPrefix.empty() ? parseUnprefixed() : parsePrefixed();
  myParser->setReportFoundOnly(wasReportFoundOnly);
  return result;
}

bool KvServerSimpleOpener::parseUnprefixed() {
  myParser->setReportFoundOnly(false);
  if (myParser->checkFlag("-lui") || myParser->checkFlag("-logUserInfo")) myLogUserInfo = true;
  if (myParser->checkFlag("-lcg") || myParser->checkFlag("-logCommandGroups"))
    myLogCommandGroups = true;
  if (myParser->checkFlag("-serverTcpOnly")) myTcpOnly = true;
  // A parameter check that returns false fails the whole parse. The short and long name of each
  // option write the same field.
  if (!myParser->checkStringParameter("-ui", &myUserFile) ||
      !myParser->checkStringParameter("-userInfo", &myUserFile) ||
      !myParser->checkIntParameter("-sp", &myServerPort) ||
      !myParser->checkIntParameter("-serverPort", &myServerPort) ||
      !myParser->checkStringParameter("-sip", &myOpenOnIP) ||
      !myParser->checkStringParameter("-serverIP", &myOpenOnIP))
    return false;
  // Asks for -serverInfoFile again as long as the parser reports one found, loading each file in
  // turn. Each serverKey line overwrites myServerKey, so the last file read sets the key. A check
  // that fails or finds nothing ends the loop with success; only a failed load fails the parse.
  while (true) {
    const char* keyFile = nullptr;
    bool found = false;
    if (!myParser->checkStringParameter("-serverInfoFile", &keyFile, &found, true) || !found)
      return true;
    if (!loadServerKey(keyFile)) return false;
  }
}

bool KvServerSimpleOpener::parsePrefixed() {
  const char* prefix = myPrefix.c_str();
  myParser->setReportFoundOnly(true);
  bool wasSet = false;
  // With prefix robot, the names become -robotLogUserInfo, -robotServerPort and so on.
  if (myParser->checkFlagFormatted("-%sLogUserInfo", prefix)) myLogUserInfo = true;
  if (myParser->checkFlagFormatted("-%sLogCommandGroups", prefix)) myLogCommandGroups = true;
  if (myParser->checkFlagFormatted("-%sTcpOnly", prefix)) myTcpOnly = true;
  if (!myParser->checkStringParameterFormatted(&wasSet, &myUserFile, "-%sUserInfo", prefix) ||
      !myParser->checkStringParameterFormatted(&wasSet, &myOpenOnIP, "-%sServerIP", prefix) ||
      !myParser->checkIntParameterFormatted(&wasSet, &myServerPort, "-%sServerPort", prefix))
    return false;
  const char* keyFile = nullptr;
  bool found = false;
  // Only one prefixed key file is taken, unlike the repeatable unprefixed option.
  if (!myParser->checkStringParameterFormatted(&found, &keyFile, "-%sServerInfoFile", prefix))
    return false;
  return !found || loadServerKey(keyFile);
}

void KvServerSimpleOpener::logOptions() const {
  KvLog::log(KvLog::Terse, "Options for KvServerSimpleOpener:");
  if (myPrefix.empty()) {
    for (const char* line :
         {"-serverPort <serverPortNumber>", "-sp <serverPortNumber>",
          "-serverIP <serverIPToOpenOn>", "-sip <serverIPToOpenOn>", "-serverTcpOnly",
          "-userInfo <userInfoFileName>", "-ui <userInfoFileName>", "-logUserInfo", "-lui",
          "-logCommandGroups", "-lcg", "-serverInfoFile <file>"})
      KvLog::log(KvLog::Terse, "%s", line);
  } else {
    const char* prefix = myPrefix.c_str();
    KvLog::log(KvLog::Terse, "-%sServerPort <serverPortNumber>", prefix);
    KvLog::log(KvLog::Terse, "-%sServerIP <serverIPToOpenOn>", prefix);
    KvLog::log(KvLog::Terse, "-%sServerTcpOnly", prefix);
    KvLog::log(KvLog::Terse, "-%sUserInfo <userInfoFileName>", prefix);
    KvLog::log(KvLog::Terse, "-%sLogUserInfo", prefix);
    KvLog::log(KvLog::Terse, "-%sLogCommandGroups", prefix);
    KvLog::log(KvLog::Terse, "-%sServerInfoFile <file>", prefix);
  }
  // An empty line closes this block of options in the log.
  KvLog::log(KvLog::Terse, "%s", "");
}

bool KvServerSimpleOpener::open(KvServerBase* server, const char* baseDirectory,
                                int secondsToTryFor) {
  const KvTime started;
  // A negative time is treated as 0, which means exactly one attempt.
  if (secondsToTryFor < 0) secondsToTryFor = 0;
  // The key and user info go to the server before it opens.
  server->setServerKey(myServerKey.c_str());
  if (!KvUtil::isStrEmpty(myUserFile) && !server->loadUserInfo(myUserFile, baseDirectory)) {
    KvLog::log(KvLog::Normal, "KvServerSimpleOpener: Bad user file");
    return false;
  }
  bool opened = false;
  // Each failed attempt waits one second. With secondsToTryFor 5, attempts go on until more than 5
  // seconds have passed since started. If Lumo stops running, the loop ends and false is returned
  // without a log line.
  while (!opened && Lumo::getRunning()) {
    opened = server->open(static_cast<unsigned int>(myServerPort), myOpenOnIP, myTcpOnly);
    if (opened) break;
    if (secondsToTryFor == 0) {
      KvLog::log(KvLog::Normal, "Could not open server on port %d", myServerPort);
      return false;
    }
    if (started.secSince() > secondsToTryFor) {
      KvLog::log(KvLog::Normal, "Could not open server on port %d even after %d seconds",
                 myServerPort, secondsToTryFor);
      return false;
    }
    KvLog::log(KvLog::Normal, "Can't open server on port %d yet, waiting", myServerPort);
    KvUtil::sleep(1000);
  }
  // Only a successful open records the server for logAfterOpen.
  if (opened) myServer = server;
  return opened;
}

bool KvServerSimpleOpener::logAfterOpen() {
  // Without an opened server there is nothing to log, and this is not treated as an error.
  if (myServer == nullptr) return true;
  if (myLogCommandGroups) myServer->logCommandGroups();
  if (myLogUserInfo) myServer->logUserInfo();
  return true;
}

bool KvServerSimpleOpener::loadServerKey(const char* serverKeyFile) {
  KvLog::log(KvLog::Normal, "Loading server key from %s", KvLogText::escape(serverKeyFile).c_str());
  const bool loaded = myFileParser.parseFile(serverKeyFile, true, false);
  if (!loaded)
    KvLog::log(KvLog::Normal, "Failed parsing server key file %s",
               KvLogText::escape(serverKeyFile).c_str());
  return loaded;
}

bool KvServerSimpleOpener::fileServerKeyCallback(KvArgumentBuilder* arg) {
  if (arg->getArgc() > 1) {
    // The words are the key itself: not logged.
    KvLog::log(KvLog::Normal, "Bad serverKey line: %s (%zu words)", arg->getKeyword(),
               arg->getArgc());
    return false;
  }
  // A line with no words clears the key. More than one word was refused above, which fails the key
  // file's parse.
  myServerKey = arg->getArgc() == 1 ? arg->getArg(0) : "";
  return true;
}
