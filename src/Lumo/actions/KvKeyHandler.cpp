/*
 * Puts the input terminal into a mode with no line buffering and no echo, decodes the bytes it
 * reads into key codes, and calls the functor bound to each code. takeKeys saves the original
 * terminal settings and sets the new mode. restore puts those settings back once; it runs from the
 * destructor and, when asked for, from a Lumo exit callback. checkKeys polls getKey until nothing
 * is waiting or the keys have been restored. getKey turns control bytes into named codes and
 * passes ESC to decodeEscape, which reads "ESC O" forms itself and "ESC [" forms through
 * decodeBracketSequence.
 */
#include "Lumo/KvKeyHandler.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/LumoCore.h"

namespace {

// ESC is ASCII 27; kSequenceLength is the most bytes read after "ESC [".
const int kEscape = 27;
const int kSequenceLength = 5;

}  // namespace

KvKeyHandler::KvKeyHandler(bool blocking, bool addLumoExitCB, FILE* stream,
                           bool takeKeysInConstructor)
    : myBlocking(blocking),
      myRestored(true),
      myLumoExitCB(this, &KvKeyHandler::restore),
      myAddedLumoExitCB(addLumoExitCB),
      myOriginalTermios(),
      myStream(stream),
      myTookKeys(false) {
  myLumoExitCB.setName("KvKeyHandlerExit");
  // Registering the exit callback lets restore give the terminal back when Lumo exits, even if
  // this object is never destroyed.
  if (addLumoExitCB) Lumo::addExitCallback(&myLumoExitCB, 50);
  if (takeKeysInConstructor) takeKeys(blocking);
}

KvKeyHandler::~KvKeyHandler() {
  restore();
  if (myAddedLumoExitCB) Lumo::remExitCallback(&myLumoExitCB);
}

void KvKeyHandler::takeKeys(bool blocking) {
  myBlocking = blocking;
  const int fd = fileno(input());
  struct termios keyMode;
  // The settings are read twice: one copy is kept for restore and the other is changed. If either
  // read fails, myRestored stays true, so checkKeys does nothing.
  if (tcgetattr(fd, &myOriginalTermios) != 0 || tcgetattr(fd, &keyMode) != 0) {
    KvLog::log(KvLog::Terse, "KvKeyHandler::takeKeys: Cannot read the terminal's settings (%s).",
               strerror(errno));
    return;
  }
  // Without ICANON, bytes arrive without waiting for a newline. With VMIN 1 and VTIME 0, getc
  // waits for one byte; with VMIN 0 it returns at once, and an empty read shows up as EOF.
  keyMode.c_lflag &= ~(ICANON | ECHO);
  keyMode.c_cc[VTIME] = 0;
  keyMode.c_cc[VMIN] = blocking ? 1 : 0;
  if (tcsetattr(fd, TCSANOW, &keyMode) != 0) {
    KvLog::log(KvLog::Terse, "KvKeyHandler::takeKeys: Cannot set the terminal's settings (%s).",
               strerror(errno));
    return;
  }
  // Both flags change only after the new mode is in place; checkKeys loops only while myRestored
  // is false.
  myRestored = false;
  myTookKeys = true;
}

void KvKeyHandler::restore() {
  // exchange clears the flag and returns its old value, so only the first restore after a takeKeys
  // touches the terminal; a later call from the destructor or the exit callback returns here.
  if (!myTookKeys.exchange(false)) return;
  // A terminal that has gone cannot be put back; the keys are released anyway.
  if (tcsetattr(fileno(input()), TCSANOW, &myOriginalTermios) != 0)
    KvLog::log(KvLog::Normal, "KvKeyHandler::restore: Cannot restore the terminal (%s).",
               strerror(errno));
  // myRestored is set even when the restore failed, which stops checkKeys.
  myRestored = true;
}

bool KvKeyHandler::addKeyHandler(int keyToHandle, KvFunctor* functor) {
  // A duplicate key is refused and the first functor stays bound.
  if (myMap.count(keyToHandle) != 0) {
    KvLog::log(KvLog::Normal, "There is already a key to handle '%c' which is number %d 0x%x",
               keyToHandle, keyToHandle, keyToHandle);
    return false;
  }
  myMap[keyToHandle] = functor;
  return true;
}

bool KvKeyHandler::remKeyHandler(int keyToHandle) {
  if (myMap.erase(keyToHandle) == 0) return false;
  KvLog::log(KvLog::Verbose, "keyhandler %p removed key '%c' number '%d'", this, keyToHandle,
             keyToHandle);
  return true;
}

bool KvKeyHandler::remKeyHandler(KvFunctor* functor) {
  bool found = false;
  // One functor may be bound to several keys, so every match is erased; taking the iterator from
  // erase keeps the loop valid.
  for (auto it = myMap.begin(); it != myMap.end();) {
    if (it->second == functor) {
      it = myMap.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  if (found) KvLog::log(KvLog::Verbose, "keyhandler %p removed functor %p", this, functor);
  return found;
}

void KvKeyHandler::checkKeys() {
  // In non-blocking mode this drains every waiting key and ends when none is left; a functor that
  // calls restore also ends it.
  while (!myRestored) {
    const int key = getKey();
    if (key == -1) return;
    auto it = myMap.find(key);
    // A key with no handler is read and dropped.
    if (it != myMap.end()) it->second->invoke();
  }
}

int KvKeyHandler::getChar() {
  FILE* stream = input();
  const int c = getc(stream);
  // Nothing waiting, or a terminal that closed: the stream must not stay at
  // end of file for the next poll.
  if (c == EOF) clearerr(stream);
  return c;
}

// Both LF and CR give ENTER, and both BS and DEL give BACKSPACE; NUL and EOF both mean no key.
int KvKeyHandler::getKey() {
  const int c = getChar();
  switch (c) {
    case 10:
    case 13:
      return ENTER;
    case 8:
    case 127:
      return BACKSPACE;
    case 9:
      return TAB;
    case 32:
      return SPACE;
    case 0:
    case -1:
      return -1;
    case kEscape:
      return decodeEscape();
    default:
      return c;
  }
}

int KvKeyHandler::decodeEscape() {
  // An ESC with nothing after it is the ESCAPE key; in non-blocking mode, so is an ESC whose next
  // byte has not arrived yet.
  const int c2 = getChar();
  if (c2 == -1) return ESCAPE;
  if (c2 == '[') return decodeBracketSequence();
  // Any other second byte gives -1, and that byte is consumed.
  if (c2 != 'O') return -1;
  const int c3 = getChar();
  switch (c3) {
    case 'P':
      return F1;
    case 'Q':
      return F2;
    case 'R':
      return F3;
    case 'S':
      return F4;
    case 'H':
      return HOME;
    case 'F':
      return END;
    default:
      // An unlisted third byte is returned as a plain key; for example, "ESC O A" gives 'A', which
      // is 65.
      return c3;
  }
}

int KvKeyHandler::decodeBracketSequence() {
  int buf[kSequenceLength];
  // Starting every slot at -1 makes unread positions compare as no byte.
  for (int& b : buf) b = -1;
  int last = -1;
  for (int i = 0; i < kSequenceLength; i++) {
    last = buf[i] = getChar();
    // Reading stops early when no byte is waiting or when an ESC begins a new sequence.
    if (last == -1 || last == kEscape) break;
  }
  // The last character may start the next sequence.
  if (last != -1) ungetc(last, input());
  // Examples: "ESC [ A" gives buf[0] 'A', which is UP; "ESC [ 1 5 ~" gives '1' then '5', which is
  // F5.
  switch (buf[0]) {
    case 'A':
      return UP;
    case 'B':
      return DOWN;
    case 'C':
      return RIGHT;
    case 'D':
      return LEFT;
    case '3':
      return DEL;
    case '5':
      return PAGEUP;
    case '6':
      return PAGEDOWN;
    case '1':
      switch (buf[1]) {
        case '5':
          return F5;
        case '7':
          return F6;
        case '8':
          return F7;
        case '9':
          return F8;
        default:
          // An unknown second byte is returned as the key code.
          return buf[1];
      }
    case '2':
      switch (buf[1]) {
        case '0':
          return F9;
        case '1':
          return F10;
        case '3':
          return F11;
        case '4':
          return F12;
        case '~':
          return INSERT;
        default:
          return buf[1];
      }
    default:
      // An unknown first byte gives -1, and checkKeys treats that as no key.
      return -1;
  }
}
