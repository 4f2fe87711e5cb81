/*
 * Lets code register named server commands, either without arguments or with one string argument,
 * and lists them to clients. Each command is wrapped in a handler that calls the given functor.
 * The server stores the handler, and this object records the handler, name and description in
 * parallel lists. netParseCommand and netParseStringCommand run when a client sends a command.
 * listCommands and listStringCommands reply with the recorded names and descriptions.
 */
#include "KvNetworking/KvServerHandlerCommands.h"

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"

namespace {
constexpr uint16_t REPLY_SIZE = 32005;
// Bytes of a string command's argument, its NUL included.
constexpr int ARGUMENT_SIZE = 1024;
const char* const LIST_RETURN =
    "byte2: numberOfCommands, <repeats numberOfCommands> string: name, string: description";
}  // namespace

KvServerHandlerCommands::KvServerHandlerCommands(KvServerBase* server)
    : myServer(server),
      myNetListCommandsCB(this, &KvServerHandlerCommands::netListCommands),
      myNetListStringCommandsCB(this, &KvServerHandlerCommands::netListStringCommands) {
  if (myServer == nullptr) return;
  myServer->addData("listCommands", "Gets a list of simple commands that can be sent to the server",
                    &myNetListCommandsCB, "none", LIST_RETURN, "CustomCommands", "RETURN_SINGLE");
  myServer->addData("listStringCommands",
                    "Gets a list of commands that can be sent to the server with string arguments",
                    &myNetListStringCommandsCB, "none", LIST_RETURN, "CustomCommands",
                    "RETURN_SINGLE");
}

KvServerHandlerCommands::~KvServerHandlerCommands() {
  // The handlers made by addCommand and addStringCommand are deleted here; the functors they call
  // are not.
  for (Handler* functor : myCommandFunctors) delete functor;
  for (Handler* functor : myStringCommandFunctors) delete functor;
}

bool KvServerHandlerCommands::addRequest(const std::string& fullName, const char* description,
                                         Handler* functor, const char* argumentDescription,
                                         const char* commandGroup) {
  // Commands are registered as RETURN_NONE, so they send no reply.
  const bool added =
      myServer->addData(fullName.c_str(), description, functor, argumentDescription, "none",
                        commandGroup != nullptr ? commandGroup : "CustomCommands", "RETURN_NONE");
  // On failure the handler is deleted here, so callers must not keep it.
  if (!added) delete functor;
  return added;
}

bool KvServerHandlerCommands::addCommand(const char* name, const char* description,
                                         KvFunctor* functor, const char* commandGroup) {
  const std::string fullName = myPrefix + name;
  // The user's functor is bound as the third argument; the client and packet are supplied when the
  // server calls the handler.
  Handler* handler =
      new KvFunctor3C<KvServerHandlerCommands, KvServerClient*, KvNetPacket*, KvFunctor*>(
          this, &KvServerHandlerCommands::netParseCommand, nullptr, nullptr, functor);
  // The handler is built before the server check, so it is deleted on this path.
  if (myServer == nullptr) {
    KvLog::log(KvLog::Normal, "Commands::addCommand: server is NULL");
    delete handler;
    return false;
  }
  if (!addRequest(fullName, description, handler, "none", commandGroup)) {
    KvLog::log(KvLog::Normal, "Could not add simple command %s", fullName.c_str());
    return false;
  }
  // Names, descriptions and handlers are pushed together, which keeps the lists the same length
  // for sendList.
  myCommandNames.push_back(fullName);
  myCommandDescriptions.push_back(description);
  myCommandFunctors.push_back(handler);
  KvLog::log(KvLog::Verbose, "Added simple command %s", fullName.c_str());
  return true;
}

bool KvServerHandlerCommands::addStringCommand(const char* name, const char* description,
                                               KvFunctor1<KvArgumentBuilder*>* functor,
                                               const char* commandGroup) {
  const std::string fullName = myPrefix + name;
  Handler* handler = new KvFunctor3C<KvServerHandlerCommands, KvServerClient*, KvNetPacket*,
                                     KvFunctor1<KvArgumentBuilder*>*>(
      this, &KvServerHandlerCommands::netParseStringCommand, nullptr, nullptr, functor);
  if (myServer == nullptr) {
    KvLog::log(KvLog::Normal, "Commands::addStringCommand: server is NULL");
    delete handler;
    return false;
  }
  if (!addRequest(fullName, description, handler, "string: argumentToCommand", commandGroup)) {
    KvLog::log(KvLog::Normal, "Could not add simple command with string %s", fullName.c_str());
    return false;
  }
  myStringCommandNames.push_back(fullName);
  myStringCommandDescriptions.push_back(description);
  myStringCommandFunctors.push_back(handler);
  KvLog::log(KvLog::Verbose, "Added simple command with string %s", fullName.c_str());
  return true;
}

void KvServerHandlerCommands::netParseCommand(KvServerClient*, KvNetPacket*, KvFunctor* functor) {
  if (functor == nullptr) {
    KvLog::log(KvLog::Terse, "Command has NULL functor");
    return;
  }
  functor->invoke();
}

void KvServerHandlerCommands::netParseStringCommand(KvServerClient*, KvNetPacket* packet,
                                                    KvFunctor1<KvArgumentBuilder*>* functor) {
  if (packet == nullptr) {
    KvLog::log(KvLog::Terse, "String command has NULL packet");
    return;
  }
  if (functor == nullptr) {
    KvLog::log(KvLog::Terse, "String command has NULL functor");
    return;
  }
  char text[ARGUMENT_SIZE];
  // Reads at most ARGUMENT_SIZE bytes, NUL included. The builder gets the text both as plain
  // arguments and as the joined string.
  packet->bufToStr(text, sizeof(text));
  KvArgumentBuilder builder(512);
  builder.addPlain(text);
  builder.setJoinedString(text);
  functor->invoke(&builder);
}

void KvServerHandlerCommands::sendList(KvServerClient* client, const std::list<std::string>& names,
                                       const std::list<std::string>& descriptions) {
  KvNetPacket reply(REPLY_SIZE);
  // The count comes first, as byte2, followed by a name and description for each command.
  reply.byte2ToBuf(static_cast<int16_t>(names.size()));
  auto name = names.begin();
  auto description = descriptions.begin();
  // Pairs are written until either list ends; addCommand and addStringCommand keep the lists the
  // same length.
  for (; name != names.end() && description != descriptions.end(); ++name, ++description) {
    reply.strToBuf(name->c_str());
    reply.strToBuf(description->c_str());
  }
  client->sendPacketTcp(&reply);
}

void KvServerHandlerCommands::netListCommands(KvServerClient* client, KvNetPacket*) {
  sendList(client, myCommandNames, myCommandDescriptions);
}

void KvServerHandlerCommands::netListStringCommands(KvServerClient* client, KvNetPacket*) {
  sendList(client, myStringCommandNames, myStringCommandDescriptions);
}
