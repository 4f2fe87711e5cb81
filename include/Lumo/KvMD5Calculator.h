#pragma once

#include <cstddef>

#include "Lumo/KvFunctor.h"
#include "Lumo/md5.h"

// The MD5 digest of a stream of text lines, optionally passing every line on
// to a second functor, so one pass over a map both writes and checksums it.
//
// No lock: one thread uses a calculator at a time (a map uses its own under
// the map's lock). Never copied, since its functor is bound to itself.
class KvMD5Calculator {
 public:
  static constexpr size_t DIGEST_LENGTH = 16;

  // secondFunctor: not owned; NULL for none.
  explicit KvMD5Calculator(KvFunctor1<const char*>* secondFunctor = nullptr);
  KvMD5Calculator(const KvMD5Calculator&) = delete;
  KvMD5Calculator& operator=(const KvMD5Calculator&) = delete;
  ~KvMD5Calculator();

  // Starts a new digest; the second functor stays.
  void reset();
  // Invoking it with a text appends the text.
  KvFunctor1<const char*>* getFunctor() { return &myFunctor; }
  KvFunctor1<const char*>* getSecondFunctor() const { return mySecondFunctor; }
  // The caller keeps ownership and clears it before the functor dies.
  void setSecondFunctor(KvFunctor1<const char*>* secondFunctor) { mySecondFunctor = secondFunctor; }
  // Adds the text up to its NUL, then passes it on.
  void append(const char* str);
  // 16 bytes, unchanged until the next reset; later appends do not count.
  const unsigned char* getDigest();

  // Lower-case hex digits of the digest bytes that fit in displayLen - 1
  // characters, two per byte; always NUL-terminated when displayLen > 0.
  static void toDisplay(const unsigned char* digest, size_t digestLength, char* displayBuf,
                        size_t displayLen);
  // The digest of a text file read line by line; false (buffer untouched)
  // when the name is empty or the file cannot be opened.
  static bool calculateChecksum(const char* fileName, unsigned char* md5DigestBuffer,
                                size_t md5DigestBufferLen);

 private:
  KvFunctor1C<KvMD5Calculator, const char*> myFunctor;
  KvFunctor1<const char*>* mySecondFunctor;
  md5_state_s myState;
  unsigned char myDigest[DIGEST_LENGTH];
  bool myIsFinished;
};
