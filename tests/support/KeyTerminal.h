#pragma once

#include <poll.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Lumo/KvKeyHandler.h"
#include "Lumo/LumoCore.h"
#include "PseudoTerminal.h"

namespace kvtest {

// A key handler on the slave side of a pseudo-terminal, registered as the
// process-wide one for the scope; the test types on the master.
class KeyTerminal {
 public:
  KeyTerminal() {
    if (!terminal->isOpen()) return;
    myStream = fopen(terminal->slaveName().c_str(), "r");
    if (myStream == nullptr) return;
    handler = std::make_unique<KvKeyHandler>(false, false, myStream, true);
    Lumo::setKeyHandler(handler.get());
  }
  ~KeyTerminal() {
    Lumo::setKeyHandler(nullptr);
    handler.reset();
    if (myStream != nullptr) fclose(myStream);
  }
  KeyTerminal(const KeyTerminal&) = delete;
  KeyTerminal& operator=(const KeyTerminal&) = delete;

  // False when the terminal could not be had; a test must fail then.
  bool isOpen() const { return handler != nullptr; }
  FILE* stream() const { return myStream; }

  // Types bytes (one write, so they arrive together) and waits until they
  // can be read: for tests that read the keys themselves (checkKeys). Where
  // the robot's cycle reads them, they may be gone before the wait sees
  // them; write to the terminal and wait for the keys' effect instead.
  bool type(const std::string& bytes) {
    if (!terminal->write(bytes)) return false;
    pollfd slave = {fileno(myStream), POLLIN, 0};
    return poll(&slave, 1, 2000) == 1;
  }

  std::unique_ptr<PseudoTerminal> terminal = std::make_unique<PseudoTerminal>();
  std::unique_ptr<KvKeyHandler> handler;

 private:
  FILE* myStream = nullptr;
};

}  // namespace kvtest
