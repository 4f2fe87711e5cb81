/*
 * Opens serial and TCP connections from a port or host text. On failure it logs the reason and
 * returns null; on success it logs at a shared, settable level. The two creators are held in
 * static callbacks. Serial names COM1 to COM16 map to KvUtil's device names; any other text is
 * used as the device itself.
 */
#include "Lumo/KvDeviceConnectionCreatorHelper.h"

#include <cstdio>
#include <cstdlib>

#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvTcpConnection.h"
#include "Lumo/KvUtil.h"

KvDeviceConnectionCreatorHelper::Creator KvDeviceConnectionCreatorHelper::ourSerialCB(
    &KvDeviceConnectionCreatorHelper::createSerialConnection);
KvDeviceConnectionCreatorHelper::Creator KvDeviceConnectionCreatorHelper::ourTcpCB(
    &KvDeviceConnectionCreatorHelper::createTcpConnection);
KvLog::LogLevel KvDeviceConnectionCreatorHelper::ourSuccessLogLevel = KvLog::Terse;

namespace {

const char* orEmpty(const char* text) {
  return text != NULL ? text : "";
}

}  // namespace

// The match ignores case, so "com3" gives KvUtil::COM3, and a null port gives "". name holds at
// most "COM16" and its NUL, which fits in eight bytes.
const char* KvDeviceConnectionCreatorHelper::serialDevice(const char* port) {
  static const char* const devices[] = {KvUtil::COM1,  KvUtil::COM2,  KvUtil::COM3,  KvUtil::COM4,
                                        KvUtil::COM5,  KvUtil::COM6,  KvUtil::COM7,  KvUtil::COM8,
                                        KvUtil::COM9,  KvUtil::COM10, KvUtil::COM11, KvUtil::COM12,
                                        KvUtil::COM13, KvUtil::COM14, KvUtil::COM15, KvUtil::COM16};
  const int count = static_cast<int>(sizeof devices / sizeof devices[0]);
  for (int i = 0; i < count; ++i) {
    char name[8];
    snprintf(name, sizeof name, "COM%d", i + 1);
    if (KvUtil::strcasecmp(orEmpty(port), name) == 0) return devices[i];
  }
  return orEmpty(port);
}

// defaultInfo is not used for serial ports. On a failed open the connection is deleted and null is
// returned, so the caller owns only a connection that opened.
KvDeviceConnection* KvDeviceConnectionCreatorHelper::createSerialConnection(
    const char* port, const char* /*defaultInfo*/, const char* logPrefix) {
  KvSerialConnection* connection = new KvSerialConnection;
  const char* device = serialDevice(port);
  const int ret = connection->open(device);
  if (ret != 0) {
    KvLog::log(KvLog::Normal, "%sCould not open serial port %s (from %s), because %s",
               orEmpty(logPrefix), device, orEmpty(port), connection->getOpenMessage(ret));
    delete connection;
    return NULL;
  }
  KvLog::log(ourSuccessLogLevel, "%sOpened serial port %s", orEmpty(logPrefix), device);
  return connection;
}

KvDeviceConnection* KvDeviceConnectionCreatorHelper::createTcpConnection(const char* host,
                                                                         const char* defaultPort,
                                                                         const char* logPrefix) {
  KvTcpConnection* connection = new KvTcpConnection;
  // atoi turns a null or non-numeric port text into 0, which is then passed to open as the default
  // port.
  const int port = atoi(orEmpty(defaultPort));
  const int ret = connection->open(host, port);
  if (ret != 0) {
    KvLog::log(KvLog::Normal,
               "%sCould not open a tcp connection to host '%s' with default port %d (from '%s'), "
               "because %s",
               orEmpty(logPrefix), orEmpty(host), port, orEmpty(defaultPort),
               connection->getOpenMessage(ret));
    delete connection;
    return NULL;
  }
  KvLog::log(ourSuccessLogLevel, "%sOpened tcp connection from %s (and port %d)",
             orEmpty(logPrefix), orEmpty(host), port);
  return connection;
}

// This level applies only to success messages; both creators always log failures at Normal.
void KvDeviceConnectionCreatorHelper::setSuccessLogLevel(KvLog::LogLevel level) {
  ourSuccessLogLevel = level;
}

KvLog::LogLevel KvDeviceConnectionCreatorHelper::getSuccessLogLevel() {
  return ourSuccessLogLevel;
}
