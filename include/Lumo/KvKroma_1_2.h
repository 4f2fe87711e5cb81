#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvTcpConnection.h"

class KvKromaBlob;
class KvRobot;

// The client of the Kroma colour-blob tracking server: over one TCP
// connection it asks for a report once per robot cycle (the
// sensor-interpretation task "kroma Handler"), reads it one cycle later and
// hands out the blobs of its 32 colour channels.
//
// Every read is bounded by the receive buffer, and a blob whose record did
// not arrive is refused.
//
// Runs in the robot cycle thread, as does the colour-follow action that
// reads the blobs. No locks.
class KvKroma_1_2 {
 public:
  KvKroma_1_2();
  virtual ~KvKroma_1_2();
  KvKroma_1_2(const KvKroma_1_2&) = delete;
  KvKroma_1_2& operator=(const KvKroma_1_2&) = delete;

  bool openPort(KvRobot* robot, const char* host = "localhost", int port = 6000);
  void setRobot(KvRobot* robot);
  KvRobot* getRobot() const { return myRobot; }
  bool isConnected() const;
  bool closePort();
  bool requestPacket();
  bool requestQuit();
  // Reads one report; false when none arrived.
  bool receiveBlobInfo();
  // Channels 1 to 32; -1 for any other.
  int getNumBlobs(int channel) const;
  // blobNumber counts from 1.
  bool getBlob(int channel, int blobNumber, KvKromaBlob* blob);
  void invert();
  void kromaHandler();

 private:
  bool request(char byte, const char* noConnectionMessage);
  // Reads up to size bytes into myData, waiting at most msWait; the count.
  int readData(int size, unsigned int msWait);
  void discardData(int size);
  int mirror(int size, int value) const { return myInverted ? size - value : value; }

  KvFunctorC<KvKroma_1_2> mySensorTaskCB;
  KvRobot* myRobot;
  KvTcpConnection myConn;
  int myBlobNum[32];
  int myBlobIndex[32];
  char myData[5300];
  int myBlobBytes;  // bytes of blob records that arrived with the last report
  bool myInvalidData;
  bool myRequested;
  bool myInverted;
  int myHeight;
  int myWidth;
};
