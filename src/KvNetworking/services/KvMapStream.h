#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

class KvMapInterface;
class KvNetPacket;
class KvServerClient;

// The packets of one map request to one client, sent a few at a time so that
// a large map never holds up the server for longer than one full packet's
// work (TURN_BYTES) per turn. Text lines are taken when the request arrives;
// point and line runs are read from the map packet by packet, under the map's
// lock.
//
// Threads: made, driven and dropped by the server thread only.
class KvMapStream {
 public:
  enum Result { SENT, WAITING, DONE };
  // Fills the stream from the map, under its lock, when the stream's turn comes.
  using Plan = std::function<void(KvMapInterface*, KvMapStream*)>;
  // Bytes sent in one turn: one point packet of 1000 points, or that much in smaller packets.
  enum : size_t { TURN_BYTES = 8000 };

  // command: the request answered (the packets go out after its handler
  // returned); map: kept alive by the stream (may be NULL for a stream of
  // texts only); generation: the served map's change count when the request
  // arrived.
  KvMapStream(KvServerClient* client, unsigned int command, std::shared_ptr<KvMapInterface> map,
              unsigned long generation);
  KvServerClient* getClient() const { return myClient; }

  // Run before the first packet; the steps it adds go after any added before.
  void setPlan(Plan plan) { myPlan = std::move(plan); }
  // A text packet (one string).
  void addText(const char* line);
  // The scan that the next runs read.
  void setScan(const std::string& scanType) { myScan = scanType; }
  // Runs of at most 1000 points or lines of that scan, count taken from the map's writer.
  void addPoints(int count);
  void addLines(int count);
  // byte4 0 alone: ends a run of point or line packets.
  void addZeroCount();
  // A packet without data: ends the stream.
  void addEnd();

  // Sends the next packets, up to TURN_BYTES. WAITING: the map is busy, try
  // again later; DONE: nothing is left. When the served map changed since the request
  // (currentGeneration), the rest is dropped and only the end packet goes.
  Result sendNext(unsigned long currentGeneration);

 private:
  struct Step {
    enum Kind { TEXT, POINTS, LINES, ZERO_COUNT, END } kind;
    std::string text;  // NUL-terminated lines, or the scan type of a run
    size_t count;      // elements of a run
    size_t next;       // the next line's offset, or first element of a run not yet sent
  };
  enum Fill { FILLED, NOTHING, MAP_BUSY };
  Fill fillNext(KvNetPacket* packet, unsigned long currentGeneration);
  bool writeRun(Step* step, KvNetPacket* packet);

  bool runPlan(unsigned long currentGeneration);

  KvServerClient* myClient;
  unsigned int myCommand;
  Plan myPlan;
  std::shared_ptr<KvMapInterface> myMap;
  unsigned long myGeneration;
  std::deque<Step> mySteps;
  std::string myScan;
};
