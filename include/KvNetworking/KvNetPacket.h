#pragma once

#include <cstdint>
#include <string>

#include "Lumo/KvBasePacket.h"

// One frame of the network protocol: 0x0F 0x0C, length (uByte2, whole frame),
// command (uByte2), data, then a 16-bit checksum sent high byte first.
// Not locked: one thread owns a packet at a time.
class KvNetPacket : public KvBasePacket {
 public:
  enum {
    HEADER_LENGTH = 6,
    FOOTER_LENGTH = 2,
    MIN_LENGTH = 8,      // a frame without data
    MAX_LENGTH = 32000,  // the largest frame, checksum included
    MAX_DATA_LENGTH = MAX_LENGTH - HEADER_LENGTH - FOOTER_LENGTH,  // its data
    DEFAULT_BUFFER = 32005  // every packet of the system is made this size
  };

  explicit KvNetPacket(uint16_t bufferSize = DEFAULT_BUFFER);
  KvNetPacket(const KvNetPacket& other);
  KvNetPacket& operator=(const KvNetPacket& other);
  ~KvNetPacket() override;

  void empty() override;
  void finalizePacket() override;
  // Loads the command from bytes 4 and 5 and reads on from the first data byte.
  void resetRead() override;

  // Appends the value as "%g" text ("INF" and "-INF" beyond the finite range).
  virtual void doubleToBuf(double val);
  // Reads a value written by doubleToBuf; unreadable text gives 0.
  virtual double bufToDouble();
  using KvBasePacket::duplicatePacket;
  virtual void duplicatePacket(KvNetPacket* other);

  void setCommand(uint16_t command) { myCommand = command; }
  uint16_t getCommand() const { return myCommand; }
  // The frame's length once finished: the checksum counts whether or not it
  // has been added yet.
  int getFinishedLength() const { return getLength() + (myAddedFooter ? 0 : FOOTER_LENGTH); }
  // The checksum of the bytes before the write length.
  int16_t calcCheckSum();
  // Whether the last two bytes hold the checksum of those before them.
  bool verifyCheckSum();
  void writeHeader();
  void setReceivedUdp(int receivedUdp) { myReceivedUdp = receivedUdp; }
  int getReceivedUdp() const { return myReceivedUdp; }
  void setLogLabel(const char* label) { myLogLabel = label != nullptr ? label : ""; }
  const char* getLogLabel() const { return myLogLabel.c_str(); }

  // The checksum of len bytes of a frame (the bytes before its checksum).
  static uint16_t checksumOf(const unsigned char* frame, int len);

 private:
  int myReceivedUdp;
  bool myAddedFooter;
  std::string myLogLabel;
  uint16_t myCommand;
};
