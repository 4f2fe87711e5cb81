#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"

class KvDeviceConnection;

// The creators behind Lumo::deviceConnectionCreate for the types "serial" and
// "tcp". Each returns an open connection that the caller owns, or NULL after
// logging why it could not be opened. Registered by Lumo::init; used from the
// main thread at start-up.
class KvDeviceConnectionCreatorHelper {
 public:
  typedef KvGlobalRetFunctor3<KvDeviceConnection*, const char*, const char*, const char*> Creator;

  // port "COM1" to "COM16" (case ignored) names "/dev/ttyS0" to "/dev/ttyS15";
  // any other name is the device path. defaultInfo is not used.
  static KvDeviceConnection* createSerialConnection(const char* port, const char* defaultInfo,
                                                    const char* logPrefix);
  // defaultPort: the port number as text.
  static KvDeviceConnection* createTcpConnection(const char* host, const char* defaultPort,
                                                 const char* logPrefix);
  static void setSuccessLogLevel(KvLog::LogLevel level);
  static KvLog::LogLevel getSuccessLogLevel();

  static Creator ourSerialCB;
  static Creator ourTcpCB;

 protected:
  static KvLog::LogLevel ourSuccessLogLevel;

 private:
  // The device path of a port name, with the COM names mapped.
  static const char* serialDevice(const char* port);
};
