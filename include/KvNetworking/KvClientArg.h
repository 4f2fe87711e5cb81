#pragma once

#include "Lumo/KvPriority.h"

class KvConfigArg;
class KvNetPacket;

// How one configuration parameter travels in a packet: name, description,
// priority byte, type letter, values (and the display hint when hints are
// carried). Holds no parameter; one codec serves one request.
class KvClientArg {
 public:
  KvClientArg(bool isDisplayHintParsed, KvPriority::Priority lastPriority);
  virtual ~KvClientArg();
  KvClientArg(const KvClientArg&) = delete;
  KvClientArg& operator=(const KvClientArg&) = delete;

  // INT, DOUBLE, STRING, BOOL and SEPARATOR travel; the others do not.
  virtual bool isSendableType(const KvConfigArg* arg) const;
  // Reads one entry and replaces *argOut with the parameter it describes.
  virtual bool createArg(KvNetPacket* packet, KvConfigArg* argOut);
  // Appends arg's entry.
  virtual bool createPacket(const KvConfigArg* arg, KvNetPacket* packet);
  // Reads a value alone of arg's type and sets it into arg.
  virtual bool readArgValue(KvNetPacket* packet, KvConfigArg* arg);
  // Appends arg's value alone.
  virtual bool writeArgValue(const KvConfigArg* arg, KvNetPacket* packet);
  // Appends arg's value as one text.
  virtual bool writeArgValueText(const KvConfigArg* arg, KvNetPacket* packet);

 private:
  static bool refuseType(const KvConfigArg* arg);
  bool readEntryValues(KvNetPacket* packet, char type, const char* name, const char* description,
                       KvConfigArg* argOut);

  bool myIsDisplayHintParsed;
  KvPriority::Priority myLastPriority;
  char myBuffer[1024];
  char myDisplayHintBuffer[1024];
};
