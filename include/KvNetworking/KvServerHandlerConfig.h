#pragma once

#include <list>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvMutex.h"

class KvConfig;
class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Lets clients read the configuration section by section, change parameters
// (applied and saved), re-read the file, read the defaults that a separate
// file holds and each section's flags, and hear when any of it changed.
//
// Threads: the readers run in the server thread, setConfig and reloadConfig
// in the slow/idle thread. myConfigMutex (recursive) guards the defaults and
// every use of the live configuration, readers included, since a change in
// the slow/idle thread rewrites values they read; it is released before the
// "configUpdated" and "configDefaultsUpdated" broadcasts.
class KvServerHandlerConfig {
 public:
  KvServerHandlerConfig(KvServerBase* server, KvConfig* config, const char* defaultFile = nullptr,
                        const char* defaultFileBaseDirectory = nullptr);
  virtual ~KvServerHandlerConfig();
  KvServerHandlerConfig(const KvServerHandlerConfig&) = delete;
  KvServerHandlerConfig& operator=(const KvServerHandlerConfig&) = delete;

  void getConfigBySections(KvServerClient* client, KvNetPacket* packet);
  void getConfig(KvServerClient* client, KvNetPacket* packet);
  void setConfig(KvServerClient* client, KvNetPacket* packet);
  void reloadConfig(KvServerClient* client, KvNetPacket* packet);
  void getConfigDefaults(KvServerClient* client, KvNetPacket* packet);
  void getConfigSectionFlags(KvServerClient* client, KvNetPacket* packet);

  bool loadDefaultConfigFile();
  bool loadDefaultConfigPacket(KvNetPacket* packet);
  void makeEmptyDefaultConfig();
  bool writeConfig();
  bool notifyConfigUpdated(KvServerClient* excludeClient = nullptr);

  // The write callbacks run around a write of the file, holding
  // myConfigMutex; the updated callbacks after a change or reload, without
  // it; all in the thread that serves setConfig and reloadConfig (the
  // slow/idle thread, holding the server's myProcessingSlowIdleMutex; the
  // server thread when there is none). The lists are not locked: add and
  // remove callbacks before the server serves clients. A callback may not
  // change the lists, nor wait for the server thread or a reader of the
  // configuration.
  void addPreWriteCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remPreWriteCallback(KvFunctor* functor);
  void addPostWriteCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remPostWriteCallback(KvFunctor* functor);
  void addConfigUpdatedCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remConfigUpdatedCallback(KvFunctor* functor);

  void lockConfig() { myConfigMutex.lock(); }
  void unlockConfig() { myConfigMutex.unlock(); }

 private:
  void sendConfig(KvServerClient* client, KvNetPacket* packet, bool bySections);
  bool applyConfigPacket(KvServerClient* client, KvNetPacket* packet);
  bool applyPairs(KvConfig* target, KvNetPacket* packet, char* firstError, size_t length);
  void buildDefaultConfig(const char* baseDirectory);
  void finishDefaults(bool loaded);
  void addDefaultRequests();
  static void runCallbacks(const std::list<KvFunctor*>& callbacks);
  static void addCallback(std::list<KvFunctor*>* callbacks, KvFunctor* functor,
                          KvListPos::Pos position, const char* operation);

  KvServerBase* myServer;
  KvConfig* myConfig;
  KvConfig* myDefaultConfig;
  std::string myDefaultConfigFile;
  std::string myDefaultConfigBaseDir;
  KvMutex myConfigMutex;
  std::list<KvFunctor*> myPreWriteCallbacks;
  std::list<KvFunctor*> myPostWriteCallbacks;
  std::list<KvFunctor*> myConfigUpdatedCallbacks;
  KvFunctor2C<KvServerHandlerConfig, KvServerClient*, KvNetPacket*> myGetConfigBySectionsCB;
  KvFunctor2C<KvServerHandlerConfig, KvServerClient*, KvNetPacket*> myGetConfigCB;
  KvFunctor2C<KvServerHandlerConfig, KvServerClient*, KvNetPacket*> mySetConfigCB;
  KvFunctor2C<KvServerHandlerConfig, KvServerClient*, KvNetPacket*> myReloadConfigCB;
  KvFunctor2C<KvServerHandlerConfig, KvServerClient*, KvNetPacket*> myGetConfigDefaultsCB;
  KvFunctor2C<KvServerHandlerConfig, KvServerClient*, KvNetPacket*> myGetConfigSectionFlagsCB;
  bool myDefaultRequestsAdded;
};
