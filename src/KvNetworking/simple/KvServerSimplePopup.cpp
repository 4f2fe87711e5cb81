/*
 * Registers a "SimplePopup" string command with the command handler and turns each call into an
 * Information popup through the popup handler. The constructor binds the callback to this object
 * and registers it, so simplePopup runs only when the command arrives with its arguments already
 * parsed.
 */
#include "KvNetworking/KvServerSimplePopup.h"

#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerHandlerPopup.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"

KvServerSimplePopup::KvServerSimplePopup(KvServerHandlerCommands* handlerCommands,
                                         KvServerHandlerPopup* popupHandler)
    : myHandlerCommands(handlerCommands),
      myPopupHandler(popupHandler),
      mySimplePopupCB(this, &KvServerSimplePopup::simplePopup) {
  myHandlerCommands->addStringCommand(
      "SimplePopup", "\"<title>\" \"<message>\" \"<button>\" <int:timeout>", &mySimplePopupCB);
}

KvServerSimplePopup::~KvServerSimplePopup() = default;

void KvServerSimplePopup::simplePopup(KvArgumentBuilder* arg) {
  // Quoted arguments are joined before they are counted, to match the quoted fields in the usage
  // text.
  arg->joinQuoted(true);
  if (arg->getArgc() < 4) {
    KvLog::log(KvLog::Terse, "simplePopup: Syntax error, not enough arguments.");
    return;
  }
  const char* title = arg->getArg(0);
  const char* message = arg->getArg(1);
  // A timeout that is missing or not an integer becomes 0.
  const int timeout = arg->isArgInt(3) ? arg->getArgInt(3) : 0;
  // The title and the message each fill several fields; the third argument is the button text.
  KvServerHandlerPopupInfo info(title, title, message, KvServerHandlerPopupInfo::INFORMATION, 0, 0,
                                timeout, message, arg->getArg(2), message);
  myPopupHandler->createPopup(&info, nullptr);
}
