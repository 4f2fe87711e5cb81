#pragma once

#include <termios.h>

#include <atomic>
#include <cstdio>
#include <map>

#include "Lumo/KvFunctor.h"

// Turns the controlling terminal (or a given terminal stream) into a
// non-echoing, character-at-a-time keyboard, decodes its escape sequences
// into key codes and calls the functor bound to each key.
//
// checkKeys and the key functors run in the robot cycle thread under the
// robot's lock; restore may also run in the thread that calls Lumo::exit.
// A key functor may not add or remove key handlers, nor wait for a thread
// that takes the robot's lock.
class KvKeyHandler {
 public:
  // Key codes beyond the characters.
  enum KEY {
    UP = 256,
    DOWN,
    LEFT,
    RIGHT,
    ESCAPE,
    SPACE,
    TAB,
    ENTER,
    BACKSPACE,
    _StartFKeys,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    _EndFKeys,
    PAGEUP,
    PAGEDOWN,
    HOME,
    END,
    INSERT,
    DEL
  };

  // stream NULL reads standard input.
  KvKeyHandler(bool blocking = false, bool addLumoExitCB = true, FILE* stream = NULL,
               bool takeKeysInConstructor = true);
  ~KvKeyHandler();
  KvKeyHandler(const KvKeyHandler&) = delete;
  KvKeyHandler& operator=(const KvKeyHandler&) = delete;

  void takeKeys(bool blocking = false);
  void restore();
  bool addKeyHandler(int keyToHandle, KvFunctor* functor);
  bool remKeyHandler(int keyToHandle);
  // Removes every key bound to the functor.
  bool remKeyHandler(KvFunctor* functor);
  // Drains every key waiting and runs their functors.
  void checkKeys();
  // -1 when no key is waiting.
  int getKey();
  // -1 when no character is waiting.
  int getChar();

 private:
  FILE* input() const { return myStream != NULL ? myStream : stdin; }
  int decodeEscape();
  int decodeBracketSequence();

  std::map<int, KvFunctor*> myMap;
  bool myBlocking;
  // Atomic: restore may run in another thread (stopRunning, Lumo::exit)
  // while the cycle polls.
  std::atomic<bool> myRestored;
  KvFunctorC<KvKeyHandler> myLumoExitCB;
  bool myAddedLumoExitCB;
  struct termios myOriginalTermios;
  FILE* myStream;
  std::atomic<bool> myTookKeys;
};
