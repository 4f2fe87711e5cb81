// The state machine of the VC-C4 driver. States: 0 waits for init; 1, 11,
// 3, 12, 5, 4, 6 power, set the control mode, initialise, set the slews and
// the range; 10 is idle and carries out one wish at a time; 2 re-initialises;
// 7, 8, 9 power on, off and stay off; 13 to 26 wait for the reply to one
// command; 27 is a timed wait.
#include <cmath>

#include "Lumo/KvLog.h"
#include "Lumo/KvVCC4.h"

namespace {

// The timed-wait state: camTask stays here until myWaitTime ms have passed since myStateStartTime,
// then enters myNextState.
const int kWaitState = 27;
const int kIdleState = 10;
// Minimum time since myLastUpdateTime before dispatchWish asks the camera for its real position.
const int kAutoUpdateIntervalMs = 2000;

void logTerse(const char* message) {
  KvLog::log(KvLog::Terse, "KvVCC4::camTask: %s", message);
}

}  // namespace

void KvVCC4::switchState(int state, int waitMs) {
  // myPreviousState is only updated on a real change, so re-entering the same state to resend a
  // command keeps the state before it.
  if (state != myState) myPreviousState = myState;
  if (waitMs > 0) {
    // The wait counts from the start of the state that asked for it.
    myNextState = state;
    myWaitTime = waitMs;
    myState = kWaitState;
  } else {
    // The state clock restarts only on an immediate switch, so outcome() limits count from
    // entering the state, not from each resend made on BUSY.
    myStateStartTime.setToNow();
    myState = state;
  }
}

// A received reply is consumed once and mapped '0' to DONE, '1' to BUSY and anything else to
// FAILED. With no reply, the state times out after its limit, or earlier when a sent command has
// waited longer than myResponseTimeout.
KvVCC4::Outcome KvVCC4::outcome(int timeLimit) {
  if (myResponseReceived) {
    myResponseReceived = false;
    return myResponse == '0' ? DONE : myResponse == '1' ? BUSY : FAILED;
  }
  // A limit of 0 or less falls back to myPacketTimeout. Example: kLimits gives 4000 for state 11,
  // so power-on gives up after 4 s; after goUnidirectional, states passing 0 end after 300 ms.
  const long limit = timeLimit > 0 ? timeLimit : myPacketTimeout;
  const bool stateOver = myStateStartTime.mSecSince() > limit;
  // myCommDirection 2 is the mode set by goUnidirectional; there only the state clock can end the
  // wait.
  const bool noAnswer = myCommDirection != 2 && myWaitingForResponse &&
                        myLastCommandTime.mSecSince() > myResponseTimeout;
  return stateOver || noAnswer ? TIMED_OUT : WAITING;
}

void KvVCC4::restart(const char* message) {
  // Logs why and starts over from power-on (state 1); the init request flag is left as it is.
  logTerse(message);
  switchState(1);
}

// Turns off reply timeouts and automatic position polling and sets a 300 ms state limit; it does
// not change the state itself, so callers switch state after it.
void KvVCC4::goUnidirectional(const char* message) {
  logTerse(message);
  myCommDirection = 2;
  myPacketTimeout = 300;
  myAutoUpdate = false;
}

void KvVCC4::camTask() {
  // One step of the driver, meant to be called repeatedly: each handler returns at once while its
  // reply is still WAITING. Error replies are checked after every step.
  switch (myState) {
    case 0:
    case 1:
      startUp();
      break;
    case 11:
    case 3:
    case 12:
    case 5:
    case 4:
    case 6:
    case 2:
      runStartUpState();
      break;
    case 7:
    case 8:
    case 9:
      runPowerState();
      break;
    case kIdleState:
      idle();
      break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 21:
    case 23:
    case 25:
    case 26:
      runWishState();
      break;
    case 19:
    case 20:
      runRequestState();
      break;
    case kWaitState:
      if (myStateStartTime.mSecSince() > myWaitTime) {
        // Restoring the requesting state first makes switchState record it, not the wait state, as
        // myPreviousState.
        myState = myPreviousState;
        switchState(myNextState);
      }
      break;
    default:
      logTerse("Unknown case in usertask.");
      break;
  }
  notifyErrors();
}

// The error callbacks run once per episode of error replies.
void KvVCC4::notifyErrors() {
  // Replies '5', '9' and 255 count as errors; myResponse keeps the last reply, so an episode lasts
  // until a reply with another value arrives.
  const bool error = myResponse == '5' || myResponse == '9' || myResponse == 255;
  if (error && !myErrorReported) {
    myErrorReported = true;
    for (KvFunctor* functor : myErrorCBList) functor->invoke();
  } else if (!error) {
    myErrorReported = false;
  }
}

void KvVCC4::startUp() {
  // State 0 does nothing until myInitRequested is set; state 1 runs the power-on and setup
  // sequence from scratch.
  if (myState == 0) {
    // The transport is settled when the start is asked for.
    myUsingAuxPort = myConn == NULL;
    if (myInitRequested) switchState(1);
    return;
  }
  KvLog::log(KvLog::Verbose, "KvVCC4::camTask: Attempting to power on and initialize.");
  // The init request stays: once ready, the idle dispatch sends the second
  // initialisation (state 2) that serves it.
  myPowerRequested = true;
  // Clearing the flags and byte counts keeps a reply left from before the restart from being taken
  // as the answer to the new power command.
  myPowerOn = false;
  myResponseReceived = false;
  requestBytes(0);
  myBytesReceived = 0;
  myBytesLeft = 0;
  switchState(11);
  sendPower();
}

void KvVCC4::runStartUpState() {
  // Time limits in ms indexed by state: 2 gives 2000, 11 gives 4000, 12 gives 2500, and 0 means
  // myPacketTimeout. Every state dispatched here is at most 12, inside the table.
  static const int kLimits[] = {0, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 0, 4000, 2500};
  const Outcome result = outcome(kLimits[myState]);
  if (result == WAITING) return;
  const bool bidir = bidirectional();
  // Most steps resend on BUSY, restart on an error or on a timeout while bidirectional, and
  // otherwise send the next command: 11 power, 3 control mode, 12 init, 5 pan slew, 4 tilt slew, 6
  // range.
  switch (myState) {
    case 11:
      if (result == BUSY) {
        sendPower();
      } else if (result == FAILED && myResponse != '9') {
        restart("Camera responded with an error while executing a power command.");
      } else if (result == TIMED_OUT && bidir) {
        // The first unanswered power command drops to one-way mode and begins again;
        // switchState(1) is needed because goUnidirectional leaves the state alone.
        goUnidirectional("No response from the camera.  Using unidirectional communication.");
        switchState(1);
      } else {
        if (result == TIMED_OUT && myCommDirection == 0)
          goUnidirectional("No response from the camera.  Assuming unidirectional communications.");
        // Powered on after DONE or a one-way timeout; false only after the tolerated '9' error.
        myPowerOn = result != FAILED;
        switchState(3);
        setControlMode();
      }
      break;
    case 3:
      if (result == BUSY) {
        setControlMode();
      } else if (result == FAILED) {
        restart("Camera responded with an error while setting the control mode.");
      } else if (result == TIMED_OUT && bidir) {
        restart("Camera timed out without responding.");
      } else {
        switchState(12);
        sendInit();
      }
      break;
    case 12:
      // At init a '9' reply is retried like BUSY.
      if (result == BUSY || (result == FAILED && myResponse == '9')) {
        sendInit();
      } else if (result == FAILED) {
        restart("Camera responded with an error while executing an init command.");
      } else if (result == TIMED_OUT && bidir) {
        restart("Camera timed out while executing an init command.");
      } else {
        switchState(5);
        sendPanSlew();
      }
      break;
    case 5:
      if (result == BUSY) {
        sendPanSlew();
      } else if (result == FAILED) {
        restart("Camera responded with an error while setting the pan rates.");
      } else if (result == TIMED_OUT && bidir) {
        restart("Camera timed out without responding to an initialize pan slew command.");
      } else {
        // The slew values count as in force only once this step settles, not when they are sent.
        myPanSlew = myPanSlewSent;
        switchState(4);
        sendTiltSlew();
      }
      break;
    case 4:
      if (result == BUSY) {
        sendTiltSlew();
      } else if (result == FAILED) {
        restart("Camera responded with an error while setting the tilt rate.");
      } else if (result == TIMED_OUT && bidir) {
        restart("Camera timed out without responding.");
      } else {
        myTiltSlew = myTiltSlewSent;
        switchState(6);
        setDefaultRange();
      }
      break;
    case 6:
      if (result == BUSY) {
        setDefaultRange();
      } else if (result == FAILED) {
        // A failed range setting powers the camera off through state 8 instead of restarting.
        logTerse("Camera responded with an error while setting the default range.");
        myPowerRequested = false;
        sendPower();
        switchState(8);
      } else if (result == TIMED_OUT && bidir) {
        // Cleared before restarting because idle() and state 7 both test it.
        myCameraReady = false;
        restart(
            "Camera timed out without responding to a set range command.  Power cycle the camera.");
      } else {
        KvLog::log(KvLog::Verbose, "KvVCC4::camTask: Camera initialized and ready.");
        myCameraReady = true;
        myInitialized = true;
        switchState(kIdleState);
      }
      break;
    case 2:
      // State 2 is the re-initialisation that dispatchWish starts for myInitRequested.
      if (result == BUSY) {
        sendInit();
      } else if (result == FAILED && myResponse == '9') {
        // A '9' reply here reruns the control mode and the rest of the setup from state 3.
        setControlMode();
        switchState(3);
      } else if (result == FAILED) {
        myInitialized = false;
        myInitRequested = false;
        restart("Camera responded with an error while initializing the camera.");
      } else if (result == TIMED_OUT) {
        myInitRequested = false;
        // In one-way mode a timeout is taken as success and idle follows at once.
        myInitialized = !bidir;
        if (bidir)
          restart("Camera timed out without responding to an initialization request.");
        else
          switchState(kIdleState);
      } else {
        myInitialized = true;
        myInitRequested = false;
        KvLog::log(KvLog::Verbose, "KvVCC4::camTask: Camera initialized.");
        // Idle is entered only after myReinitWait ms, counted from the start of state 2.
        switchState(kIdleState, myReinitWait);
      }
      break;
  }
}

void KvVCC4::runPowerState() {
  // State 9 only watches myPowerRequested; once it is set the power command goes out and state 7
  // waits for its reply.
  if (myState == 9) {
    if (myPowerRequested) {
      sendPower();
      switchState(7);
    }
    return;
  }
  // Power on is allowed 4500 ms, power off 2000 ms.
  const Outcome result = outcome(myState == 7 ? 4500 : 2000);
  if (result == WAITING) return;
  const bool bidir = bidirectional();
  if (result == BUSY) {
    sendPower();
  } else if (result == FAILED) {
    logTerse("Error while executing power command.");
    // A failed power-on falls back to holding off in state 9; a failed power-off goes to idle.
    switchState(myState == 7 ? 9 : kIdleState);
  } else if (result == TIMED_OUT && bidir) {
    restart(myState == 7 ? "Camera timed out without responding to a power on command."
                         : "Camera timed out without responding.");
  } else if (myState == 8) {
    myPowerOn = false;
    myPowerRequested = false;
    if (result == DONE) KvLog::log(KvLog::Verbose, "KvVCC4::camTask: Camera powered off.");
    switchState(9);
  } else if (result == DONE && !myCameraReady) {
    myPowerOn = true;
    setControlMode();
    switchState(3);
  } else {
    myPowerOn = true;
    // After a confirmed power-on, idle waits 4500 ms from the start of state 7; a one-way timeout
    // goes straight on.
    switchState(kIdleState, result == DONE ? 4500 : 0);
  }
}

// States 13 to 26: the reply to one wish. An error drops the wish back to
// the value in force; busy repeats the command.
void KvVCC4::runWishState() {
  const Outcome result = outcome(0);
  if (result == WAITING) return;
  const bool bidir = bidirectional();
  // A wish counts as done on DONE, or on any timeout in one-way mode, where no reply ends the
  // state.
  const bool settled = result == DONE || (result == TIMED_OUT && !bidir);
  switch (myState) {
    case 13:
      if (result == BUSY) {
        // A busy camera is halted first; the zoom then goes out again, from dispatchWish once the
        // halt is answered, or from state 16 on a one-way timeout.
        sendHaltZoom();
        switchState(16);
      } else if (settled) {
        myZoom = myZoomDesired;
        switchState(kIdleState);
      } else {
        logTerse(result == FAILED ? "Camera responded with an error while executing a zoom command."
                                  : "Camera timed out without responding.");
        // Dropping the wish back to the zoom in force keeps dispatchWish from sending it again.
        myZoomDesired = myZoom;
        back();
      }
      break;
    case 14:
      if (result == BUSY) {
        sendHaltPanTilt();
        switchState(15);
      } else if (settled) {
        myPan = myPanSent;
        myTilt = myTiltSent;
        switchState(kIdleState);
      } else {
        myPanDesired = myPan;
        myTiltDesired = myTilt;
        if (result == FAILED) {
          logTerse("Camera responded with an error while executing a panTilt command.");
          back();
        } else {
          logTerse("Camera timed out without responding.");
          // A timeout here is only possible while bidirectional; without power it waits in the
          // power-off hold state 9.
          switchState(myPowerOn ? kIdleState : 9);
        }
      }
      break;
    case 15:
    case 16:
      if (result == DONE) {
        switchState(kIdleState);
        // Running camTask at once lets dispatchWish send the pending move within the same call.
        camTask();
      } else if (result == TIMED_OUT && !bidir && myHaltSent) {
        // The move itself goes out after its halt.
        myState == 15 ? sendPanTilt() : sendZoom();
      } else {
        if (result == FAILED)
          logTerse(myState == 15 ? "Camera responded with an error while stopping panTilt motion."
                                 : "Camera responded with an error while the zoom.");
        else if (result == TIMED_OUT && bidir)
          logTerse("Camera timed out without responding.");
        back();
      }
      break;
    case 17:
    case 18: {
      // State 17 handles the pan slew, 18 the tilt slew; the conditional references pick the
      // matching fields.
      const bool panSlew = myState == 17;
      if (result == BUSY) {
        panSlew ? sendPanSlew() : sendTiltSlew();
      } else if (settled) {
        (panSlew ? myPanSlew : myTiltSlew) = panSlew ? myPanSlewSent : myTiltSlewSent;
        switchState(kIdleState);
      } else {
        if (result == FAILED)
          logTerse(panSlew ? "Camera responded with an error while setting pan slew."
                           : "Camera responded with an error while setting tilt slew.");
        else
          logTerse("Camera timed out without responding.");
        (panSlew ? myPanSlewDesired : myTiltSlewDesired) = panSlew ? myPanSlew : myTiltSlew;
        back();
      }
      break;
    }
    case 21:
      if (result == BUSY) {
        sendLEDControlMode();
      } else if (result == TIMED_OUT && bidir) {
        restart("Camera timed out without responding.");
      } else {
        // The LED wish is cleared on every outcome that reaches here, so a failed mode is not
        // retried.
        myDesiredLEDControlMode = -1;
        if (result == FAILED)
          logTerse("Camera responded with an error while setting the LED control mode.");
        // A timeout, only one-way at this point, calls back(); an answer goes to idle.
        result == TIMED_OUT ? back() : switchState(kIdleState);
      }
      break;
    case 23:
      if (result == BUSY) {
        sendIRFilterControl();
      } else if (result == DONE) {
        myIRFilterOn = myDesiredIRFilterOn;
        switchState(kIdleState);
      } else {
        myDesiredIRFilterOn = myIRFilterOn;
        if (result == FAILED) {
          logTerse("Camera responded with an error while setting the infrared cutoff control.");
          switchState(kIdleState);
        } else if (bidir) {
          restart("Camera timed out without responding.");
        } else {
          back();
        }
      }
      break;
    case 25:
    case 26: {
      const bool digital = myState == 25;
      // inForce and wish refer to the digital zoom or the focus pair by state, so one body serves
      // both.
      int& inForce = digital ? myDigitalZoom : myFocusMode;
      int& wish = digital ? myDigitalZoomDesired : myFocusModeDesired;
      // There is no BUSY branch: a busy reply takes the error path below.
      if (settled) {
        inForce = wish;
        switchState(kIdleState);
      } else {
        if (result == TIMED_OUT)
          KvLog::log(KvLog::Terse, digital
                                       ? "KvVCC4::camTask: Camera timed out without responding."
                                       : "KvVCC4::sendFocus: Camera timed out without responding.");
        else if (digital)
          logTerse("Camera responded with an error while executing a digital zoom command.");
        else
          KvLog::log(KvLog::Terse,
                     "KvVCC4::sendFocus: Camera responded with an error while setting the focus.");
        // On a timeout the focus wish is kept, so it still differs from the mode in force and
        // dispatchWish sends it again; the digital zoom wish is always reverted.
        if (digital || result != TIMED_OUT) wish = inForce;
        back();
      }
      break;
    }
  }
}

// States 19 and 20: a position request.
void KvVCC4::runRequestState() {
  const bool panTiltRequest = myState == 19;
  const Outcome result = outcome(0);
  if (result == WAITING) return;
  // Busy resends the same request.
  if (result == BUSY) {
    panTiltRequest ? sendRealPanTiltRequest() : sendRealZoomRequest();
  } else if (result == DONE) {
    if (panTiltRequest) {
      // DONE copies myPanResponse and myTiltResponse, or myZoomResponse, into the values in force.
      myPan = myPanResponse;
      myTilt = myTiltResponse;
    } else {
      myZoom = myZoomResponse;
    }
    switchState(kIdleState);
  } else if (result == TIMED_OUT && !bidirectional()) {
    // A one-way timeout ends the request without changing any value.
    switchState(kIdleState);
  } else {
    if (result == FAILED)
      KvLog::log(KvLog::Terse, panTiltRequest
                                   ? "KvVCC4::sendRealPanTiltRequest: Camera responded with an "
                                     "error while requesting pan/tilt information."
                                   : "KvVCC4::sendRealZoomRequest: Camera responded with an error "
                                     "while requesting zoom position.");
    else
      KvLog::log(KvLog::Terse, panTiltRequest
                                   ? "KvVCC4::sendRealPanTiltRequest: Camera timed out without "
                                     "responding."
                                   : "KvVCC4::sendRealZoomRequest: Camera timed out without "
                                     "responding.");
    back();
  }
}

void KvVCC4::idle() {
  // No wish runs before setup has finished; the driver restarts instead.
  if (!myCameraReady || !myInitialized) {
    restart("Camera not initialized.");
    return;
  }
  // A cleared power request turns the camera off through state 8.
  if (!myPowerRequested) {
    sendPower();
    switchState(8);
    return;
  }
  dispatchWish();
}

// Carries out the first wish that differs from what is in force.
bool KvVCC4::dispatchWish() {
  // Wishes are tried in a fixed order, one per call: re-init, pan/tilt, zoom, digital zoom, focus,
  // pan slew, tilt slew, LED, IR filter, then position polling. Returns false only when none
  // applies.
  if (myInitRequested) {
    sendInit();
    switchState(2);
  } else if (std::fabs(myPan - myPanDesired) > 0.1 || std::fabs(myTilt - myTiltDesired) > 0.1) {
    sendPanTilt();
  } else if (myZoom != myZoomDesired) {
    sendZoom();
  } else if (myDigitalZoom != myDigitalZoomDesired) {
    if (myCameraType == 1) {
      sendDigitalZoom();
      switchState(25);
    } else {
      logTerse("Camera type does not support digital zoom.");
      // Other camera types set both values to 0 so the wish does not come back.
      myDigitalZoom = myDigitalZoomDesired = 0;
    }
  } else if (myFocusMode != myFocusModeDesired) {
    sendFocus();
    switchState(26);
  } else if (myPanSlewDesired != myPanSlew) {
    sendPanSlew();
    switchState(17);
  } else if (myTiltSlewDesired != myTiltSlew) {
    sendTiltSlew();
    switchState(18);
  } else if (myDesiredLEDControlMode != -1) {
    sendLEDControlMode();
    switchState(21);
  } else if (myCameraType == 1 && myDesiredIRFilterOn != myIRFilterOn) {
    sendIRFilterControl();
    switchState(23);
  } else if (myAutoUpdate && bidirectional() &&
             myLastUpdateTime.mSecSince() > kAutoUpdateIntervalMs) {
    // The count runs 1, 2, 3, 1, ...: 1 polls pan/tilt, 2 polls zoom, and 3 (or the first 0) only
    // resets it, so every third due pass sends nothing but still returns true.
    if (myAutoUpdateCycle == 1) {
      sendRealPanTiltRequest();
      switchState(19);
    } else if (myAutoUpdateCycle == 2) {
      sendRealZoomRequest();
      switchState(20);
    } else {
      myAutoUpdateCycle = 0;
    }
    myAutoUpdateCycle++;
  } else {
    return false;
  }
  return true;
}
