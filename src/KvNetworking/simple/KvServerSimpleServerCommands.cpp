/*
 * Adds network-tracking commands to the command handler, each bound to a member callback that
 * forwards to the server. The three tracking commands are always registered; the
 * connection-logging command only when the constructor's flag asks for it. The handler is given
 * the addresses of these member callbacks, so this object has to stay alive while they are
 * registered.
 */
#include "KvNetworking/KvServerSimpleServerCommands.h"

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerHandlerCommands.h"

using Self = KvServerSimpleServerCommands;

KvServerSimpleServerCommands::KvServerSimpleServerCommands(KvServerHandlerCommands* handlerCommands,
                                                           KvServerBase* server,
                                                           bool addLogConnections)
    : myServer(server),
      myTerseTrackingCB(this, &Self::logTerseTracking),
      myVerboseTrackingCB(this, &Self::logVerboseTracking),
      myResetTrackingCB(this, &Self::resetTracking),
      myLogConnectionsCB(this, &Self::logConnections) {
  handlerCommands->addCommand(
      "NetworkTrackingLogTerse",
      "Logs the information about client commands sent and received:", &myTerseTrackingCB);
  handlerCommands->addCommand(
      "NetworkTrackingLogVerbose",
      "Logs verbosely (broken up by tcp/udp) the information about client commands sent and "
      "received:",
      &myVerboseTrackingCB);
  handlerCommands->addCommand(
      "NetworkTrackingReset",
      "Resets the information about client commands sent and received:", &myResetTrackingCB);
  // When the flag is false, myLogConnectionsCB is still constructed but never registered, so
  // logConnections cannot be reached.
  if (addLogConnections)
    handlerCommands->addCommand("NetworkLogConnections", "Logs the connections to the server",
                                &myLogConnectionsCB);
}

KvServerSimpleServerCommands::~KvServerSimpleServerCommands() = default;

void KvServerSimpleServerCommands::logTerseTracking() {
  // true selects the terse form of the tracking log.
  myServer->logTracking(true);
}

void KvServerSimpleServerCommands::logVerboseTracking() {
  // false selects the verbose form, which the command's description says is broken up by tcp/udp.
  myServer->logTracking(false);
}

void KvServerSimpleServerCommands::resetTracking() {
  myServer->resetTracking();
}

void KvServerSimpleServerCommands::logConnections() {
  myServer->logConnections("");
}
