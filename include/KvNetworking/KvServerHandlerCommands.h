#pragma once

#include <list>
#include <string>

#include "Lumo/KvFunctor.h"

class KvArgumentBuilder;
class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Lets components offer named commands to clients without a request handler
// of their own: a simple command runs a functor, a string command runs a
// functor with the words of one text argument. Each command is a request of
// its own; "listCommands" and "listStringCommands" list them for menus.
//
// Threads: commands are added during start-up, before the server thread
// runs; afterwards the server thread alone reads the lists and runs the
// commands, so there is no lock.
class KvServerHandlerCommands {
 public:
  explicit KvServerHandlerCommands(KvServerBase* server);
  virtual ~KvServerHandlerCommands();
  KvServerHandlerCommands(const KvServerHandlerCommands&) = delete;
  KvServerHandlerCommands& operator=(const KvServerHandlerCommands&) = delete;

  // commandGroup NULL puts the command in "CustomCommands".
  bool addCommand(const char* name, const char* description, KvFunctor* functor,
                  const char* commandGroup = nullptr);
  bool addStringCommand(const char* name, const char* description,
                        KvFunctor1<KvArgumentBuilder*>* functor,
                        const char* commandGroup = nullptr);
  // Put in front of the names of commands added afterwards.
  void setPrefix(const char* prefix) { myPrefix = prefix != nullptr ? prefix : ""; }
  const char* getPrefix() const { return myPrefix.c_str(); }

  void netListCommands(KvServerClient* client, KvNetPacket* packet);
  void netListStringCommands(KvServerClient* client, KvNetPacket* packet);
  void netParseCommand(KvServerClient* client, KvNetPacket* packet, KvFunctor* functor);
  void netParseStringCommand(KvServerClient* client, KvNetPacket* packet,
                             KvFunctor1<KvArgumentBuilder*>* functor);

 private:
  using Handler = KvFunctor2<KvServerClient*, KvNetPacket*>;

  // Registers fullName with its registration functor, which the handler
  // owns from then on; false (functor deleted) when the name is taken.
  bool addRequest(const std::string& fullName, const char* description, Handler* functor,
                  const char* argumentDescription, const char* commandGroup);
  void sendList(KvServerClient* client, const std::list<std::string>& names,
                const std::list<std::string>& descriptions);

  KvServerBase* myServer;
  std::list<std::string> myCommandNames;
  std::list<std::string> myCommandDescriptions;
  std::list<std::string> myStringCommandNames;
  std::list<std::string> myStringCommandDescriptions;
  std::list<Handler*> myCommandFunctors;
  std::list<Handler*> myStringCommandFunctors;
  std::string myPrefix;
  KvFunctor2C<KvServerHandlerCommands, KvServerClient*, KvNetPacket*> myNetListCommandsCB;
  KvFunctor2C<KvServerHandlerCommands, KvServerClient*, KvNetPacket*> myNetListStringCommandsCB;
};
