// The defaults half of KvServerHandlerConfig: a second configuration that
// holds only what the defaults file (or a packet) names.
#include <mutex>
#include <string>

#include "KvNetworking/KvClientArg.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerHandlerConfig.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {
// A copy of a value parameter with storage of its own; false for the kinds
// the defaults do not hold.
bool copyWithOwnStorage(const KvConfigArg& param, KvConfigArg* copy) {
  // Int and double copies keep their limits, and a STRING copy is built from the current text.
  // Holders and every other kind fall to the default case and return false, so the defaults never
  // carry them.
  switch (param.getType()) {
    case KvConfigArg::INT:
      *copy = KvConfigArg(param.getName(), param.getInt(), param.getDescription(),
                          param.getMinInt(), param.getMaxInt());
      return true;
    case KvConfigArg::DOUBLE:
      *copy = KvConfigArg(param.getName(), param.getDouble(), param.getDescription(),
                          param.getMinDouble(), param.getMaxDouble());
      return true;
    case KvConfigArg::STRING:
      *copy = KvConfigArg(param.getName(), const_cast<char*>(param.getString()),
                          param.getDescription(), 0);
      return true;
    case KvConfigArg::BOOL:
      *copy = KvConfigArg(param.getName(), param.getBool(), param.getDescription());
      return true;
    case KvConfigArg::SEPARATOR:
      *copy = KvConfigArg(KvConfigArg::SEPARATOR);
      return true;
    default:
      return false;
  }
}
}  // namespace

// The caller holds myConfigMutex. Replaces the defaults with a mirror of every value parameter in
// myConfig, keeping each one's section, priority and display hint. The mirror holds the current
// values until a file or a packet sets them.
void KvServerHandlerConfig::buildDefaultConfig(const char* baseDirectory) {
  delete myDefaultConfig;
  myDefaultConfig = new KvConfig(baseDirectory, false, false, false, false);
  for (KvConfigSection* section : *myConfig->getSections()) {
    for (const KvConfigArg& param : *section->getParams()) {
      KvConfigArg copy;
      if (!copyWithOwnStorage(param, &copy)) continue;
      myDefaultConfig->addParam(copy, section->getName(), param.getConfigPriority(),
                                param.getDisplayHint());
    }
  }
}

// With no defaults file, the defaults stay null and true is returned. The configDefaultsUpdated
// broadcast goes out in every case, after the mutex is released.
bool KvServerHandlerConfig::loadDefaultConfigFile() {
  bool loaded = true;
  {
    std::lock_guard<KvMutex> lock(myConfigMutex);
    delete myDefaultConfig;
    myDefaultConfig = nullptr;
    if (!myDefaultConfigFile.empty()) {
      buildDefaultConfig(myDefaultConfigBaseDir.empty() ? nullptr : myDefaultConfigBaseDir.c_str());
      // Cleared so that only the parameters the file sets are marked, and finishDefaults then
      // drops the rest. E.g. a file naming only Map leaves just Map in the defaults.
      myDefaultConfig->clearValueSetFlags();
      loaded = myDefaultConfig->parseFile(myDefaultConfigFile.c_str(), false);
      if (!loaded)
        KvLog::log(KvLog::Normal,
                   "Did not load default file '%s' successfully, not allowing getDefault",
                   myDefaultConfigFile.c_str());
      finishDefaults(loaded);
    }
  }
  KvNetPacket packet;
  myServer->broadcastPacketTcp(&packet, "configDefaultsUpdated");
  return loaded;
}

// Unlike the file load, there is no base directory. The pairs go through applyConfigPacket with a
// null client, which targets myDefaultConfig, does not lock the mutex already held here, and sends
// no reply.
bool KvServerHandlerConfig::loadDefaultConfigPacket(KvNetPacket* packet) {
  bool loaded;
  {
    std::lock_guard<KvMutex> lock(myConfigMutex);
    buildDefaultConfig(nullptr);
    myDefaultConfig->clearValueSetFlags();
    loaded = applyConfigPacket(nullptr, packet);
    if (!loaded)
      KvLog::log(KvLog::Normal,
                 "Did not load default from packet successfully, not allowing getDefault");
    finishDefaults(loaded);
  }
  KvNetPacket empty;
  myServer->broadcastPacketTcp(&empty, "configDefaultsUpdated");
  return loaded;
}

// Under myConfigMutex: keeps only what was set when the load worked, drops
// the defaults when it did not.
void KvServerHandlerConfig::finishDefaults(bool loaded) {
  // A failed load leaves no defaults, so getConfigDefaults then answers with an empty packet.
  if (!loaded) {
    delete myDefaultConfig;
    myDefaultConfig = nullptr;
    return;
  }
  // Registered only here and in makeEmptyDefaultConfig, so getConfigDefaults exists only after
  // defaults were loaded once or made empty.
  addDefaultRequests();
  myDefaultConfig->removeAllUnsetValues();
}

// Registers the defaults commands without any defaults, so clients that ask get an empty reply.
void KvServerHandlerConfig::makeEmptyDefaultConfig() {
  {
    std::lock_guard<KvMutex> lock(myConfigMutex);
    delete myDefaultConfig;
    myDefaultConfig = nullptr;
    addDefaultRequests();
  }
  KvNetPacket packet;
  myServer->broadcastPacketTcp(&packet, "configDefaultsUpdated");
}

void KvServerHandlerConfig::addDefaultRequests() {
  // The flag makes repeated loads register the two commands only once.
  if (myDefaultRequestsAdded) return;
  myDefaultRequestsAdded = true;
  myServer->addData("getConfigDefaults", "Gets the config default values ", &myGetConfigDefaultsCB,
                    "string: section to load, empty string means get the whole thing",
                    "repeating strings that are the parameters and arguments to parse, but use "
                    "KvClientHandlerConfig to handle this if you want",
                    "ConfigEditing", nullptr);
  myServer->addData("configDefaultsUpdated", "Gets sent when the config defaults are updated",
                    nullptr, "none", "none", "ConfigEditing", "RETURN_SINGLE");
}

// An optional section name limits the reply to that section, matched without case; an empty name
// sends all sections. The reply is Section and the section name, then a name and a value text for
// each parameter: the pair form that applyPairs reads.
void KvServerHandlerConfig::getConfigDefaults(KvServerClient* client, KvNetPacket* packet) {
  KvNetPacket reply;
  std::unique_lock<KvMutex> lock(myConfigMutex);
  if (myDefaultConfig == nullptr) {
    // Unlocked before sending, so the mutex is not held over network output.
    lock.unlock();
    KvLog::log(KvLog::Normal, "KvServerHandlerConfig::getConfigDefaults: No default config to get");
    client->sendPacketTcp(&reply);
    return;
  }
  char section[512] = "";
  if (packet->getDataReadLength() < packet->getDataLength())
    packet->bufToStr(section, sizeof(section));
  if (section[0] != '\0')
    KvLog::log(KvLog::Normal, "Sending defaults for section '%s' to client",
               KvLogText::escape(section).c_str());
  else
    KvLog::log(KvLog::Normal, "Sending all defaults to client");
  // FACTORY is the highest cap sendConfig accepts. Here it is used with no per-section split.
  KvClientArg clientArg(false, KvPriority::FACTORY);
  for (const KvConfigSection* defaults : *myDefaultConfig->getSections()) {
    if (section[0] != '\0' && KvUtil::strcasecmp(defaults->getName(), section) != 0) continue;
    reply.strToBuf("Section");
    reply.strToBuf(defaults->getName());
    for (const KvConfigArg& param : *defaults->getParams()) {
      if (!clientArg.isSendableType(&param)) continue;
      reply.strToBuf(param.getName());
      clientArg.writeArgValueText(&param, &reply);
    }
  }
  lock.unlock();
  client->sendPacketTcp(&reply);
}
