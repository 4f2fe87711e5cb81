#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "ServerAndClients.h"
#include "TempDir.h"

namespace kvtest {

// A base directory for the file services, a directory outside it holding a
// secret, and a link inside the base that leads there; a server, with or
// without its slow/idle thread, and a client.
class FileServiceFixture : public ::testing::Test {
 protected:
  explicit FileServiceFixture(bool slowIdleThread = true) : myNet(slowIdleThread) {
    myOutside.write("secret.txt", "outside");
    myBase.makeDir("sub");
    if (symlink(myOutside.path().c_str(), myBase.file("out").c_str()) != 0)
      ADD_FAILURE() << "cannot make the link out of the base directory";
  }

  // A client's removal, or a paused download, may still be under way when a
  // test ends: the server's threads stop before the fixture's services go.
  void TearDown() override { myNet.server().close(); }

  // Sends a request whose data are the given packet's, or a lone string.
  bool send(const char* name, const std::string& text) {
    KvNetPacket request;
    request.strToBuf(text.c_str());
    return myNet.client().base().requestOnce(name, &request);
  }

  // The reply's code and name, read from the start of packet.
  static std::pair<int, std::string> codeAndName(KvNetPacket* packet) {
    packet->resetRead();
    const int code = packet->bufToUByte2();
    return {code, readString(packet)};
  }

  static std::string readString(KvNetPacket* packet) {
    std::vector<char> text(32000);
    packet->bufToStr(text.data(), static_cast<int>(text.size()));
    return text.data();
  }

  TempDir myBase;
  TempDir myOutside;
  ServerAndClients myNet;
};

}  // namespace kvtest
