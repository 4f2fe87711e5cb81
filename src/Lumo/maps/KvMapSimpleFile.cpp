// KvMapSimple: reading, writing and checksumming map files and text.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFileParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMD5Calculator.h"
#include "Lumo/KvMapInfo.h"
#include "Lumo/KvMapObjects.h"
#include "Lumo/KvMapScan.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvMapSupplement.h"
#include "base/KvAtomicFile.h"
#include "base/KvErrorBuffer.h"
#include "maps/KvMapLineReader.h"
#include "maps/KvMapStore.h"
#include "maps/KvMapText.h"
#include "maps/KvMapWriteBuffer.h"

namespace {

// Lines are read in chunks of at most 9999 bytes; a longer line is several.
const int kLineBufferSize = 10000;
// What one written line may hold, its line end included.
const size_t kMaxWrittenLine = 9998;
// Temporary names are at most 3199 characters.
const size_t kTempNameSize = 3200;
// Counter values tried when temporary names are taken.
const int kMaxTempAttempts = 100;

// Wrapper for KvLogText::escape that takes a std::string.
std::string escaped(const std::string& text) {
  return KvLogText::escape(text.c_str());
}

bool isSameNoCase(const char* a, const char* b) {
  return KvUtil::strcasecmp(a, b) == 0;
}

// The directory of a path with its final '/', or "" for none.
std::string directoryOf(const std::string& path) {
  // Example: "/maps/a.map" gives "/maps/", while "a.map" gives "", so the temporary file then gets
  // a name relative to the current directory.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

int nextTempFileNumber() {
  // The counter is static, shared by every KvMapSimple. The mutex keeps two writers from drawing
  // the same value, and pre-increment means each call returns a fresh value.
  KvMapSimple::ourTempFileNumberMutex.lock();
  const int number = ++KvMapSimple::ourTempFileNumber;
  KvMapSimple::ourTempFileNumberMutex.unlock();
  return number;
}

// A new file "KvMap.<pid>.<n>" in directory, created exclusively; on a clash
// the next counter value is tried. NULL (with *name the last tried) on failure.
FILE* createTempFile(const std::string& directory, std::string* name) {
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    char buffer[kTempNameSize];
    // Names longer than 3199 characters are cut by snprintf. Example: directory "/tmp/", process
    // id 412 and counter 7 give "/tmp/KvMap.412.7".
    snprintf(buffer, sizeof(buffer), "%sKvMap.%d.%d", directory.c_str(), static_cast<int>(getpid()),
             nextTempFileNumber());
    *name = buffer;
    const int fd = kvfile::createExclusive(*name);
    // Only a name clash is retried, with the next counter value; any other create error ends the
    // attempt.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file != nullptr) return file;
    // If fdopen fails, the descriptor is closed and the just-created empty file removed, so
    // nothing is left behind.
    close(fd);
    unlink(name->c_str());
    return nullptr;
  }
  // Reached after kMaxTempAttempts clashes in a row.
  return nullptr;
}

// Every byte written, flushed, synced and closed; the file is closed either way.
bool finishFile(FILE* file) {
  // Short-circuiting means fsync runs only after a clean flush. errno is saved so the caller's
  // strerror reports the write or sync failure rather than anything fclose changes. A failing
  // fclose returns false with its own errno.
  bool ok = ferror(file) == 0 && fflush(file) == 0 && fsync(fileno(file)) == 0;
  const int error = errno;
  if (fclose(file) != 0) return false;
  errno = error;
  return ok;
}

// Renames; across file systems the bytes go to a crash-safe copy beside the
// target first, and the temporary file is removed after.
bool moveIntoPlace(const std::string& tempName, const std::string& target) {
  // rename replaces the target in one step on the same file system. Only EXDEV, a cross-device
  // rename, takes the copy path; any other error returns false.
  if (rename(tempName.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  std::string text;
  std::string reason;
  // The copy path holds the whole temporary file in memory before kvfile::replace writes it beside
  // the target.
  if (!kvfile::readIfExists(tempName, &text) ||
      kvfile::replace(target, text, &reason) != kvfile::ReplaceResult::OK)
    return false;
  unlink(tempName.c_str());
  return true;
}

// A header count that was missing or too small would make the store grow by
// doubling, touching its memory again at each step. The line ends left in
// the file bound what can still come (the line at hand and a last line
// without an end are the 2), so one step makes room for all of it.
template <class T>
void makeRoom(std::vector<T>* items, KvMapLineReader* reader) {
  // Room is added only when the vector is full, and only if the reader can count the remaining
  // lines. Example: size and capacity 1000 with 5000 line ends left reserves 6002.
  size_t linesLeft = 0;
  if (items->size() == items->capacity() && reader->countLinesLeft(&linesLeft))
    kvmapstore::reserve(items, items->size() + linesLeft + 2);
  kvmapstore::populateAhead(items);
}

}  // namespace

// ---- The keyword parser and its handlers ----

void KvMapSimple::reset() {
  // Each load starts with a fresh parser holding only the map category handlers. Scan and
  // component handlers are added once a category line is seen, in handleMapCategory.
  myLoadingGotMapCategory = false;
  myLoadingDataStarted = false;
  myLoadingLinesStarted = false;
  myLoadingParser.reset(new KvFileParser(myBaseDirectory.c_str()));
  myLoadingParser->clearCommentDelimiters();
  myLoadingParser->setQuiet(myIsQuiet);
  for (const std::string& category : myMapCategoryList)
    if (!myLoadingParser->addHandler(category.c_str(), &myMapCategoryCB))
      KvLog::log(KvLog::Terse, "KvMapSimple::reset() could not add map category handler for %s",
                 category.c_str());
}

// The first failing registration stops the chain. The null-keyword handler goes last and routes
// its lines to handleRemainder, whose copies writeToFunctor writes back out.
bool KvMapSimple::addComponentsToParser() {
  KvFileParser* parser = myLoadingParser.get();
  return parser->addHandler("Sources:", &mySourcesCB) && myMapInfo->addToFileParser(parser) &&
         myMapSupplement->addToFileParser(parser) && myMapObjects->addToFileParser(parser) &&
         myInactiveInfo->addToFileParser(parser) && myInactiveObjects->addToFileParser(parser) &&
         parser->addHandler(nullptr, &myRemainderCB);
}

// Removal results are ignored; this runs once the header ends, in handleDataIntro.
void KvMapSimple::remComponentsFromParser() {
  KvFileParser* parser = myLoadingParser.get();
  myMapSupplement->remFromFileParser(parser);
  myMapInfo->remFromFileParser(parser);
  myMapObjects->remFromFileParser(parser);
  myInactiveInfo->remFromFileParser(parser);
  myInactiveObjects->remFromFileParser(parser);
  parser->remHandler("Sources:", false);
  parser->remHandler(nullptr, false);
}

// Registering the scan handlers needs at least one scan, so a map with none fails here.
bool KvMapSimple::handleMapCategory(KvArgumentBuilder* arg) {
  const char* keyword = arg->getKeyword();
  KvLog::log(KvLog::Verbose, "KvMapSimple::handleMapCategory() read category %s", keyword);
  if (!addScansToParser() || !addComponentsToParser()) {
    KvLog::log(KvLog::Terse, "KvMapSimple::handleMapCategory: could not add handlers");
    return false;
  }
  myMapCategory.clear();
  for (const std::string& category : myMapCategoryList)
    if (strncasecmp(keyword, category.c_str(), category.size()) == 0) myMapCategory = category;
  // The category handler is removed so that later lines are not taken as a second category.
  myLoadingParser->remHandler(&myMapCategoryCB);
  if (myMapCategory.empty())
    KvLog::log(KvLog::Normal, "KvMapSimple::handleMapCategory() error finding category for %s",
               keyword);
  // An unknown category is only logged; the file still counts as having one, so readHeader accepts
  // it.
  myLoadingGotMapCategory = true;
  return true;
}

bool KvMapSimple::handleSources(KvArgumentBuilder* arg) {
  std::list<std::string> scanTypes;
  // Each argument of the Sources: line becomes one scan type, in order.
  for (size_t i = 0; i < arg->getArgc(); ++i) {
    KvLog::log(KvLog::Normal, "KvMapSimple::handleSources() source #%i = %s", static_cast<int>(i),
               KvLogText::escape(arg->getArg(i)).c_str());
    scanTypes.push_back(arg->getArg(i));
  }
  if (scanTypes.empty()) {
    KvLog::log(KvLog::Terse, "KvMapSimple::handleSources() at least one source must be specified");
    return false;
  }
  // A refused list keeps the old scans, which are then registered again.
  remScansFromParser(true);
  createScans(scanTypes);
  addScansToParser();
  return true;
}

bool KvMapSimple::handleDataIntro(KvArgumentBuilder* arg) {
  // Scan keyword handlers and component handlers are removed, but data-tag handlers stay
  // registered (false).
  remScansFromParser(false);
  remComponentsFromParser();
  updateMapCategory(nullptr);
  const char* keyword = arg->getKeyword();
  KvLog::log(KvLog::Verbose, "KvMapSimple::handleDataIntro %s", keyword);
  // The first data tag becomes the loading tag; readHeader checks it to tell this intended stop
  // from a refused line.
  myLoadingDataTag = keyword != nullptr ? keyword : "";
  myLoadingScan = findScanWithDataKeyword(myLoadingDataTag.c_str(), nullptr);
  // Ends the keyword parsing: the data blocks are read line by line.
  return false;
}

bool KvMapSimple::handleRemainder(KvArgumentBuilder* arg) {
  // A heap copy is stored, so myRemainderList holds raw pointers to its own copies rather than the
  // parser's argument.
  myRemainderList.push_back(new KvArgumentBuilder(*arg));
  return true;
}

bool KvMapSimple::addScansToParser() {
  if (!myLoadingParser) {
    KvLog::log(KvLog::Normal, "KvMapSimple::addScansToParser() error, loading parser is null");
    return false;
  }
  if (myTypeToScanMap.empty()) {
    KvLog::log(KvLog::Normal, "KvMapSimple::addScansToParser() error, no maps scans");
    return false;
  }
  bool isSuccess = true;
  for (auto& entry : myTypeToScanMap) {
    KvMapScan* scan = entry.second.get();
    // The type is copied into a std::string so the later log and setDataTagType calls get a stable
    // value.
    const std::string scanType = scan->getScanType();
    if (!scan->addToFileParser(myLoadingParser.get())) {
      KvLog::log(KvLog::Normal, "KvMapSimple::addScansToParser() error, could not add scan for %s",
                 escaped(scanType).c_str());
      isSuccess = false;
      continue;
    }
    KvLog::log(
        KvLog::Verbose,
        "KvMapSimple::addScansToParser() adding for type %s points keyword %s lines keyword %s",
        escaped(scanType).c_str(), escaped(scan->getPointsKeyword()).c_str(),
        escaped(scan->getLinesKeyword()).c_str());
    // A scan's points and lines keywords both become data tags mapped to its type and routed to
    // handleDataIntro. An empty keyword means the scan has no such block and is skipped. Failures
    // are logged and recorded, and the loop continues.
    for (const char* tag : {scan->getPointsKeyword(), scan->getLinesKeyword()}) {
      if (tag[0] == '\0') continue;
      setDataTagType(tag, scanType);
      if (myLoadingParser->addHandler(tag, &myDataIntroCB)) continue;
      KvLog::log(KvLog::Normal, "KvMapSimple::addScansToParser() error, could not handler for %s",
                 escaped(tag).c_str());
      isSuccess = false;
    }
  }
  return isSuccess;
}

bool KvMapSimple::remScansFromParser(bool isRemoveDataTags) {
  if (!myLoadingParser || myTypeToScanMap.empty()) return false;
  bool isSuccess = true;
  for (auto& entry : myTypeToScanMap) {
    KvMapScan* scan = entry.second.get();
    if (!scan->remFromFileParser(myLoadingParser.get())) {
      isSuccess = false;
      continue;
    }
    // Leaves the data-tag handlers in place for handleDataIntro, which must still see them during
    // the data section.
    if (!isRemoveDataTags) continue;
    for (const char* tag : {scan->getPointsKeyword(), scan->getLinesKeyword()})
      if (tag[0] != '\0') isSuccess = myLoadingParser->remHandler(tag, false) && isSuccess;
  }
  return isSuccess;
}

// ---- The data-tag table ----

void KvMapSimple::setDataTagType(const std::string& tag, const std::string& scanType) {
  // Tags are compared case-insensitively over the shorter length, so a prefix counts as the same
  // tag. Example: with "DATA" stored, setting "Data_Lines" matches it and only overwrites its scan
  // type, keeping the text "DATA".
  for (auto& entry : myDataTagToScanTypeMap) {
    const size_t length = std::min(entry.first.size(), tag.size());
    if (strncasecmp(entry.first.c_str(), tag.c_str(), length) != 0) continue;
    entry.second = scanType;
    return;
  }
  // A new tag is appended, so earlier entries win in findDataTag.
  myDataTagToScanTypeMap.emplace_back(tag, scanType);
}

const std::pair<std::string, std::string>* KvMapSimple::findDataTag(const char* text) const {
  const size_t textLength = strlen(text);
  // A line matches the first entry that agrees over the shorter length. Example: tag "DATA"
  // matches both "data 12" and "DA".
  for (const auto& entry : myDataTagToScanTypeMap)
    if (strncasecmp(entry.first.c_str(), text, std::min(entry.first.size(), textLength)) == 0)
      return &entry;
  return nullptr;
}

bool KvMapSimple::isDataTag(const char* line) {
  // An empty text would match every tag over its zero length.
  if (line == nullptr || line[0] == '\0') return false;
  const std::pair<std::string, std::string>* entry = findDataTag(line);
  if (entry == nullptr) return false;
  // The table's spelling is stored, so the later lines-keyword comparison sees the registered text
  // rather than the raw line.
  myLoadingDataTag = entry->first;
  return true;
}

KvMapScan* KvMapSimple::findScanWithDataKeyword(const char* tag, bool* isLineDataOut) {
  if (KvUtil::isStrEmpty(tag)) return nullptr;
  const std::pair<std::string, std::string>* entry = findDataTag(tag);
  KvMapScan* scan = entry != nullptr ? getScanFromMap(entry->second.c_str()) : nullptr;
  if (scan == nullptr) return nullptr;
  // Only a whole-tag, case-insensitive match with the scan's lines keyword means line data; any
  // other matching tag is read as points.
  const bool isLineData = isSameNoCase(tag, scan->getLinesKeyword());
  if (isLineData)
    myLoadingLinesStarted = true;
  else
    myLoadingDataStarted = true;
  if (isLineDataOut != nullptr) *isLineDataOut = isLineData;
  return scan;
}

// ---- Reading ----

bool KvMapSimple::readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen,
                           unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) {
  // The whole load runs under the map lock and starts from empty content and a fresh parser. The
  // parser must be rebuilt before the pre-parse functor is set on it.
  lock();
  emptyContent();
  reset();
  myLoadingDataTag.clear();
  myLoadingScan = nullptr;
  const std::string realFileName = createRealFileName(fileName);
  KvLog::log(KvLog::Normal, "Opening map file %s, given %s", escaped(realFileName).c_str(),
             KvLogText::escape(fileName).c_str());
  FILE* file = KvUtil::fopen(realFileName.c_str(), "rb", true);
  if (file == nullptr) {
    KvLog::log(KvLog::Terse, "Cannot open file '%s'", escaped(realFileName).c_str());
    kverror::print(errorBuffer, errorBufferLen, "Map invalid: cannot open file '%s'",
                   fileName != nullptr ? fileName : "");
    unlock();
    return false;
  }
  KvTime started;
  myChecksumCalculator->reset();
  // The checksum functor sees header lines through the parser and data lines through the line
  // reader in readData, so the digest covers the whole file.
  myLoadingParser->setPreParseFunctor(myChecksumCalculator->getFunctor());
  bool isSuccess = readHeader(file, fileName, realFileName, errorBuffer, errorBufferLen);
  bool isLineData = false;
  if (isSuccess) {
    // The tag that ended the header selects the first scan and whether its block holds lines.
    myLoadingScan = findScanWithDataKeyword(myLoadingDataTag.c_str(), &isLineData);
    isSuccess = myLoadingScan != nullptr;
    if (!isSuccess)
      KvLog::log(KvLog::Normal,
                 "KvMapSimple::readFile() cannot find scan for data tag %s (is line = %i)",
                 escaped(myLoadingDataTag).c_str(), static_cast<int>(isLineData));
  }
  if (isSuccess) isSuccess = readData(file, isLineData);
  // These steps run even after a failure, so the summary, file info and digest reflect whatever
  // part of the file was read.
  updateSummaryScan();
  KvLog::log(KvLog::Normal, "KvMapSimple::readFile() %s took %i msecs to read map of %i points",
             escaped(realFileName).c_str(), static_cast<int>(started.mSecSince()),
             getNumPoints(nullptr));
  fclose(file);
  updateMapFileInfo(realFileName.c_str());
  copyDigest(md5DigestBuffer, md5DigestBufferLen);
  myLoadingParser->setPreParseFunctor(nullptr);
  if (isSuccess) {
    // The file name is kept, and listeners told, only after a full successful read.
    myFileName = fileName != nullptr ? fileName : "";
    const KvLog::LogLevel level = getMapChangedLogLevel();
    KvLog::log(level, "KvMapSimple:: Calling mapChanged()");
    mapChanged();
    KvLog::log(level, "KvMapSimple:: Finished mapChanged()");
  }
  unlock();
  return isSuccess;
}

bool KvMapSimple::readHeader(FILE* file, const char* fileName, const std::string& realFileName,
                             char* errorBuffer, size_t errorBufferLen) {
  const char* givenName = fileName != nullptr ? fileName : "";
  char buffer[kLineBufferSize];
  // The parser's error text is written to a scratch buffer the size of the caller's, then quoted
  // inside the "not a valid map" message.
  std::vector<char> scratch(kverror::usable(errorBuffer, errorBufferLen) ? errorBufferLen : 0);
  const bool isParsed =
      myLoadingParser->parseFile(file, buffer, sizeof(buffer), false,
                                 scratch.empty() ? nullptr : scratch.data(), scratch.size());
  if (ferror(file) != 0) {
    KvLog::log(KvLog::Terse, "KvMapSimple::readFile() error reading '%s'",
               escaped(realFileName).c_str());
    kverror::print(errorBuffer, errorBufferLen, "Map invalid: cannot read file '%s'", givenName);
    return false;
  }
  if (!myLoadingGotMapCategory) {
    KvLog::log(KvLog::Terse, "Could not load map file '%s' it was not a recognized map format",
               escaped(realFileName).c_str());
    kverror::print(errorBuffer, errorBufferLen, "Map invalid, '%s' was not a map file", givenName);
    return false;
  }
  // The data tag's handler stops the parser on purpose; any other stop is a
  // refused line.
  if (!isParsed && myLoadingDataTag.empty()) {
    KvLog::log(KvLog::Terse, "Could not load map file '%s'", escaped(realFileName).c_str());
    kverror::print(errorBuffer, errorBufferLen, "Map invalid: '%s' not a valid map (%s)", givenName,
                   scratch.empty() ? "" : scratch.data());
    return false;
  }
  // A header that parses fully without reaching any data tag returns false here with no error
  // text.
  return !myLoadingDataTag.empty();
}

bool KvMapSimple::readData(FILE* file, bool isLineData) {
  KvMapLineReader reader(file, kLineBufferSize, myChecksumCalculator->getFunctor());
  const std::bitset<256> tagStarts = dataTagStarts();
  // Each line is either a data tag, which switches the loading scan and its kind, or a point or
  // line of the current block. Point-read failures are ignored, while line failures are logged;
  // neither stops the read.
  while (char* line = reader.next()) {
    // Most lines are data: only a line that starts like a tag can be one.
    if (tagStarts[static_cast<unsigned char>(line[0])] && isDataTag(line)) {
      myLoadingScan = findScanWithDataKeyword(myLoadingDataTag.c_str(), &isLineData);
      if (myLoadingScan == nullptr) {
        KvLog::log(KvLog::Normal,
                   "KvMapSimple::readFile() cannot find scan for data tag %s (is line = %i)",
                   escaped(myLoadingDataTag).c_str(), static_cast<int>(isLineData));
        return false;
      }
      KvLog::log(KvLog::Verbose,
                 "KvMapSimple::readFile() found scan type %s for data tag %s (is line = %i)",
                 escaped(myLoadingScan->getScanType()).c_str(), escaped(myLoadingDataTag).c_str(),
                 static_cast<int>(isLineData));
    } else if (isLineData) {
      // Room is made before each append so that a header count that was short or missing costs one
      // reservation.
      makeRoom(myLoadingScan->getLines(nullptr), &reader);
      if (!myLoadingScan->readLineSegment(line))
        KvLog::log(KvLog::Normal, "KvMapSimple::readFile() error reading line data '%s'",
                   KvLogText::escape(line).c_str());
    } else {
      makeRoom(myLoadingScan->getPoints(nullptr), &reader);
      myLoadingScan->readDataPoint(line);
    }
  }
  // A read error must not pass for the end of the file.
  if (ferror(file) != 0) {
    KvLog::log(KvLog::Terse, "KvMapSimple::readFile() error reading the data: %s", strerror(errno));
    return false;
  }
  KvLog::log(KvLog::Verbose, "KvMapSimple::readFile() end of file found");
  return true;
}

// An empty tag sets every bit, matching findDataTag, where a zero-length comparison accepts any
// line. Example: the single tag "Data" sets the bits for 'D' and 'd'.
std::bitset<256> KvMapSimple::dataTagStarts() const {
  // The same case folding as findDataTag's comparison.
  std::bitset<256> starts;
  for (const auto& entry : myDataTagToScanTypeMap)
    for (int c = 0; c < 256; ++c)
      if (entry.first.empty() || tolower(c) == tolower(static_cast<unsigned char>(entry.first[0])))
        starts.set(c);
  return starts;
}

void KvMapSimple::updateMapFileInfo(const char* fileName) {
  stat(fileName, &myReadFileStat);
  // The source and file names are kept from the current id; only the digest, file size and
  // modification time are refreshed.
  const KvMapId mapId(myMapId.getSourceName(), myMapId.getFileName(),
                      myChecksumCalculator->getDigest(), KvMD5Calculator::DIGEST_LENGTH,
                      static_cast<long>(myReadFileStat.st_size), myReadFileStat.st_mtime);
  myMapId = mapId;
  myMapId.log("KvMapSimple::updateMapFileInfo");
}

void KvMapSimple::copyDigest(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) {
  if (md5DigestBuffer == nullptr) return;
  // The whole buffer is zeroed first, so a longer buffer gets trailing zeros and a shorter one a
  // truncated digest. Example: a 20-byte buffer receives the 16-byte MD5 digest and 4 zero bytes.
  memset(md5DigestBuffer, 0, md5DigestBufferLen);
  memcpy(md5DigestBuffer, myChecksumCalculator->getDigest(),
         std::min(md5DigestBufferLen, KvMD5Calculator::DIGEST_LENGTH));
}

bool KvMapSimple::parseLine(char* line) {
  // A single line is fed to the current loading parser with no error buffer. Unlike readFile, it
  // takes no lock and computes no digest.
  return myLoadingParser->parseLine(line, nullptr, 0);
}

void KvMapSimple::parsingComplete() {
  lock();
  mapChanged();
  unlock();
}

// ---- Writing ----

bool KvMapSimple::writeFile(const char* fileName, bool isInternalCall,
                            unsigned char* md5DigestBuffer, size_t md5DigestBufferLen,
                            time_t fileTimestamp) {
  // Internal callers already hold the lock, so it is taken only for outside calls.
  if (!isInternalCall) lock();
  updateMapCategory(nullptr);
  // The pre-write and post-write callbacks run whether or not the write succeeds.
  runCallbacks(myPreWriteCBList);
  const std::string realFileName = createRealFileName(fileName);
  const bool isSuccess = writeToNewFile(fileName, realFileName);
  if (isSuccess) {
    // A timestamp of -1 leaves the modification time the write produced.
    if (fileTimestamp != -1) {
      KvLog::log(KvLog::Normal, "KvMapSimple::writeFile() setting time of %s",
                 escaped(realFileName).c_str());
      KvUtil::changeFileTimestamp(realFileName.c_str(), fileTimestamp);
    }
    myFileName = fileName;
    updateMapFileInfo(realFileName.c_str());
    copyDigest(md5DigestBuffer, md5DigestBufferLen);
  }
  runCallbacks(myPostWriteCBList);
  if (isSuccess)
    KvLog::log(KvLog::Normal, "Saved map file %s", KvLogText::escape(fileName).c_str());
  if (!isInternalCall) unlock();
  return isSuccess;
}

bool KvMapSimple::writeToNewFile(const char* fileName, const std::string& realFileName) {
  if (realFileName.empty()) {
    KvLog::log(KvLog::Terse, "KvMap: Cannot open file '%s' for writing",
               escaped(realFileName).c_str());
    return false;
  }
  std::string tempName;
  // The temporary file goes in the configured directory or beside the target. Placing it beside
  // the target keeps the final rename on one file system.
  FILE* file =
      createTempFile(myIsWriteToTempFile ? myTempDirectory : directoryOf(realFileName), &tempName);
  if (file == nullptr) {
    KvLog::log(KvLog::Terse, "KvMap: Cannot open file '%s' for writing", escaped(tempName).c_str());
    return false;
  }
  KvLog::log(KvLog::Normal, "Writing map %s to temp file %s\n", KvLogText::escape(fileName).c_str(),
             escaped(tempName).c_str());
  KvTime started;
  KvGlobalFunctor2<const char*, FILE*> fileFunctor(&KvUtil::writeToFile, nullptr, file);
  KvLog::log(KvLog::Normal, "KvMapSimple::writeFile() recalculating checksum");
  myChecksumCalculator->reset();
  // The same bytes are hashed and written to the file in one pass, so the new digest matches the
  // file on disk. The second functor is detached afterwards, before fileFunctor goes out of scope.
  myChecksumCalculator->setSecondFunctor(&fileFunctor);
  writeBlocksToFunctor(myChecksumCalculator->getFunctor());
  myChecksumCalculator->setSecondFunctor(nullptr);
  KvLog::log(KvLog::Normal, "KvMapSimple::writeFile() took %i msecs to write map of %i points",
             static_cast<int>(started.mSecSince()), getNumPoints(""));
  // On a failed flush or sync, the temporary file is removed and the target is left as it was.
  if (!finishFile(file)) {
    KvLog::log(KvLog::Terse, "KvMapSimple::writeFile() could not write %s (%s), %s is unchanged",
               escaped(tempName).c_str(), strerror(errno), escaped(realFileName).c_str());
    unlink(tempName.c_str());
    return false;
  }
  if (!moveIntoPlace(tempName, realFileName)) {
    KvLog::log(KvLog::Terse,
               "Error saving map file %s.  Temp file cannot be moved. (\"%s\" \"%s\")",
               KvLogText::escape(fileName).c_str(), escaped(tempName).c_str(),
               escaped(realFileName).c_str());
    return false;
  }
  return true;
}

// ---- Text ----

void KvMapSimple::writeSources(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  // A lone unnamed scan type writes no Sources: line. Example: {"laser", "sonar"} gives "Sources:
  // laser sonar".
  if (myScanTypeList.front().empty()) return;
  std::string line = "Sources:";
  for (const std::string& scanType : myScanTypeList) line += " " + scanType;
  KvUtil::functorPrintf(functor, "%s%s", line.c_str(), endOfLineChars);
}

void KvMapSimple::writeScanSummaries(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  // Summaries follow myScanTypeList order, the same order as the Sources: line, not the map's
  // order.
  for (const std::string& scanType : myScanTypeList) {
    KvMapScan* scan = getScanFromMap(scanType.c_str());
    if (scan != nullptr) scan->writeScanToFunctor(functor, endOfLineChars, scanType.c_str());
  }
}

void KvMapSimple::writeCommonHeader(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  // The order is supplement, info, objects; both writeToFunctor and writeObjectsToFunctor use it.
  myMapSupplement->writeSupplementToFunctor(functor, endOfLineChars);
  myMapInfo->writeInfoToFunctor(functor, endOfLineChars);
  myMapObjects->writeObjectListToFunctor(functor, endOfLineChars);
}

void KvMapSimple::writeToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  // Header lines come first and data blocks last, because reading treats the first data tag as the
  // end of the header.
  KvUtil::functorPrintf(functor, "%s%s", getMapCategory(), endOfLineChars);
  writeSources(functor, endOfLineChars);
  writeScanSummaries(functor, endOfLineChars);
  writeCommonHeader(functor, endOfLineChars);
  myInactiveInfo->writeInfoToFunctor(functor, endOfLineChars);
  myInactiveObjects->writeObjectListToFunctor(functor, endOfLineChars);
  // A retained line too long for the writer is cut, keeping its line end.
  const int room =
      static_cast<int>(kMaxWrittenLine - std::min(kMaxWrittenLine, strlen(endOfLineChars)));
  for (const KvArgumentBuilder* line : myRemainderList)
    KvUtil::functorPrintf(functor, "%.*s%s", room, kvmaptext::joinWords(*line).c_str(),
                          endOfLineChars);
  // Every scan's line block is written before any point block, each group in myScanTypeList order.
  for (const std::string& scanType : myScanTypeList) {
    KvMapScan* scan = getScanFromMap(scanType.c_str());
    if (scan != nullptr) scan->writeLinesAsTextToFunctor(functor, endOfLineChars, scanType.c_str());
  }
  for (const std::string& scanType : myScanTypeList) {
    KvMapScan* scan = getScanFromMap(scanType.c_str());
    if (scan != nullptr)
      scan->writePointsAsTextToFunctor(functor, endOfLineChars, scanType.c_str());
  }
}

void KvMapSimple::writeBlocksToFunctor(KvFunctor1<const char*>* functor) {
  // The file writer and calculateChecksum both serialise through here with "\n", so they produce
  // identical bytes and therefore identical digests.
  KvMapWriteBuffer buffer(functor);
  writeToFunctor(&buffer, "\n");
}

void KvMapSimple::writeObjectsToFunctor(KvFunctor1<const char*>* functor,
                                        const char* endOfLineChars, bool isOverrideAsSingleScan,
                                        const char* maxCategory) {
  // This writes only the header, never data blocks. A maxCategory that is neither the extended nor
  // the multi-source category forces the plain 2D form with one scan header. Example: plain 2D on
  // a two-type map writes only the summary scan's header, because getScan(nullptr) returns the
  // summary scan.
  bool isSingleScan = isOverrideAsSingleScan;
  const char* category = nullptr;
  if (maxCategory == nullptr) {
    category = isSingleScan ? MAP_CATEGORY_2D : getMapCategory();
  } else if (isSameNoCase(maxCategory, MAP_CATEGORY_2D_EXTENDED)) {
    category = MAP_CATEGORY_2D_EXTENDED;
  } else if (isSameNoCase(maxCategory, MAP_CATEGORY_2D_MULTI_SOURCES)) {
    category = MAP_CATEGORY_2D_MULTI_SOURCES;
  } else {
    category = MAP_CATEGORY_2D;
    isSingleScan = true;
  }
  KvUtil::functorPrintf(functor, "%s%s", category, endOfLineChars);
  if (isSingleScan) {
    KvMapScan* scan = getScan(nullptr);
    if (scan != nullptr) scan->writeScanToFunctor(functor, endOfLineChars, nullptr);
  } else {
    writeSources(functor, endOfLineChars);
    writeScanSummaries(functor, endOfLineChars);
  }
  writeCommonHeader(functor, endOfLineChars);
}

bool KvMapSimple::calculateChecksum(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) {
  // A buffer shorter than one digest is refused before any work, unlike copyDigest, which would
  // truncate.
  if (md5DigestBuffer == nullptr || md5DigestBufferLen < KvMD5Calculator::DIGEST_LENGTH)
    return false;
  lock();
  // Resetting here replaces the digest kept from the last read or write with one for the current
  // content.
  myChecksumCalculator->reset();
  writeBlocksToFunctor(myChecksumCalculator->getFunctor());
  copyDigest(md5DigestBuffer, md5DigestBufferLen);
  unlock();
  return true;
}
