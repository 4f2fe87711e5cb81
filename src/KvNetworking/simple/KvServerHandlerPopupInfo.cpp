/*
 * Holds a popup's texts, icon type, default and escape buttons and timeout as owned strings. Any
 * text argument passed as null is stored as an empty string.
 */
#include "KvNetworking/KvServerHandlerPopupInfo.h"

namespace {

// Building a std::string from a null pointer is undefined behaviour, so every text argument passes
// through here. Because of this, the popup handler can call c_str() on any field without checking
// for null.
std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

KvServerHandlerPopupInfo::KvServerHandlerPopupInfo(
    const char* ignoreIdentifier, const char* title, const char* message, PopupType popupType,
    signed char defaultButton, signed char escapeButton, int timeoutInSeconds,
    const char* timeoutString, const char* button0Label, const char* button0Pressed,
    const char* button1Label, const char* button1Pressed, const char* button2Label,
    const char* button2Pressed)
    : myIgnoreIdentifier(textOf(ignoreIdentifier)),
      myTitle(textOf(title)),
      myMessage(textOf(message)),
      myPopupType(popupType),
      myDefaultButton(defaultButton),
      myEscapeButton(escapeButton),
      myTimeout(timeoutInSeconds),
      myTimeoutString(textOf(timeoutString)),
      myButton0Label(textOf(button0Label)),
      myButton0Pressed(textOf(button0Pressed)),
      myButton1Label(textOf(button1Label)),
      myButton1Pressed(textOf(button1Pressed)),
      myButton2Label(textOf(button2Label)),
      myButton2Pressed(textOf(button2Pressed)) {}
