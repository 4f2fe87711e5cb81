/*
 * Serves the configuration to network clients and takes changes back from them. The constructor
 * registers the config commands with the server. getConfig and getConfigBySections share
 * sendConfig, setConfig runs through applyConfigPacket and applyPairs, and reloadConfig rereads
 * the file. myConfigMutex guards myConfig and the default config across all of these. A client's
 * setConfig and reloadConfig both end in notifyConfigUpdated, which runs the local callbacks and
 * broadcasts an empty configUpdated packet; the pre-write, post-write and updated callbacks sit in
 * three lists filled through addCallback.
 */
#include "KvNetworking/KvServerHandlerConfig.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "KvNetworking/KvClientArg.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {
// Keywords, values and error texts of setConfig, NUL included.
const size_t TEXT_LENGTH = 1024;

// True for the parameter kinds that carry no value; sendConfig checks only value parameters for
// repeated names, so these may share a name and are all sent.
bool isHolderOrSeparator(KvConfigArg::Type type) {
  return type == KvConfigArg::DESCRIPTION_HOLDER || type == KvConfigArg::STRING_HOLDER ||
         type == KvConfigArg::SEPARATOR;
}
}  // namespace

// Every command is registered before the defaults file is loaded. A null defaultFile leaves
// myDefaultConfigFile empty, and loadDefaultConfigFile then builds no defaults.
KvServerHandlerConfig::KvServerHandlerConfig(KvServerBase* server, KvConfig* config,
                                             const char* defaultFile,
                                             const char* defaultFileBaseDirectory)
    : myServer(server),
      myConfig(config),
      myDefaultConfig(nullptr),
      myGetConfigBySectionsCB(this, &KvServerHandlerConfig::getConfigBySections),
      myGetConfigCB(this, &KvServerHandlerConfig::getConfig),
      mySetConfigCB(this, &KvServerHandlerConfig::setConfig),
      myReloadConfigCB(this, &KvServerHandlerConfig::reloadConfig),
      myGetConfigDefaultsCB(this, &KvServerHandlerConfig::getConfigDefaults),
      myGetConfigSectionFlagsCB(this, &KvServerHandlerConfig::getConfigSectionFlags),
      myDefaultRequestsAdded(false) {
  myConfigMutex.setLogName("KvServerHandlerConfig::myConfigMutex");
  // RETURN_UNTIL_EMPTY matches sendConfig's per-section form, which ends its replies with an empty
  // packet.
  myServer->addData("getConfigBySections", "Gets the configuration information from the server",
                    &myGetConfigBySectionsCB, "none",
                    "A single packet is sent for each config section.  Too complex to describe "
                    "here.  Use KvClientHandlerConfig if desired.",
                    "ConfigEditing", "RETURN_UNTIL_EMPTY");
  myServer->addData("getConfig", "gets the configuration information from the server",
                    &myGetConfigCB, "none",
                    "deprecated (getConfigBySections is preferred).  Too complex to describe "
                    "here.  Use KvClientHandlerConfig if desired.",
                    "ConfigEditing", "RETURN_SINGLE");
  myServer->addData("setConfig", "takes a config back from the client to use", &mySetConfigCB,
                    "Repeating pairs of strings which are parameter name and value to parse",
                    "string: if empty setConfig worked, if the string isn't empty then it is the "
                    "first error that occured (all non-error parameters are parsed, and only the "
                    "first error is reported)",
                    "ConfigEditing", "RETURN_SINGLE|IDLE_PACKET");
  myServer->addData("reloadConfig", "reloads the configuration file last loaded", &myReloadConfigCB,
                    "none", "none", "ConfigEditing", "RETURN_SINGLE|IDLE_PACKET");
  // No handler is given, so configUpdated exists only as a name that notifyConfigUpdated
  // broadcasts to.
  myServer->addData("configUpdated", "gets sent when the config is updated", nullptr, "none",
                    "none", "ConfigEditing", "RETURN_SINGLE");
  myServer->addData("getConfigSectionFlags", "gets the flags for each section of the config",
                    &myGetConfigSectionFlagsCB, "none",
                    "byte4: number of sections; repeating for number of sections (string: "
                    "section; string: flags (separated by |))",
                    "ConfigEditing", "RETURN_SINGLE");
  if (defaultFile != nullptr) myDefaultConfigFile = defaultFile;
  if (defaultFileBaseDirectory != nullptr) myDefaultConfigBaseDir = defaultFileBaseDirectory;
  loadDefaultConfigFile();
}

// Only the default config is deleted here; myConfig and myServer are left to whoever passed them
// in.
KvServerHandlerConfig::~KvServerHandlerConfig() {
  delete myDefaultConfig;
}

void KvServerHandlerConfig::getConfigBySections(KvServerClient* client, KvNetPacket* packet) {
  sendConfig(client, packet, true);
}

void KvServerHandlerConfig::getConfig(KvServerClient* client, KvNetPacket* packet) {
  sendConfig(client, packet, false);
}

// Both getConfig forms build their reply here. By sections, each section goes in its own packet
// and an empty packet follows the last one. Otherwise every section is appended to one packet,
// which is sent once at the end.
void KvServerHandlerConfig::sendConfig(KvServerClient* client, KvNetPacket* packet,
                                       bool bySections) {
  int maxPriority = KvPriority::ADVANCED;
  // An optional first byte caps the priority of the parameters sent: a value above FACTORY is
  // clamped to FACTORY, and a negative value leaves ADVANCED. E.g. a byte of -1 sends at ADVANCED,
  // the same as sending no byte at all. The older getConfig form never reads the byte.
  if (bySections && packet->getDataReadLength() < packet->getDataLength()) {
    const int asked = packet->bufToByte();
    KvLog::log(KvLog::Verbose, "Sending config with maximum priority value set to %i", asked);
    if (asked > KvPriority::FACTORY)
      maxPriority = KvPriority::FACTORY;
    else if (asked >= 0)
      maxPriority = asked;
  }
  KvLog::log(KvLog::Normal, "Config requested.");
  KvNetPacket reply;
  KvClientArg clientArg(bySections, static_cast<KvPriority::Priority>(maxPriority));
  // Held until the reply is built, so no setConfig or reload changes a section while it is being
  // written out.
  std::lock_guard<KvMutex> lock(myConfigMutex);
  for (KvConfigSection* section : *myConfig->getSections()) {
    // Each section packet starts empty; in the single-packet form the sections accumulate instead.
    if (bySections) reply.empty();
    // Reset for each section, so the same name in two sections is sent in both.
    std::set<std::string> sent;
    reply.byteToBuf('S');
    reply.strToBuf(section->getName());
    reply.strToBuf(section->getComment());
    KvLog::log(KvLog::Verbose, "Sending config section %s...", section->getName());
    for (const KvConfigArg& param : *section->getParams()) {
      // Names repeat only by mistake; the first one is the one in use.
      if (!isHolderOrSeparator(param.getType()) && !sent.insert(param.getName()).second) continue;
      if (!clientArg.isSendableType(&param)) continue;
      reply.byteToBuf('P');
      clientArg.createPacket(&param, &reply);
    }
    // In the single-packet form this check covers everything appended so far, so once the size is
    // exceeded every later section logs too.
    if (!reply.isValid())
      KvLog::log(KvLog::Terse, "Config section %s cannot be sent; packet size exceeded",
                 section->getName());
    else if (bySections)
      client->sendPacketTcp(&reply);
  }
  // An oversized single packet is replaced by an empty one rather than dropped, so the client
  // still gets a reply.
  if (!bySections && !reply.isValid()) {
    KvLog::log(KvLog::Terse, "Error sending config; packet size exceeded");
    reply.empty();
  }
  // The empty packet ends the per-section replies for RETURN_UNTIL_EMPTY.
  if (bySections) reply.empty();
  client->sendPacketTcp(&reply);
}

void KvServerHandlerConfig::setConfig(KvServerClient* client, KvNetPacket* packet) {
  applyConfigPacket(client, packet);
}

// Serves both setConfig (client given, target myConfig) and loadDefaultConfigPacket (client null,
// target myDefaultConfig). With a client, it takes myConfigMutex itself and replies with the first
// error text, which is empty on success. Without one, the caller already holds the mutex, and no
// reply or broadcast goes out. Returns false on a refused pair, on a failed processing run, or
// when a client's change could not be saved.
bool KvServerHandlerConfig::applyConfigPacket(KvServerClient* client, KvNetPacket* packet) {
  KvConfig* target = client != nullptr ? myConfig : myDefaultConfig;
  const std::string from = client != nullptr ? client->logIPString() : "";
  if (client != nullptr) {
    myConfigMutex.lock();
    KvLog::log(KvLog::Normal, "Got new config from client %s", from.c_str());
  } else {
    KvLog::log(KvLog::Verbose, "New default config");
  }
  // Stays empty when everything worked; that empty string is the success reply.
  char firstError[TEXT_LENGTH] = "";
  bool result = applyPairs(target, packet, firstError, sizeof(firstError));
  // The accepted pairs are in even when one was refused: what derives from
  // them follows either way.
  char errorBuffer[TEXT_LENGTH] = "";
  const bool processed =
      target->runProcessFileCallbacksIfApplied(true, errorBuffer, sizeof(errorBuffer));
  // A refused pair takes precedence over a processing failure. A processing failure's text comes
  // from errorBuffer, or is "Error processing" when the buffer is empty.
  if (!result) {
    if (client != nullptr)
      KvLog::log(KvLog::Normal, "New config from client %s had at least this problem: %s",
                 from.c_str(), firstError);
    else
      KvLog::log(KvLog::Normal, "New default config had at least this problem: %s", firstError);
  } else if (processed) {
    if (client != nullptr)
      KvLog::log(KvLog::Normal, "New config from client %s was fine.", from.c_str());
    else
      KvLog::log(KvLog::Verbose, "New default config was fine.");
    // The sender must learn when its change did not reach the file.
    if (client != nullptr && !writeConfig() && myConfig->getFileName()[0] != '\0') {
      // writeConfig returns false for an empty file name, so a config that was never loaded from a
      // file is not reported as unsaved.
      result = false;
      snprintf(firstError, sizeof(firstError), "Could not save the configuration file");
    }
  } else {
    result = false;
    snprintf(firstError, sizeof(firstError), "%s",
             errorBuffer[0] != '\0' ? errorBuffer : "Error processing");
    if (client != nullptr)
      KvLog::log(KvLog::Normal, "New config from client %s had errors processing ('%s').",
                 from.c_str(), firstError);
    else
      KvLog::log(KvLog::Normal, "New default config had errors processing ('%s').", firstError);
  }
  if (client == nullptr) return result;
  KvNetPacket reply;
  reply.strToBuf(firstError);
  client->sendPacketTcp(&reply);
  // Released before notifying, so the callbacks and the broadcast run without myConfigMutex; the
  // broadcast skips this client, which already has its reply.
  myConfigMutex.unlock();
  notifyConfigUpdated(client);
  return result;
}

// Applies every pair, failing or not; firstError gets the first failure's text.
bool KvServerHandlerConfig::applyPairs(KvConfig* target, KvNetPacket* packet, char* firstError,
                                       size_t length) {
  char errorBuffer[TEXT_LENGTH] = "";
  char keyword[TEXT_LENGTH];
  char value[TEXT_LENGTH];
  bool result = true;
  // Reads keyword and value strings in turn until the packet is used up. The keyword Section,
  // matched without regard to case, goes to parseSection, and every other keyword goes to
  // parseArgument. getConfigDefaults writes its reply in this same pair form.
  while (packet->getDataReadLength() < packet->getDataLength()) {
    packet->bufToStr(keyword, sizeof(keyword));
    packet->bufToStr(value, sizeof(value));
    KvArgumentBuilder builder(512, '\0');
    builder.setKeyword(keyword);
    builder.addPlain(value);
    KvLog::log(KvLog::Verbose, "Config: %s %s", KvLogText::escape(keyword).c_str(),
               KvLogText::escape(value).c_str());
    const bool ok = KvUtil::strcasecmp(keyword, "Section") == 0
                        ? target->parseSection(&builder, errorBuffer, sizeof(errorBuffer))
                        : target->parseArgument(&builder, errorBuffer, sizeof(errorBuffer));
    // Once result is false, later pairs are still parsed but their failures are not recorded, so
    // firstError keeps the first one. E.g. with pairs A ok, B refused and C refused, result is
    // false and firstError holds B's text.
    if (ok || !result) continue;
    result = false;
    // A refusal without a text must not read as success to the client.
    if (errorBuffer[0] != '\0')
      snprintf(firstError, length, "%s", errorBuffer);
    else
      snprintf(firstError, length, "Could not set %s", keyword);
  }
  return result;
}

// Rereads the file the config names. No reply goes to the asking client; every client gets the
// configUpdated broadcast instead.
void KvServerHandlerConfig::reloadConfig(KvServerClient*, KvNetPacket*) {
  {
    std::lock_guard<KvMutex> lock(myConfigMutex);
    // Copied first, so the name passed to parseFile does not point into the config that parseFile
    // rewrites.
    const std::string fileName = myConfig->getFileName();
    myConfig->parseFile(fileName.c_str(), true);
  }
  notifyConfigUpdated(nullptr);
}

// Returns only the broadcast's result; a null excludeClient reaches every client.
bool KvServerHandlerConfig::notifyConfigUpdated(KvServerClient* excludeClient) {
  runCallbacks(myConfigUpdatedCallbacks);
  KvNetPacket packet;
  return myServer->broadcastPacketTcpWithExclusion(&packet, "configUpdated", excludeClient);
}

// Returns false without writing, and without running any callback, when the config has no file
// name. Post-write callbacks run whether or not the write worked.
bool KvServerHandlerConfig::writeConfig() {
  std::lock_guard<KvMutex> lock(myConfigMutex);
  const std::string fileName = myConfig->getFileName();
  if (fileName.empty()) return false;
  runCallbacks(myPreWriteCallbacks);
  KvLog::log(KvLog::Normal, "Writing config file %s", fileName.c_str());
  const bool written = myConfig->writeFile(fileName.c_str());
  runCallbacks(myPostWriteCallbacks);
  return written;
}

// The reply is a 4-byte section count, then a name and a flags string for each section. A null
// section still adds two empty strings, so the count matches the pairs that follow.
void KvServerHandlerConfig::getConfigSectionFlags(KvServerClient* client, KvNetPacket*) {
  KvLog::log(KvLog::Normal, "Config section flags requested.");
  KvNetPacket reply;
  std::lock_guard<KvMutex> lock(myConfigMutex);
  const std::list<KvConfigSection*>* sections = myConfig->getSections();
  reply.byte4ToBuf(static_cast<int32_t>(sections->size()));
  for (const KvConfigSection* section : *sections) {
    if (section == nullptr) {
      reply.strToBuf("");
      reply.strToBuf("");
      continue;
    }
    reply.strToBuf(section->getName());
    // Flag words are joined by '|' whatever separates them inside the section.
    std::string joined;
    std::string word;
    // Splits on '|', on space and on the terminating NUL, and drops empty words. E.g. flags " A
    // B|C|" give "A|B|C".
    for (const char* c = section->getFlags();; ++c) {
      if (*c != '\0' && *c != '|' && *c != ' ') {
        word += *c;
        continue;
      }
      if (!word.empty()) joined += (joined.empty() ? "" : "|") + word;
      word.clear();
      if (*c == '\0') break;
    }
    reply.strToBuf(joined.c_str());
  }
  client->sendPacketTcp(&reply);
}

// Runs the functors in list order, so those added with FIRST run before those added with LAST.
void KvServerHandlerConfig::runCallbacks(const std::list<KvFunctor*>& callbacks) {
  for (KvFunctor* functor : callbacks) functor->invoke();
}

// Only FIRST and LAST are placed; any other position is logged and the functor is not added. The
// same functor may be added more than once.
void KvServerHandlerConfig::addCallback(std::list<KvFunctor*>* callbacks, KvFunctor* functor,
                                        KvListPos::Pos position, const char* operation) {
  if (position == KvListPos::FIRST)
    callbacks->push_front(functor);
  else if (position == KvListPos::LAST)
    callbacks->push_back(functor);
  else
    KvLog::log(KvLog::Terse, "KvServerHandlerConfig::%s: Invalid position.", operation);
}

void KvServerHandlerConfig::addPreWriteCallback(KvFunctor* functor, KvListPos::Pos position) {
  addCallback(&myPreWriteCallbacks, functor, position, "addPreWriteCallback");
}

void KvServerHandlerConfig::remPreWriteCallback(KvFunctor* functor) {
  // std::list::remove drops every entry equal to the functor, so one call undoes repeated adds.
  myPreWriteCallbacks.remove(functor);
}

void KvServerHandlerConfig::addPostWriteCallback(KvFunctor* functor, KvListPos::Pos position) {
  addCallback(&myPostWriteCallbacks, functor, position, "addPostWriteCallback");
}

void KvServerHandlerConfig::remPostWriteCallback(KvFunctor* functor) {
  myPostWriteCallbacks.remove(functor);
}

void KvServerHandlerConfig::addConfigUpdatedCallback(KvFunctor* functor, KvListPos::Pos position) {
  addCallback(&myConfigUpdatedCallbacks, functor, position, "addConfigUpdatedCallback");
}

void KvServerHandlerConfig::remConfigUpdatedCallback(KvFunctor* functor) {
  myConfigUpdatedCallbacks.remove(functor);
}
