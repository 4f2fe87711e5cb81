#pragma once

#include <string>

// The description of one popup: what clients show and the texts sent when
// it closes. A null text becomes the empty text.
class KvServerHandlerPopupInfo {
 public:
  enum PopupType { NOICON = 0, INFORMATION = 1, WARNING = 2, CRITICAL = 3, QUESTION = 4 };

  KvServerHandlerPopupInfo(const char* ignoreIdentifier = nullptr, const char* title = nullptr,
                           const char* message = nullptr, PopupType popupType = NOICON,
                           signed char defaultButton = 0, signed char escapeButton = 0,
                           int timeoutInSeconds = 0, const char* timeoutString = nullptr,
                           const char* button0Label = nullptr, const char* button0Pressed = nullptr,
                           const char* button1Label = nullptr, const char* button1Pressed = nullptr,
                           const char* button2Label = nullptr,
                           const char* button2Pressed = nullptr);
  virtual ~KvServerHandlerPopupInfo() = default;

  std::string myIgnoreIdentifier;
  std::string myTitle;
  std::string myMessage;
  PopupType myPopupType;
  signed char myDefaultButton;
  signed char myEscapeButton;
  // Whole seconds after which the server closes the popup; 0 or less: never.
  int myTimeout;
  std::string myTimeoutString;
  std::string myButton0Label;
  std::string myButton0Pressed;
  std::string myButton1Label;
  std::string myButton1Pressed;
  std::string myButton2Label;
  std::string myButton2Pressed;
};
