/*
 * Computes MD5 digests of text fed in string by string, and can pass each string on to a second
 * functor so the hash sits in a chain of consumers. The member functor wraps append, so a line
 * reader can push a file's text straight into the hash; calculateChecksum does this for a whole
 * file. The digest is finalized on first request and cached until reset.
 */
#include "Lumo/KvMD5Calculator.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"
#include "maps/KvMapLineReader.h"

namespace {

// fgets chunks of at most 9999 bytes, as the map reader takes them.
const int kLineBufferSize = 10000;

}  // namespace

// The second functor is not deleted here and must stay valid while append can run; null means
// strings are only hashed.
KvMD5Calculator::KvMD5Calculator(KvFunctor1<const char*>* secondFunctor)
    : myFunctor(this, &KvMD5Calculator::append),
      mySecondFunctor(secondFunctor),
      myIsFinished(false) {
  md5Init(&myState);
  memset(myDigest, 0, sizeof(myDigest));
}

KvMD5Calculator::~KvMD5Calculator() = default;

// Restarts hashing; the old digest bytes stay in myDigest until the next getDigest overwrites
// them.
void KvMD5Calculator::reset() {
  md5Init(&myState);
  myIsFinished = false;
}

void KvMD5Calculator::append(const char* str) {
  if (str == nullptr) {
    KvLog::log(KvLog::Terse, "KvMD5Calculator::append cannot append null string");
    return;
  }
  // md5Append takes an int length.
  const char* rest = str;
  for (size_t left = strlen(str); left > 0;) {
    const size_t chunk = left < static_cast<size_t>(INT_MAX) ? left : static_cast<size_t>(INT_MAX);
    md5Append(&myState, rest, static_cast<int>(chunk));
    rest += chunk;
    left -= chunk;
  }
  // An empty string hashes nothing but is still forwarded.
  if (mySecondFunctor != nullptr) mySecondFunctor->invoke(str);
}

const unsigned char* KvMD5Calculator::getDigest() {
  if (!myIsFinished) {
    md5Finish(&myState, myDigest);
    myIsFinished = true;
  }
  return myDigest;
}

void KvMD5Calculator::toDisplay(const unsigned char* digest, size_t digestLength, char* displayBuf,
                                size_t displayLen) {
  // Example: a 16-byte digest with a 33-byte buffer gives 32 hex characters; with a 10-byte buffer
  // the loop stops after four bytes, giving 8 characters.
  if (displayBuf == nullptr || digest == nullptr || displayLen == 0) return;
  memset(displayBuf, 0, displayLen);
  // Two digits and the NUL must fit behind position 2i.
  for (size_t i = 0; i < digestLength && 2 * i + 3 <= displayLen; ++i)
    snprintf(displayBuf + 2 * i, 3, "%02x", digest[i]);
  displayBuf[displayLen - 1] = '\0';
}

bool KvMD5Calculator::calculateChecksum(const char* fileName, unsigned char* md5DigestBuffer,
                                        size_t md5DigestBufferLen) {
  KvTime started;
  if (KvUtil::isStrEmpty(fileName)) return false;
  FILE* file = KvUtil::fopen(fileName, "r");
  if (file == nullptr) return false;

  KvMD5Calculator calculator;
  {
    // The reader hands the text of each line to the checksum.
    KvMapLineReader reader(file, kLineBufferSize, calculator.getFunctor());
    while (reader.next() != nullptr) continue;
  }
  // A digest of only some of the file must not pass for the whole file.
  const bool readFailed = ferror(file) != 0;
  fclose(file);
  if (readFailed) {
    KvLog::log(KvLog::Terse, "KvMD5Calculator::calculateChecksum: error reading %s",
               KvLogText::escape(fileName).c_str());
    return false;
  }

  // Short buffers get a truncated digest, and bytes beyond DIGEST_LENGTH are zero. On any earlier
  // false return the buffer is left untouched.
  if (md5DigestBuffer != nullptr) {
    memset(md5DigestBuffer, 0, md5DigestBufferLen);
    const size_t copied = md5DigestBufferLen < DIGEST_LENGTH ? md5DigestBufferLen : DIGEST_LENGTH;
    memcpy(md5DigestBuffer, calculator.getDigest(), copied);
  }
  KvLog::log(KvLog::Normal, "KvMD5Calculator::calculateChecksum(%s) took %i msecs",
             KvLogText::escape(fileName).c_str(), static_cast<int>(started.mSecSince()));
  return true;
}
