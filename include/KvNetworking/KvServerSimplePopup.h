/*
 * Turns a client's command words into a one-button popup: mySimplePopupCB binds simplePopup to
 * this object, so each call hands it that command's argument builder, and the popup handler held
 * here shows the result.
 */
#pragma once

#include "Lumo/KvFunctor.h"

class KvArgumentBuilder;
class KvServerHandlerCommands;
class KvServerHandlerPopup;

// A one-button popup from a script: "<title>" "<message>" "<button>" <timeout s>.
class KvServerSimplePopup {
 public:
  KvServerSimplePopup(KvServerHandlerCommands* handlerCommands, KvServerHandlerPopup* popupHandler);
  virtual ~KvServerSimplePopup();
  KvServerSimplePopup(const KvServerSimplePopup&) = delete;
  KvServerSimplePopup& operator=(const KvServerSimplePopup&) = delete;

  void simplePopup(KvArgumentBuilder* arg);

 private:
  KvServerHandlerCommands* myHandlerCommands;
  KvServerHandlerPopup* myPopupHandler;
  // Lives as long as this object, so it invokes simplePopup only while the object exists.
  KvFunctor1C<KvServerSimplePopup, KvArgumentBuilder*> mySimplePopupCB;
};
