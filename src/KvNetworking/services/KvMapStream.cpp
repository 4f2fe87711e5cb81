/*
 * Sends one client's map reply as a queue of steps: text blocks, runs of points or lines read from
 * the shared map, zero counts and an end packet. A Plan, if set, runs once under the map's lock on
 * the first turn and adds steps. Each sendNext then turns the front steps into packets until about
 * TURN_BYTES have gone out or the map is busy. Runs keep only a scan name and an offset, so each
 * packet re-reads the map under its lock. A change in the map's generation replaces what is left
 * with the end packet.
 */
#include "KvMapStream.h"

#include <algorithm>
#include <cstring>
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

// A point is 8 bytes: x and y, rounded to int.
void writeElement(const KvPose& point, KvNetPacket* packet) {
  packet->byte4ToBuf(KvMath::roundInt(point.getX()));
  packet->byte4ToBuf(KvMath::roundInt(point.getY()));
}

// A line is 16 bytes: both end points, rounded to int.
void writeElement(const KvLineSegment& line, KvNetPacket* packet) {
  packet->byte4ToBuf(KvMath::roundInt(line.getX1()));
  packet->byte4ToBuf(KvMath::roundInt(line.getY1()));
  packet->byte4ToBuf(KvMath::roundInt(line.getX2()));
  packet->byte4ToBuf(KvMath::roundInt(line.getY2()));
}

// Writes the next packet of a run from elements; false when the run is over.
template <typename T>
bool writeNextOf(const std::vector<T>* elements, size_t count, size_t* next, KvNetPacket* packet) {
  // With count 2500 and 2200 elements, total is 2200. The run sends packets of 1000, 1000 and 200,
  // and the next call returns false.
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

// Consecutive lines share one block of NUL-terminated texts: a text map of a
// million points keeps its lines in one allocation, not a million.
void KvMapStream::addText(const char* line) {
  if (mySteps.empty() || mySteps.back().kind != Step::TEXT)
    mySteps.push_back(Step{Step::TEXT, "", 0, 0});
  std::string& block = mySteps.back().text;
  block += line != nullptr ? line : "";
  block += '\0';
}

void KvMapStream::addPoints(int count) {
  // The run takes the scan set by setScan at this call. A negative count becomes an empty run that
  // sends no packet.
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
  if (myPlan && !runPlan(currentGeneration)) return WAITING;
  size_t budget = TURN_BYTES;
  bool sent = false;
  while (!mySteps.empty()) {
    KvNetPacket packet;
    packet.setCommand(static_cast<uint16_t>(myCommand));
    const Fill fill = fillNext(&packet, currentGeneration);
    // The blocked step stays queued for the next turn. The result is SENT if this turn already
    // sent something.
    if (fill == MAP_BUSY) return sent ? SENT : WAITING;
    if (fill == NOTHING) continue;
    myClient->sendPacketTcp(&packet);
    sent = true;
    // The turn stops once a packet is at least as long as the budget left. Otherwise its length is
    // taken off the budget, so small text packets keep filling the turn.
    if (packet.getLength() >= budget) break;
    budget -= packet.getLength();
  }
  return mySteps.empty() ? DONE : SENT;
}

// False while another thread holds the map.
bool KvMapStream::runPlan(unsigned long currentGeneration) {
  if (myMap->tryLock() != 0) return false;
  Plan plan;
  // Swapping the plan out makes it run only once. The generation is taken now, so changes made
  // before the plan ran do not end the stream.
  plan.swap(myPlan);
  myGeneration = currentGeneration;
  plan(myMap.get(), this);
  myMap->unlock();
  return true;
}

// Writes the next packet of the first step, dropping the steps it finishes.
KvMapStream::Fill KvMapStream::fillNext(KvNetPacket* packet, unsigned long currentGeneration) {
  Step& step = mySteps.front();
  switch (step.kind) {
    case Step::TEXT: {
      const char* line = step.text.c_str() + step.next;
      packet->strToBuf(line);
      step.next += strlen(line) + 1;
      if (step.next >= step.text.size()) mySteps.pop_front();
      return FILLED;
    }
    case Step::ZERO_COUNT:
      packet->byte4ToBuf(0);
      mySteps.pop_front();
      return FILLED;
    case Step::END:
      mySteps.pop_front();
      return FILLED;
    default:
      break;
  }
  if (myMap->tryLock() != 0) return MAP_BUSY;
  // The remaining steps are replaced by one end step. Returning NOTHING lets sendNext go on and
  // send that end packet in the same turn.
  if (currentGeneration != myGeneration) {
    myMap->unlock();
    KvLog::log(KvLog::Normal,
               "KvServerHandlerMap: map changed while it was being sent to %s; ending that stream",
               myClient->logIPString().c_str());
    mySteps.clear();
    addEnd();
    return NOTHING;
  }
  const bool wrote = writeRun(&step, packet);
  myMap->unlock();
  if (wrote) return FILLED;
  // A run with nothing left is dropped without a packet, and sendNext moves on to the next step.
  mySteps.pop_front();
  return NOTHING;
}

// Under the map's lock.
bool KvMapStream::writeRun(Step* step, KvNetPacket* packet) {
  const char* scanType = step->text.c_str();
  if (step->kind == Step::POINTS)
    return writeNextOf(myMap->getPoints(scanType), step->count, &step->next, packet);
  return writeNextOf(myMap->getLines(scanType), step->count, &step->next, packet);
}
