#pragma once

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvFunctor.h"

// Reads a packet's data as a handler would: a string, then a number.
class FuzzPacketReader : public KvFunctor1<KvNetPacket*> {
 public:
  void invoke() override {}
  void invoke(KvNetPacket* packet) override {
    char text[64];
    packet->bufToStr(text, sizeof text);
    packet->bufToUByte4();
  }
};
