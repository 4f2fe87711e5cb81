/*
 * Registers commands that switch the robot's movement logging and packet tracking on and off, plus
 * commands that log the actions once, reset the trip odometer and show the movement limits in a
 * popup. Each row of SWITCHES becomes a Switch functor that calls one KvRobot setter with a fixed
 * value. Every functor is owned by myFunctors and registered by address, so each command works for
 * as long as this object lives. Every robot call is made under the robot's lock.
 */
#include "KvNetworking/KvServerSimpleComMovementLogging.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvSimpleInfoPopup.h"
#include "Lumo/KvRobot.h"

namespace {

// One command: its name, its help text, the KvRobot setter it calls and the value it passes to
// that setter.
struct SwitchText {
  const char* name;
  const char* description;
  void (KvRobot::*setter)(bool);
  bool value;
};

// Rows come in Enable/Disable pairs that share one setter and differ only in passing true or
// false.
const SwitchText SWITCHES[] = {
    {"LogMovementSentEnable", "Enables logging of the movement commands sent to the robot",
     &KvRobot::setLogMovementSent, true},
    {"LogMovementSentDisable", "Disables logging of the movement commands sent to the robot",
     &KvRobot::setLogMovementSent, false},
    {"LogMovementReceivedEnable", "Enables logging of the movement data received from the robot",
     &KvRobot::setLogMovementReceived, true},
    {"LogMovementReceivedDisable", "Disables logging of the movement data received from the robot",
     &KvRobot::setLogMovementReceived, false},
    {"LogVelocitiesReceivedEnable", "Enables logging of the velocity data received from the robot",
     &KvRobot::setLogVelocitiesReceived, true},
    {"LogVelocitiesReceivedDisable",
     "Disables logging of the velocity data received from the robot",
     &KvRobot::setLogVelocitiesReceived, false},
    {"PacketsReceivedTrackingEnable", "Enables tracking of packets received from the robot",
     &KvRobot::setPacketsReceivedTracking, true},
    {"PacketsReceivedTrackingDisable", "Disables tracking of packets received from the robot",
     &KvRobot::setPacketsReceivedTracking, false},
    {"PacketsSentTrackingEnable", "Enables tracking of packets sent to the robot",
     &KvRobot::setPacketsSentTracking, true},
    {"PacketsSentTrackingDisable", "Disables tracking of packets sent to the robot",
     &KvRobot::setPacketsSentTracking, false},
    {"LogActionsEnable", "Enables continual logging of the actions", &KvRobot::setLogActions, true},
    {"LogActionsDisable", "Disables continual logging of the actions", &KvRobot::setLogActions,
     false}};

}  // namespace

// The stored member-function pointer is called on the robot with the stored value. For example,
// the LogActionsDisable row calls setLogActions(false).
void KvServerSimpleComMovementLogging::Switch::invoke() {
  std::lock_guard<KvRobot> lock(*myRobot);
  (myRobot->*mySetter)(myValue);
}

KvServerSimpleComMovementLogging::KvServerSimpleComMovementLogging(
    KvServerHandlerCommands* handlerCommands, KvRobot* robot, KvServerHandlerPopup* popupHandler)
    : myRobot(robot), myHandlerCommands(handlerCommands), myPopupHandler(popupHandler) {
  for (const SwitchText& text : SWITCHES) {
    // The vector holds pointers, so the functor addresses given to addCommand stay valid when the
    // vector grows.
    myFunctors.emplace_back(new Switch(myRobot, text.setter, text.value));
    myHandlerCommands->addCommand(text.name, text.description, myFunctors.back().get());
  }
  using Own = KvFunctorC<KvServerSimpleComMovementLogging>;
  myFunctors.emplace_back(new Own(this, &KvServerSimpleComMovementLogging::logActions));
  myHandlerCommands->addCommand("LogActions", "Logs the state of the actions on the robot once",
                                myFunctors.back().get());
  // PopupMovementParams exists only with a popup handler, which is why popupMovementParams passes
  // myPopupHandler on unchecked.
  if (myPopupHandler != nullptr) {
    myFunctors.emplace_back(new Own(this, &KvServerSimpleComMovementLogging::popupMovementParams));
    myHandlerCommands->addCommand("PopupMovementParams",
                                  "Creates a popup with the movement parameters for this robot",
                                  myFunctors.back().get());
  }
  myFunctors.emplace_back(new Own(this, &KvServerSimpleComMovementLogging::resetOdometer));
  myHandlerCommands->addCommand("ResetOdometer", "Resets the robot odometer",
                                myFunctors.back().get());
}

KvServerSimpleComMovementLogging::~KvServerSimpleComMovementLogging() = default;

void KvServerSimpleComMovementLogging::logActions() {
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->logActions(false);
}

void KvServerSimpleComMovementLogging::resetOdometer() {
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->resetTripOdometer();
}

void KvServerSimpleComMovementLogging::popupMovementParams() {
  std::lock_guard<KvRobot> lock(*myRobot);
  char text[1024];
  // snprintf returns the length the full text would need, which is not always the number of
  // characters actually written.
  int used = snprintf(
      text, sizeof(text),
      "TransVelTop %.0f TransAccelTop %.0f TransDecelTop %.0f\nTransVelMax %.0f TransAccel %.0f "
      "TransDecel %.0f\n\nRotVelTop %.0f RotAccelTop %.0f RotDecelTop %.0f\nRotVelMax %.0f "
      "RotAccel %.0f RotDecel %.0f",
      myRobot->getAbsoluteMaxTransVel(), myRobot->getAbsoluteMaxTransAccel(),
      myRobot->getAbsoluteMaxTransDecel(), myRobot->getTransVelMax(), myRobot->getTransAccel(),
      myRobot->getTransDecel(), myRobot->getAbsoluteMaxRotVel(), myRobot->getAbsoluteMaxRotAccel(),
      myRobot->getAbsoluteMaxRotDecel(), myRobot->getRotVelMax(), myRobot->getRotAccel(),
      myRobot->getRotDecel());
  // The lateral block is appended only if the first write succeeded without being cut short. For
  // example, if used is 300, the second write starts at text+300 with 724 bytes of room. If used
  // were 1024 or more, text+used would point past the buffer.
  if (myRobot->hasLatVel() && used > 0 && used < static_cast<int>(sizeof(text)))
    snprintf(text + used, sizeof(text) - used,
             "\n\nLatVelTop %.0f LatAccelTop %.0f LatDecelTop %.0f\nLatVelMax %.0f LatAccel %.0f "
             "LatDecel %.0f",
             myRobot->getAbsoluteMaxLatVel(), myRobot->getAbsoluteMaxLatAccel(),
             myRobot->getAbsoluteMaxLatDecel(), myRobot->getLatVelMax(), myRobot->getLatAccel(),
             myRobot->getLatDecel());
  kvShowInfoPopup(myPopupHandler, "Robot Movement Parameters", text,
                  "Done viewing movement parameters");
}
