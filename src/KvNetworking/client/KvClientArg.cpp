/*
 * Converts KvConfigArg parameters to and from their wire form in KvNetPacket. createPacket writes
 * the full description (name, description, priority, type letter, values and optional display
 * hint), and createArg reads that same layout back into a new argument. readArgValue and
 * writeArgValue move only the value of an argument whose type is already known, and
 * writeArgValueText writes that value as a string. myIsDisplayHintParsed decides on both sides
 * whether type letters are lower case and a hint string follows the values. The fixed buffers
 * myBuffer and myDisplayHintBuffer are reused by every call on the same object.
 */
#include "KvNetworking/KvClientArg.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

// isDisplayHintParsed must match on sender and receiver, since it changes the byte layout;
// lastPriority is the highest priority this object will send or accept.
KvClientArg::KvClientArg(bool isDisplayHintParsed, KvPriority::Priority lastPriority)
    : myIsDisplayHintParsed(isDisplayHintParsed), myLastPriority(lastPriority) {
  std::memset(myBuffer, 0, sizeof myBuffer);
  std::memset(myDisplayHintBuffer, 0, sizeof myDisplayHintBuffer);
}

KvClientArg::~KvClientArg() = default;

// Logs the unsupported type and returns false, so callers can return its result directly.
bool KvClientArg::refuseType(const KvConfigArg* arg) {
  KvLog::log(KvLog::Terse, "KvClientArg::createPacket() unsupported param type %i",
             static_cast<int>(arg->getType()));
  return false;
}

// These are the same five types that createPacket, readArgValue and writeArgValue handle; any
// other type makes them fail.
bool KvClientArg::isSendableType(const KvConfigArg* arg) const {
  switch (arg->getType()) {
    case KvConfigArg::INT:
    case KvConfigArg::DOUBLE:
    case KvConfigArg::STRING:
    case KvConfigArg::BOOL:
    case KvConfigArg::SEPARATOR:
      return true;
    default:
      return false;
  }
}

// The layout is name, description, priority byte, type letter, the values, then the hint when
// hints are parsed; arg must be non-null, only packet is checked.
bool KvClientArg::createPacket(const KvConfigArg* arg, KvNetPacket* packet) {
  if (packet == nullptr) {
    KvLog::log(KvLog::Verbose, "KvClientArg::createPacket() cannot create NULL packet");
    return false;
  }
  packet->strToBuf(arg->getName());
  packet->strToBuf(arg->getDescription());
  // Priorities above myLastPriority are sent as myLastPriority; lower ones pass unchanged.
  const KvPriority::Priority priority =
      arg->getConfigPriority() > myLastPriority ? myLastPriority : arg->getConfigPriority();
  packet->byteToBuf(static_cast<int8_t>(priority));
  // With hints parsed 'I' is sent as 'i', which tells the reader that a hint string follows the
  // values.
  const auto letter = [this](char upper) {
    return static_cast<int8_t>(myIsDisplayHintParsed ? std::tolower(upper) : upper);
  };
  switch (arg->getType()) {
    case KvConfigArg::INT:
      packet->byteToBuf(letter('I'));
      packet->byte4ToBuf(arg->getInt());
      packet->byte4ToBuf(arg->getMinInt());
      packet->byte4ToBuf(arg->getMaxInt());
      break;
    case KvConfigArg::DOUBLE:
      packet->byteToBuf(letter('D'));
      packet->doubleToBuf(arg->getDouble());
      packet->doubleToBuf(arg->getMinDouble());
      packet->doubleToBuf(arg->getMaxDouble());
      break;
    case KvConfigArg::STRING:
      packet->byteToBuf(letter('S'));
      packet->strToBuf(arg->getString());
      break;
    case KvConfigArg::BOOL:
      packet->byteToBuf(letter('B'));
      packet->byteToBuf(arg->getBool() ? 1 : 0);
      break;
    case KvConfigArg::SEPARATOR:
      // A separator carries no value and its '.' is never lower-cased.
      packet->byteToBuf('.');
      break;
    default:
      return refuseType(arg);
  }
  // A null hint is sent as an empty string, so the reader can always consume exactly one string
  // here.
  if (myIsDisplayHintParsed) {
    const char* hint = arg->getDisplayHint();
    packet->strToBuf(hint != nullptr ? hint : "");
  }
  return true;
}

// Takes an upper-case type letter and reads the values in the order createPacket wrote them, ints
// and doubles as value, minimum, maximum.
bool KvClientArg::readEntryValues(KvNetPacket* packet, char type, const char* name,
                                  const char* description, KvConfigArg* argOut) {
  switch (type) {
    case '.':
      *argOut = KvConfigArg(KvConfigArg::SEPARATOR);
      return true;
    case 'B': {
      const bool value = packet->bufToByte() != 0;
      *argOut = KvConfigArg(name, value, description);
      return true;
    }
    case 'D': {
      const double value = packet->bufToDouble();
      const double minimum = packet->bufToDouble();
      const double maximum = packet->bufToDouble();
      *argOut = KvConfigArg(name, value, description, minimum, maximum);
      return true;
    }
    case 'I': {
      const int value = packet->bufToByte4();
      const int minimum = packet->bufToByte4();
      const int maximum = packet->bufToByte4();
      *argOut = KvConfigArg(name, value, description, minimum, maximum);
      return true;
    }
    case 'S':
      // The string is read into the shared myBuffer, so its length is limited by that buffer's
      // size.
      packet->bufToStr(myBuffer, sizeof myBuffer);
      *argOut = KvConfigArg(name, myBuffer, description, 0);
      return true;
    default:
      KvLog::log(KvLog::Terse, "KvClientArg::createArg() unsupported param type %c", type);
      return false;
  }
}

// Reverses createPacket; the result goes into argOut, and the return value says whether its type
// and values were understood.
bool KvClientArg::createArg(KvNetPacket* packet, KvConfigArg* argOut) {
  if (packet == nullptr) {
    KvLog::log(KvLog::Verbose, "KvClientArg::createArg() cannot unpack NULL packet");
    return false;
  }
  // Cleared first so that a failed read leaves an empty hint, not the one from the last call.
  myDisplayHintBuffer[0] = '\0';
  // The 32000-byte heap buffers bound the name and description lengths that can be read.
  std::vector<char> name(32000);
  std::vector<char> description(32000);
  packet->bufToStr(name.data(), static_cast<int>(name.size()));
  packet->bufToStr(description.data(), static_cast<int>(description.size()));
  // A byte outside 0..myLastPriority, for example -1, falls back to myLastPriority.
  const int received = packet->bufToByte();
  const KvPriority::Priority priority = received >= 0 && received <= myLastPriority
                                            ? static_cast<KvPriority::Priority>(received)
                                            : myLastPriority;
  char type = static_cast<char>(packet->bufToByte());
  bool accepted;
  // Only 'b', 'd', 'i' and 's' count as lower case. A codec that does not parse hints rejects them
  // without reading their values.
  if (std::islower(static_cast<unsigned char>(type)) && std::strchr("bdis", type) != nullptr) {
    // Lower-case letters say a display hint follows; only a codec that reads hints takes them.
    accepted =
        myIsDisplayHintParsed && readEntryValues(packet, static_cast<char>(std::toupper(type)),
                                                 name.data(), description.data(), argOut);
  } else {
    accepted = readEntryValues(packet, type, name.data(), description.data(), argOut);
  }
  // The priority is set even when the values were rejected.
  argOut->setConfigPriority(priority);
  if (myIsDisplayHintParsed) {
    // The hint string is consumed only after an accepted entry, so a rejected one leaves the empty
    // hint set at the start.
    if (accepted) packet->bufToStr(myDisplayHintBuffer, sizeof myDisplayHintBuffer);
    argOut->setDisplayHint(myDisplayHintBuffer);
  }
  return accepted;
}

// Reads just a value in the type the argument already has and returns the setter's result, so a
// value the argument refuses yields false.
bool KvClientArg::readArgValue(KvNetPacket* packet, KvConfigArg* arg) {
  if (packet == nullptr) return false;
  switch (arg->getType()) {
    case KvConfigArg::INT:
      return arg->setInt(packet->bufToByte4());
    case KvConfigArg::DOUBLE:
      return arg->setDouble(packet->bufToDouble());
    case KvConfigArg::STRING:
      packet->bufToStr(myBuffer, sizeof myBuffer);
      return arg->setString(myBuffer);
    case KvConfigArg::BOOL:
      return arg->setBool(packet->bufToByte() != 0);
    case KvConfigArg::SEPARATOR:
      return true;
    default:
      return refuseType(arg);
  }
}

// Writes exactly the bytes readArgValue expects for the same type; a separator writes nothing.
bool KvClientArg::writeArgValue(const KvConfigArg* arg, KvNetPacket* packet) {
  if (packet == nullptr) return false;
  switch (arg->getType()) {
    case KvConfigArg::INT:
      packet->byte4ToBuf(arg->getInt());
      return true;
    case KvConfigArg::DOUBLE:
      packet->doubleToBuf(arg->getDouble());
      return true;
    case KvConfigArg::STRING:
      packet->strToBuf(arg->getString());
      return true;
    case KvConfigArg::BOOL:
      packet->byteToBuf(arg->getBool() ? 1 : 0);
      return true;
    case KvConfigArg::SEPARATOR:
      return true;
    default:
      return refuseType(arg);
  }
}

// Writes the value as one string. Unlike the binary writers, an unsupported type returns false
// without logging.
bool KvClientArg::writeArgValueText(const KvConfigArg* arg, KvNetPacket* packet) {
  if (packet == nullptr) return false;
  switch (arg->getType()) {
    case KvConfigArg::INT:
      std::snprintf(myBuffer, sizeof myBuffer, "%d", arg->getInt());
      break;
    case KvConfigArg::DOUBLE:
      // %g keeps six significant digits: 0.5 becomes "0.5" and 1234567.0 becomes "1.23457e+06".
      std::snprintf(myBuffer, sizeof myBuffer, "%g", arg->getDouble());
      break;
    case KvConfigArg::STRING:
      std::snprintf(myBuffer, sizeof myBuffer, "%s",
                    arg->getString() != nullptr ? arg->getString() : "");
      break;
    case KvConfigArg::BOOL:
      std::snprintf(myBuffer, sizeof myBuffer, "%s", KvUtil::convertBool(arg->getBool()));
      break;
    case KvConfigArg::SEPARATOR:
      // Empty, never the text of the value written before it.
      myBuffer[0] = '\0';
      break;
    default:
      return false;
  }
  // snprintf bounds each form by myBuffer's size, so long strings are cut to fit.
  packet->strToBuf(myBuffer);
  return true;
}
