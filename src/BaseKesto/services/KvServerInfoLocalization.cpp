/*
 * Publishes localization state and a thinned sample cloud to network clients, and fires callback
 * lists when the localization state changes. userTask runs each robot cycle and maps the
 * localization task's state to a small code. It stores the code in myState and compares it with
 * the previous cycle's code to decide which lists to invoke. getLocState reads the stored code
 * from the network side, while getLocPoints queries the task directly.
 */
#include "KvServerInfoLocalization.h"

#include <algorithm>
#include <list>

#include "KvBaseLocalizationTask.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"

KvServerInfoLocalization::KvServerInfoLocalization(KvServerBase* server, KvRobot* robot,
                                                   KvBaseLocalizationTask* locTask)
    : myServer(server),
      myRobot(robot),
      myLocTask(locTask),
      myLostCBList("", KvLog::Verbose, false),
      myLocalizingCBList("", KvLog::Verbose, false),
      myLocalizedCBList("", KvLog::Verbose, false),
      myFailedCBList("", KvLog::Verbose, false),
      myState(CODE_GOOD),
      myPrevState(CODE_GOOD),
      myGetLocPointsCB(this, &KvServerInfoLocalization::getLocPoints),
      myGetLocStateCB(this, &KvServerInfoLocalization::getLocState),
      myUserTaskCB(this, &KvServerInfoLocalization::userTask) {
  // Without a server nothing is published, but the user task still tracks the state and fires the
  // callbacks.
  if (myServer != nullptr) {
    myServer->addData("getLocPoints", "gets localization points showing where robot might be",
                      &myGetLocPointsCB, "none",
                      "byte2: numPoints, repeats for numPoints byte4: x, byte4: y",
                      "NavigationInfo", "RETURN_SINGLE");
    myServer->addData(
        "getLocState", "gets localization state", &myGetLocStateCB, "none",
        "ubyte: 0 == initialized (good), 1 == idle (probably mapping), 2 == uninitialized "
        "(lost), 3 == initializing (someone tried to localize, can't move until its done); "
        "ubyte2: locScore * 1000 (0 == lost, 1000 = perfect match)",
        "NavigationInfo", "RETURN_SINGLE");
  }
  myRobot->lock();
  myRobot->addUserTask("KvServerInfoLocalization", 50, &myUserTaskCB, nullptr);
  myRobot->unlock();
}

// The robot cycle must not run the task of a destroyed object.
KvServerInfoLocalization::~KvServerInfoLocalization() {
  myRobot->lock();
  myRobot->remUserTask(&myUserTaskCB);
  myRobot->unlock();
}

int KvServerInfoLocalization::stateCode(KvBaseLocalizationTask* locTask) {
  const KvBaseLocalizationTask::LocalizationState state = locTask->getState();
  // Both an uninitialized and an idle task report as idle; only a finished localization is judged
  // by the lost flag.
  if (state == KvBaseLocalizationTask::NOT_INITIALIZED ||
      state == KvBaseLocalizationTask::LOCALIZATION_IDLE)
    return CODE_IDLE;
  if (state == KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING) return CODE_INITIALIZING;
  return locTask->getRobotIsLostFlag() ? CODE_LOST : CODE_GOOD;
}

void KvServerInfoLocalization::userTask() {
  const int code = stateCode(myLocTask);
  myState = code;
  // Callbacks fire only when the code changes, once per transition. Initializing to good fires
  // localized, initializing to lost fires failed, good to lost fires lost, and any entry into
  // initializing fires localizing.
  if (code != myPrevState) {
    if (myPrevState == CODE_INITIALIZING && code == CODE_GOOD) myLocalizedCBList.invoke();
    if (myPrevState == CODE_INITIALIZING && code == CODE_LOST) myFailedCBList.invoke();
    if (myPrevState != CODE_INITIALIZING && myPrevState != CODE_IDLE && code == CODE_LOST)
      myLostCBList.invoke();
    if (code == CODE_INITIALIZING) myLocalizingCBList.invoke();
  }
  myPrevState = code;
}

void KvServerInfoLocalization::getLocPoints(KvServerClient* client, KvNetPacket*) {
  const std::list<KvPose> samples = myLocTask->getCurrentSamplePoses();
  // Every tenth sample; a cloud too large for one packet is cut at MAX_POINTS.
  const int count = std::min(static_cast<int>(samples.size() / 10), static_cast<int>(MAX_POINTS));
  KvNetPacket reply;
  reply.byte2ToBuf(static_cast<int16_t>(count));
  int index = 0;
  int written = 0;
  for (const KvPose& sample : samples) {
    if (written == count) break;
    if (index++ % 10 != 0) continue;
    // Coordinates are truncated to whole numbers.
    reply.byte4ToBuf(static_cast<int32_t>(sample.getX()));
    reply.byte4ToBuf(static_cast<int32_t>(sample.getY()));
    ++written;
  }
  client->sendPacketUdp(&reply);
}

void KvServerInfoLocalization::getLocState(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  // A score of 0.8765 is sent as 877.
  reply.uByteToBuf(static_cast<uint8_t>(myState.load()));
  reply.uByte2ToBuf(
      static_cast<uint16_t>(KvMath::roundInt(myLocTask->getLocalizationScore() * 1000)));
  client->sendPacketUdp(&reply);
}
