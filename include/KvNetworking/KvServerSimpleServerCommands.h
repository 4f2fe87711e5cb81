/*
 * Offers client commands that write the server's tracking of client commands to the log, tersely
 * or verbosely, reset that tracking, and, when asked for, log its connections. Each command is a
 * functor bound to this object that calls the matching method, which acts on the server given
 * here.
 */
#pragma once

#include "Lumo/KvFunctor.h"

class KvServerBase;
class KvServerHandlerCommands;

// Logs and resets the server's own tracking of client commands and, when
// asked for, logs its connections.
class KvServerSimpleServerCommands {
 public:
  // addLogConnections only decides whether the connections command is offered; myLogConnectionsCB
  // exists either way.
  KvServerSimpleServerCommands(KvServerHandlerCommands* handlerCommands, KvServerBase* server,
                               bool addLogConnections = false);
  virtual ~KvServerSimpleServerCommands();
  KvServerSimpleServerCommands(const KvServerSimpleServerCommands&) = delete;
  KvServerSimpleServerCommands& operator=(const KvServerSimpleServerCommands&) = delete;

  void logTerseTracking();
  void logVerboseTracking();
  void resetTracking();
  void logConnections();

 private:
  KvServerBase* myServer;
  KvFunctorC<KvServerSimpleServerCommands> myTerseTrackingCB;
  KvFunctorC<KvServerSimpleServerCommands> myVerboseTrackingCB;
  KvFunctorC<KvServerSimpleServerCommands> myResetTrackingCB;
  KvFunctorC<KvServerSimpleServerCommands> myLogConnectionsCB;
};
