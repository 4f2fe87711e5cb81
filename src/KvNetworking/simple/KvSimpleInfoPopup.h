#pragma once

class KvServerHandlerPopup;

// Shows an Information popup with one "OK" button whose press sends
// pressedText: the form every simple command's popup takes.
void kvShowInfoPopup(KvServerHandlerPopup* popupHandler, const char* title, const char* message,
                     const char* pressedText);
