#include "KvMapStream.h"

#include <algorithm>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvPose.h"

namespace {
// Points or lines in one packet: 8000 or 16000 bytes of data.
const size_t MAX_PER_PACKET = 1000;

void writeElement(const KvPose& point, KvNetPacket* packet) {
  packet->byte4ToBuf(KvMath::roundInt(point.getX()));
  packet->byte4ToBuf(KvMath::roundInt(point.getY()));
}

void writeElement(const KvLineSegment& line, KvNetPacket* packet) {
  packet->byte4ToBuf(KvMath::roundInt(line.getX1()));
  packet->byte4ToBuf(KvMath::roundInt(line.getY1()));
  packet->byte4ToBuf(KvMath::roundInt(line.getX2()));
  packet->byte4ToBuf(KvMath::roundInt(line.getY2()));
}

// Writes the next packet of a run from elements; false when the run is over.
template <typename T>
bool writeNextOf(const std::vector<T>* elements, size_t count, size_t* next, KvNetPacket* packet) {
  const size_t total = elements == nullptr ? 0 : std::min(count, elements->size());
  if (*next >= total) return false;
  const size_t n = std::min(MAX_PER_PACKET, total - *next);
  packet->byte4ToBuf(static_cast<int32_t>(n));
  for (size_t i = *next; i < *next + n; ++i) writeElement((*elements)[i], packet);
  *next += n;
  return true;
}
}  // namespace

KvMapStream::KvMapStream(KvServerClient* client, unsigned int command,
                         std::shared_ptr<KvMapInterface> map, unsigned long generation)
    : myClient(client), myCommand(command), myMap(std::move(map)), myGeneration(generation) {}

void KvMapStream::addText(const char* line) {
  mySteps.push_back(Step{Step::TEXT, line != nullptr ? line : "", 0, 0});
}

void KvMapStream::addPoints(int count) {
  mySteps.push_back(Step{Step::POINTS, myScan, static_cast<size_t>(std::max(count, 0)), 0});
}

void KvMapStream::addLines(int count) {
  mySteps.push_back(Step{Step::LINES, myScan, static_cast<size_t>(std::max(count, 0)), 0});
}

void KvMapStream::addZeroCount() {
  mySteps.push_back(Step{Step::ZERO_COUNT, "", 0, 0});
}

void KvMapStream::addEnd() {
  mySteps.push_back(Step{Step::END, "", 0, 0});
}

KvMapStream::Result KvMapStream::sendNext(unsigned long currentGeneration) {
  KvNetPacket packet;
  packet.setCommand(static_cast<uint16_t>(myCommand));
  while (!mySteps.empty()) {
    Step& step = mySteps.front();
    if (step.kind == Step::TEXT) {
      packet.strToBuf(step.text.c_str());
    } else if (step.kind == Step::ZERO_COUNT) {
      packet.byte4ToBuf(0);
    } else if (step.kind == Step::POINTS || step.kind == Step::LINES) {
      if (myMap->tryLock() != 0) return WAITING;
      if (currentGeneration != myGeneration) {
        myMap->unlock();
        KvLog::log(KvLog::Normal,
                   "KvServerHandlerMap: map changed while it was being sent to %s; ending that "
                   "stream",
                   myClient->getIPString());
        mySteps.clear();
        addEnd();
        continue;
      }
      const bool wrote = writeRun(&step, &packet);
      myMap->unlock();
      if (!wrote) {
        mySteps.pop_front();
        continue;
      }
      myClient->sendPacketTcp(&packet);
      return SENT;
    }
    // TEXT, ZERO_COUNT and END are one packet each (END holds no data).
    myClient->sendPacketTcp(&packet);
    mySteps.pop_front();
    return mySteps.empty() ? DONE : SENT;
  }
  return DONE;
}

// Under the map's lock.
bool KvMapStream::writeRun(Step* step, KvNetPacket* packet) {
  const char* scanType = step->text.c_str();
  if (step->kind == Step::POINTS)
    return writeNextOf(myMap->getPoints(scanType), step->count, &step->next, packet);
  return writeNextOf(myMap->getLines(scanType), step->count, &step->next, packet);
}
