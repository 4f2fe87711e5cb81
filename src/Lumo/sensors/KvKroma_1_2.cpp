/*
 * Reads colour-blob reports from a Kroma server over one device connection and hands single blobs
 * out by channel. Each robot sensor cycle, kromaHandler reads the report answering the previous
 * request and then sends the next request byte, so the data lags one request behind.
 * receiveBlobInfo reads the header into myData, decodes each channel's first record index and blob
 * count, then reads the records into the same buffer over the header. getBlob finds a record from
 * those indexes, checks it against myBlobBytes and can mirror its coordinates. myInvalidData must
 * be false before getBlob returns anything.
 */
#include "Lumo/KvKroma_1_2.h"

#include <algorithm>

#include "KvKromaReport.h"
#include "Lumo/KvKromaBlob.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

namespace {

// Read timeouts in milliseconds: one for the header and one for the records, and kBlobWaitMs also
// bounds each chunk that discardData drains.
const unsigned int kHeaderWaitMs = 20;
const unsigned int kBlobWaitMs = 10;

}  // namespace

// myInvalidData starts true, so getBlob refuses until a report with records has been read. Counts
// and indexes start at zero.
KvKroma_1_2::KvKroma_1_2()
    : mySensorTaskCB(this, &KvKroma_1_2::kromaHandler),
      myRobot(NULL),
      myBlobNum(),
      myBlobIndex(),
      myData(),
      myBlobBytes(0),
      myInvalidData(true),
      myRequested(false),
      myInverted(false),
      myHeight(0),
      myWidth(0) {}

KvKroma_1_2::~KvKroma_1_2() {
  // The robot keeps a pointer to mySensorTaskCB, so the task is removed before the object goes.
  if (myRobot != NULL) myRobot->remSensorInterpTask(&mySensorTaskCB);
}

bool KvKroma_1_2::openPort(KvRobot* robot, const char* host, int port) {
  const int result = myConn.open(host, port);
  if (result != 0) {
    KvLog::log(KvLog::Terse, "KvKroma_1_2::openPort:  Open failed: %s",
               myConn.getOpenMessage(result));
    return false;
  }
  // Cleared so that the handler's next cycle on this connection sends a request first rather than
  // reading an answer.
  myRequested = false;
  setRobot(robot);
  return true;
}

void KvKroma_1_2::setRobot(KvRobot* robot) {
  myRobot = robot;
  if (myRobot == NULL) return;
  // Removing before adding means that calling setRobot again re-registers the task once, at
  // priority 50.
  myRobot->remSensorInterpTask(&mySensorTaskCB);
  myRobot->addSensorInterpTask("kroma Handler", 50, &mySensorTaskCB, NULL);
}

bool KvKroma_1_2::isConnected() const {
  return myConn.getStatus() == KvDeviceConnection::OPEN;
}

bool KvKroma_1_2::closePort() {
  return myConn.close();
}

bool KvKroma_1_2::request(char byte, const char* noConnectionMessage) {
  if (!isConnected()) {
    KvLog::log(KvLog::Verbose, "%s", noConnectionMessage);
    return false;
  }
  // A write result of zero counts as failure.
  return myConn.write(&byte, 1) != 0;
}

bool KvKroma_1_2::requestPacket() {
  return request('0', "KvKroma_1_2::requestPacket: No connection to Kroma.\n");
}

bool KvKroma_1_2::requestQuit() {
  return request('1', "KvKroma_1_2::requestQuit: No connection to Kroma.\n");
}

int KvKroma_1_2::readData(int size, unsigned int msWait) {
  const int got = myConn.read(myData, static_cast<unsigned int>(size), msWait);
  // Negative (error) results count as zero bytes, so callers only test for 0.
  return std::max(got, 0);
}

// The records of an oversized report that do not fit would otherwise be
// read as the next report's header.
void KvKroma_1_2::discardData(int size) {
  // Drains in chunks of at most 512 bytes. It stops at the first read that brings nothing, so
  // bytes that come later stay in the stream.
  char scratch[512];
  while (size > 0 && isConnected()) {
    const int got = myConn.read(
        scratch, static_cast<unsigned int>(std::min<int>(size, sizeof(scratch))), kBlobWaitMs);
    if (got <= 0) return;
    size -= got;
  }
}

bool KvKroma_1_2::receiveBlobInfo() {
  // Invalidated first, so every early return leaves getBlob refusing.
  myInvalidData = true;
  myBlobBytes = 0;
  if (!isConnected()) {
    KvLog::log(KvLog::Verbose, "KvKroma_1_2::receiveBlobInfo: No connection to Kroma.\n");
    return false;
  }
  const int headerBytes = readData(kvkroma::kHeaderSize, kHeaderWaitMs);
  if (headerBytes == 0) {
    KvLog::log(KvLog::Verbose, "KvKroma_1_2::receiveBlobInfo: Couldn't get the blob stats.\n");
    return false;
  }
  bool garbled = false;
  const int total = kvkroma::decodeHeader(myData, headerBytes, myBlobIndex, myBlobNum, &garbled);
  if (headerBytes < kvkroma::kHeaderSize || garbled)
    KvLog::log(KvLog::Normal,
               "KvKroma_1_2::receiveBlobInfo: Report header %s; its channels count no blobs.",
               garbled ? "holds characters that are not digits" : "arrived short");
  // A report with no blobs succeeds without reading records. myInvalidData stays set, so getBlob
  // refuses while getNumBlobs reports the decoded zeros.
  if (total == 0) return true;
  const int maxRecords = static_cast<int>(sizeof(myData)) / kvkroma::kRecordSize;
  // Example: with room for N records and N+3 announced, N are read and 3×16 = 48 bytes are drained
  // afterwards.
  const int records = std::min(total, maxRecords);
  if (total > maxRecords)
    KvLog::log(KvLog::Normal,
               "KvKroma_1_2::receiveBlobInfo: Report announces %d blob records, %d fit; the rest "
               "are skipped.",
               total, maxRecords);
  myBlobBytes = readData(records * kvkroma::kRecordSize, kBlobWaitMs);
  if (myBlobBytes == 0) {
    KvLog::log(KvLog::Normal, "KvKroma_1_2::receiveBlobInfo: Couldn't read blob data.\n");
    return false;
  }
  // A short read keeps what arrived, and getBlob checks each record against myBlobBytes. The
  // surplus is drained only when every record that fits arrived.
  if (myBlobBytes < records * kvkroma::kRecordSize)
    KvLog::log(KvLog::Normal,
               "KvKroma_1_2::receiveBlobInfo: Got %d of %d bytes of blob data; the blobs that did "
               "not arrive are refused.",
               myBlobBytes, records * kvkroma::kRecordSize);
  else if (total > maxRecords)
    discardData((total - maxRecords) * kvkroma::kRecordSize);
  myInvalidData = false;
  return true;
}

int KvKroma_1_2::getNumBlobs(int channel) const {
  // Channels are 1-based; -1 marks one out of range.
  if (channel < 1 || channel > kvkroma::kChannels) return -1;
  return myBlobNum[channel - 1];
}

bool KvKroma_1_2::getBlob(int channel, int blobNumber, KvKromaBlob* blob) {
  if (myInvalidData) {
    KvLog::log(KvLog::Verbose, "KvKroma_1_2::getBlob: There is no valid blob data.\n");
    return false;
  }
  if (channel < 1 || channel > kvkroma::kChannels) {
    KvLog::log(KvLog::Normal, "KvKroma_1_2::getBlob: Channel %d out of range 1 to %d\n", channel,
               kvkroma::kChannels);
    return false;
  }
  const int count = myBlobNum[channel - 1];
  if (blobNumber < 1 || blobNumber > count) {
    KvLog::log(KvLog::Normal, "KvKroma_1_2::getBlob: Blob number %d out of range 1 to %d",
               blobNumber, count);
    return false;
  }
  // The channel's first record plus the blob's offset. Example: index 5, blob 2 gives record 6,
  // which needs bytes 96–111, so myBlobBytes must be at least 112. long keeps the product from
  // overflowing int.
  const long record = static_cast<long>(myBlobIndex[channel - 1]) + blobNumber - 1;
  if ((record + 1) * kvkroma::kRecordSize > myBlobBytes) {
    KvLog::log(KvLog::Normal,
               "KvKroma_1_2::getBlob: Blob record %ld of channel %d did not arrive (%d bytes of "
               "blob data).",
               record, channel, myBlobBytes);
    return false;
  }
  kvkroma::decodeRecord(myData + record * kvkroma::kRecordSize, blob);
  // Horizontal fields are passed with myWidth and vertical ones with myHeight.
  if (myInverted) {
    blob->setX(mirror(myWidth, blob->getX()));
    blob->setLeft(mirror(myWidth, blob->getLeft()));
    blob->setRight(mirror(myWidth, blob->getRight()));
    blob->setY(mirror(myHeight, blob->getY()));
    blob->setTop(mirror(myHeight, blob->getTop()));
    blob->setBottom(mirror(myHeight, blob->getBottom()));
  }
  return true;
}

void KvKroma_1_2::invert() {
  myInverted = true;
  // Both dimensions become 1; these are the values getBlob passes to mirror.
  myWidth = 1;
  myHeight = 1;
}

void KvKroma_1_2::kromaHandler() {
  // On the first call this only requests. Later, a failed read sends no new request and leaves
  // myRequested true, so the next cycle reads again.
  if (myRequested && !receiveBlobInfo()) return;
  myRequested = true;
  requestPacket();
}
