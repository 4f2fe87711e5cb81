/*
 * Wraps the popup handler in one call for the Information popup declared in the header, filling
 * the remaining fields with null or zero.
 */
#include "KvSimpleInfoPopup.h"

#include "KvNetworking/KvServerHandlerPopup.h"

void kvShowInfoPopup(KvServerHandlerPopup* popupHandler, const char* title, const char* message,
                     const char* pressedText) {
  KvServerHandlerPopupInfo info(nullptr, title, message, KvServerHandlerPopupInfo::INFORMATION, 0,
                                0, 0, nullptr, "OK", pressedText);
  popupHandler->createPopup(&info, nullptr);
}
