/*
 * Identifies a map file by source name, file name, MD5 checksum, size and modification time, and
 * lets two identities be compared, logged, written to a packet and read back. The checksum is held
 * as an owned copy of its bytes, with a hex display form built on first request and dropped
 * whenever the checksum is set again. Names compare without regard to case, and a timestamp of -1
 * matches any time. create fills an identity from a file on disk using stat and the MD5
 * calculator.
 */
#include "Lumo/KvMapId.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Lumo/KvBasePacket.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMD5Calculator.h"
#include "Lumo/KvUtil.h"

namespace {

// 32 hex digits and the NUL.
const size_t kDisplayLength = 33;
// Longest name read from a packet is one less.
const int kPacketNameSize = 512;
// Output buffer for strftime.
const size_t kTimeTextSize = 500;

// A time of -1 is unknown and prints as NULL, as does a time that cannot be converted or
// formatted.
std::string timeText(time_t timestamp) {
  if (timestamp == -1) return "NULL";
  struct tm local;
  char text[kTimeTextSize];
  if (localtime_r(&timestamp, &local) == nullptr || strftime(text, sizeof(text), "%c", &local) == 0)
    return "NULL";
  return text;
}

// Bytes between the read position and the footer.
int bytesLeft(const KvBasePacket* packet) {
  return packet->getLength() - packet->getFooterLength() - packet->getReadLength();
}

}  // namespace

// Null names become empty and the checksum stays empty, so a default identity is null by isNull().
KvMapId::KvMapId() : KvMapId(nullptr, nullptr, nullptr, 0, 0, 0) {}

// The checksum counts start at zero so that setChecksum begins from no old checksum; names and
// checksum bytes are copied in.
KvMapId::KvMapId(const char* sourceName, const char* fileName, const unsigned char* checksum,
                 size_t checksumLength, long size, time_t timestamp)
    : myChecksumLength(0), myDisplayChecksumLength(0), mySize(size), myTimestamp(timestamp) {
  setSourceName(sourceName);
  setFileName(fileName);
  setChecksum(checksum, checksumLength);
}

// Goes through the main constructor so the checksum bytes are copied rather than shared.
KvMapId::KvMapId(const KvMapId& other)
    : KvMapId(other.getSourceName(), other.getFileName(), other.getChecksum(),
              other.getChecksumLength(), other.mySize, other.myTimestamp) {}

KvMapId& KvMapId::operator=(const KvMapId& other) {
  if (this == &other) return *this;
  mySourceName = other.mySourceName;
  myFileName = other.myFileName;
  // setChecksum also drops the cached display text, which would otherwise still show the old
  // checksum.
  setChecksum(other.getChecksum(), other.getChecksumLength());
  mySize = other.mySize;
  myTimestamp = other.myTimestamp;
  return *this;
}

KvMapId::~KvMapId() = default;

// The timestamp becomes 0, not -1, so a cleared identity matches only times of 0 or -1.
void KvMapId::clear() {
  mySourceName.clear();
  myFileName.clear();
  setChecksum(nullptr, 0);
  mySize = 0;
  myTimestamp = 0;
}

// Checksum, size and time play no part: an identity with no names is null.
bool KvMapId::isNull() const { return mySourceName.empty() && myFileName.empty(); }

// Built on first request and cached, which the const method can do only because these members are
// mutable; null while there is no checksum.
const char* KvMapId::getDisplayChecksum() const {
  if (myDisplayChecksum == nullptr && myChecksumLength > 0) {
    myDisplayChecksum.reset(new char[kDisplayLength]);
    myDisplayChecksumLength = kDisplayLength;
    KvMD5Calculator::toDisplay(myChecksum.get(), myChecksumLength, myDisplayChecksum.get(),
                               myDisplayChecksumLength);
  }
  return myDisplayChecksum.get();
}

void KvMapId::setSourceName(const char* sourceName) {
  mySourceName = sourceName != nullptr ? sourceName : "";
}

void KvMapId::setFileName(const char* fileName) { myFileName = fileName != nullptr ? fileName : ""; }

void KvMapId::setChecksum(const unsigned char* checksum, size_t checksumLength) {
  myDisplayChecksum.reset();
  myDisplayChecksumLength = 0;
  std::unique_ptr<unsigned char[]> copy;
  // A null pointer with a nonzero length is treated as no checksum.
  if (checksum == nullptr) checksumLength = 0;
  if (checksumLength > 0) {
    // Copied before the old bytes go, in case they are the source.
    copy.reset(new unsigned char[checksumLength]);
    memcpy(copy.get(), checksum, checksumLength);
  }
  myChecksum = std::move(copy);
  myChecksumLength = checksumLength;
}

bool KvMapId::isSameChecksum(const KvMapId& other) const {
  if (myChecksumLength != other.myChecksumLength) return false;
  // Two empty checksums count as equal.
  return myChecksumLength == 0 ||
         memcmp(myChecksum.get(), other.myChecksum.get(), myChecksumLength) == 0;
}

bool KvMapId::isSameTime(const KvMapId& other) const {
  // -1 on either side means unknown and matches anything, so the relation is not transitive: 5
  // matches -1 and -1 matches 7, yet 5 does not match 7.
  return myTimestamp == other.myTimestamp || myTimestamp == -1 || other.myTimestamp == -1;
}

bool KvMapId::operator==(const KvMapId& other) const {
  // Equality needs the same size, matching times, identical checksum bytes, and both names equal
  // without regard to case.
  return mySize == other.mySize && isSameTime(other) && isSameChecksum(other) &&
         isSameSourceAndFile(*this, other);
}

bool KvMapId::operator!=(const KvMapId& other) const { return !(*this == other); }

bool KvMapId::isSameFileContent(const KvMapId& first, const KvMapId& second) {
  // Leaves the source name out, so one file taken from two sources counts as the same content.
  return KvUtil::strcasecmp(first.myFileName, second.myFileName) == 0 &&
         first.mySize == second.mySize && first.isSameTime(second) && first.isSameChecksum(second);
}

bool KvMapId::isSameSourceAndFile(const KvMapId& first, const KvMapId& second) {
  return KvUtil::strcasecmp(first.mySourceName, second.mySourceName) == 0 &&
         KvUtil::strcasecmp(first.myFileName, second.myFileName) == 0;
}

void KvMapId::log(const char* prefix) const {
  const char* display = getDisplayChecksum();
  KvLog::log(KvLog::Normal, "%s%smap %s %s%s checksum = \"%s\" size = %i  time = %s",
             prefix != nullptr ? prefix : "", prefix != nullptr ? " " : "",
             KvLogText::escape(getFileName()).c_str(), mySourceName.empty() ? "" : "source ",
             KvLogText::escape(getSourceName()).c_str(), display != nullptr ? display : "",
             static_cast<int>(mySize), timeText(myTimestamp).c_str());
}

// Writes source, file, checksum length, checksum bytes, size and timestamp, the order fromPacket
// reads them back in; size and time are narrowed to 32 bits.
bool KvMapId::toPacket(KvBasePacket* packet) const {
  if (packet == nullptr) return false;
  packet->strToBuf(getSourceName());
  packet->strToBuf(getFileName());
  packet->uByte4ToBuf(static_cast<uint32_t>(myChecksumLength));
  if (myChecksumLength > 0) packet->dataToBuf(myChecksum.get(), static_cast<int>(myChecksumLength));
  packet->uByte4ToBuf(static_cast<uint32_t>(mySize));
  packet->byte4ToBuf(static_cast<int32_t>(myTimestamp));
  return packet->isValid();
}

bool KvMapId::fromPacket(KvBasePacket* packet, KvMapId* mapIdOut) {
  if (packet == nullptr || mapIdOut == nullptr) return false;
  char sourceName[kPacketNameSize];
  char fileName[kPacketNameSize];
  packet->bufToStr(sourceName, sizeof(sourceName));
  packet->bufToStr(fileName, sizeof(fileName));
  const uint32_t checksumLength = packet->bufToUByte4();
  // Checked before the vector is sized, so the length taken from the packet cannot exceed what it
  // holds: a length of 16 with 10 bytes left is rejected, as is any nonzero length once nothing is
  // left.
  if (static_cast<int64_t>(checksumLength) > bytesLeft(packet)) {
    KvLog::log(KvLog::Terse, "KvMapId::fromPacket: checksum length %u exceeds the %d bytes left",
               checksumLength, bytesLeft(packet));
    return false;
  }
  std::vector<unsigned char> checksum(checksumLength);
  if (checksumLength > 0) packet->bufToData(checksum.data(), static_cast<int>(checksumLength));
  const long size = static_cast<long>(packet->bufToUByte4());
  // Read as signed, so a time of -1 round-trips.
  const time_t timestamp = static_cast<time_t>(packet->bufToByte4());
  // One validity check after all the reads covers any of them that ran short.
  if (!packet->isValid()) {
    KvLog::log(KvLog::Terse, "KvMapId::fromPacket: packet too short for a map identity");
    return false;
  }
  std::string file(fileName);
  KvUtil::convertBackslashes(file);
  *mapIdOut = KvMapId(sourceName, file.c_str(), checksum.data(), checksum.size(), size, timestamp);
  return true;
}

// An empty name gives a cleared identity and succeeds; a missing file or a failed checksum clears
// the output and fails.
bool KvMapId::create(const char* fileName, KvMapId* mapIdOut) {
  if (mapIdOut == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot create null map ID");
    return false;
  }
  if (KvUtil::isStrEmpty(fileName)) {
    KvLog::log(KvLog::Verbose, "Returning null map ID for null file name");
    mapIdOut->clear();
    return true;
  }
  struct stat fileStat;
  if (stat(fileName, &fileStat) != 0) {
    KvLog::log(KvLog::Normal, "Map file %s not not found", KvLogText::escape(fileName).c_str());
    mapIdOut->clear();
    return false;
  }
  unsigned char digest[KvMD5Calculator::DIGEST_LENGTH];
  if (!KvMD5Calculator::calculateChecksum(fileName, digest, sizeof(digest))) {
    KvLog::log(KvLog::Normal, "Error calculating checksum for map file %s",
               KvLogText::escape(fileName).c_str());
    mapIdOut->clear();
    return false;
  }
  // The source name in mapIdOut is left as it was; only file name, checksum, size and time are
  // set.
  mapIdOut->setFileName(fileName);
  mapIdOut->setChecksum(digest, sizeof(digest));
  mapIdOut->setSize(static_cast<long>(fileStat.st_size));
  mapIdOut->setTimestamp(fileStat.st_mtime);
  return true;
}
