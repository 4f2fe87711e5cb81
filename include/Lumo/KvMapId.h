#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

class KvBasePacket;

// The identity of one version of a map file: its source, file name, MD5
// checksum, size and modification time. A plain value; no lock.
class KvMapId {
 public:
  KvMapId();
  // NULL names as empty; a NULL checksum or a length of 0 as none.
  KvMapId(const char* sourceName, const char* fileName, const unsigned char* checksum,
          size_t checksumLength, long size, time_t timestamp);
  KvMapId(const KvMapId& other);
  KvMapId& operator=(const KvMapId& other);
  ~KvMapId();

  void clear();
  // True when both names are empty.
  bool isNull() const;

  const char* getSourceName() const { return mySourceName.c_str(); }
  const char* getFileName() const { return myFileName.c_str(); }
  // NULL when there is none.
  const unsigned char* getChecksum() const { return myChecksum.get(); }
  size_t getChecksumLength() const { return myChecksumLength; }
  // Lower-case hex text of the checksum, made on first request; NULL without one.
  const char* getDisplayChecksum() const;
  long getSize() const { return mySize; }
  // -1: unknown, matches any time.
  time_t getTimestamp() const { return myTimestamp; }

  void setSourceName(const char* sourceName);
  void setFileName(const char* fileName);
  void setChecksum(const unsigned char* checksum, size_t checksumLength);
  void setSize(long size) { mySize = size; }
  void setTimestamp(const time_t& timestamp) { myTimestamp = timestamp; }

  // Names are compared with case ignored.
  bool operator==(const KvMapId& other) const;
  bool operator!=(const KvMapId& other) const;
  // Same file name, size, time and checksum; the source is not compared.
  static bool isSameFileContent(const KvMapId& first, const KvMapId& second);
  static bool isSameSourceAndFile(const KvMapId& first, const KvMapId& second);

  // One line at Normal.
  void log(const char* prefix) const;
  // Appends source, file name, checksum length and bytes, size and time;
  // false for a NULL packet or one that refused a write.
  bool toPacket(KvBasePacket* packet) const;
  // Reads what toPacket wrote; false, leaving mapIdOut alone, for a
  // truncated packet or a checksum longer than what is left in it.
  static bool fromPacket(KvBasePacket* packet, KvMapId* mapIdOut);
  // The identity of a file on disk; the source name is left as it was.
  static bool create(const char* fileName, KvMapId* mapIdOut);

 private:
  // Equal checksum length and bytes; one absent and one present differ.
  bool isSameChecksum(const KvMapId& other) const;
  bool isSameTime(const KvMapId& other) const;

  std::string mySourceName;
  std::string myFileName;
  std::unique_ptr<unsigned char[]> myChecksum;
  size_t myChecksumLength;
  // Cached text of the checksum; dropped whenever the checksum changes.
  mutable std::unique_ptr<char[]> myDisplayChecksum;
  mutable size_t myDisplayChecksumLength;
  long mySize;
  time_t myTimestamp;
};
