/*
 * Follows the largest color blob that the Kroma reports on one channel. Each fire looks for a blob
 * above 20 pixels; a sighting within myMaxTime ms (2000) means FOLLOWING, otherwise SEARCHING when
 * myAcquire is set, else STOPPED. Following steers toward the blob's horizontal offset and tilts
 * the camera toward its vertical offset; without a fresh blob it keeps turning toward the last
 * side seen. myKillMovement stops every drive request, which fire then turns into an explicit
 * stop, while camera tilting goes on.
 */
#include "Lumo/KvActionColorFollow.h"

#include <cmath>

#include "Lumo/KvKromaBlob.h"
#include "Lumo/KvKroma_1_2.h"
#include "Lumo/KvPTZ.h"

namespace {

const int kAreaThreshold = 20;   // pixels; smaller blobs are noise
const double kCenterBand = 0.1;  // of the image width
const double kTiltBand = 0.2;    // of the image height
const double kTurnGain = 10;     // degrees per image width off centre
const double kSearchTurn = 8;    // degrees per cycle

}  // namespace

KvActionColorFollow::KvActionColorFollow(const char* name, KvKroma_1_2* kroma, KvPTZ* camera,
                                         double speed, int width, int height)
    : KvAction(name, "Follows the largest blob of color."),
      myKroma(kroma),
      myCamera(camera),
      myBlobSeen(0),
      myState(STOPPED),
      myLocation(CENTER),
      myAcquire(true),
      myKillMovement(true),
      myChannel(1),
      myMaxTime(2000),
      myHeight(height),
      myWidth(width),
      mySpeed(speed) {
  // Never seen: a new action must not follow a sighting that never was.
  myLastSeen.addMSec(-(myMaxTime + 1));
}

bool KvActionColorFollow::setChannel(int channel) {
  // Only channels 1 to 32 are accepted; otherwise the channel stays unchanged.
  if (channel < 1 || channel > 32) return false;
  myChannel = channel;
  return true;
}

// The centre of the largest blob above the threshold, if any; a sighting of
// any blob of the channel renews the last-seen time.
bool KvActionColorFollow::findLargestBlob(int* x, int* y) {
  const int count = myKroma->getNumBlobs(myChannel);
  // With no blobs the last-seen time is not renewed.
  if (count == 0) return false;
  int largest = kAreaThreshold;
  bool found = false;
  KvKromaBlob blob;
  // Blobs are numbered from 1.
  for (int i = 1; i <= count; i++) {
    // A blob must be strictly larger than the threshold and than every earlier one.
    if (!myKroma->getBlob(myChannel, i, &blob) || blob.getArea() <= largest) continue;
    largest = blob.getArea();
    *x = blob.getX();
    *y = blob.getY();
    found = true;
  }
  myLastSeen.setToNow();
  return found;
}

void KvActionColorFollow::follow(int x, int y) {
  // Offsets run from -0.5 to 0.5 of the image: width 160 and x = 120 give 0.25.
  const double xRel = (x - myWidth / 2.0) / myWidth;
  const double yRel = (y - myHeight / 2.0) / myHeight;
  // Outside the tilt band the camera steps one unit toward the blob; a blob above centre (yRel <
  // 0) tilts +1.
  if (std::fabs(yRel) >= kTiltBand && myCamera != NULL) myCamera->tiltRel(yRel < 0 ? 1 : -1);
  if (myKillMovement) return;
  double turn = 0;
  if (std::fabs(xRel) < kCenterBand) {
    myLocation = CENTER;
  } else {
    myLocation = xRel < 0 ? LEFT : RIGHT;
    // The turn is -10 * xRel, so xRel 0.25 turns -2.5 degrees; the clamp to plus or minus 10
    // applies only when |xRel| exceeds 1.
    turn = std::fabs(kTurnGain * xRel) <= kTurnGain ? -kTurnGain * xRel
                                                    : (xRel < 0 ? kTurnGain : -kTurnGain);
  }
  myDesired.setDeltaHeading(turn, KvActionDesired::MAX_STRENGTH);
  myDesired.setVel(mySpeed, KvActionDesired::MAX_STRENGTH);
}

void KvActionColorFollow::followLastLocation() {
  if (myKillMovement) return;
  // The last side decides the turn: right gives -10, left gives +10; the robot drives forward only
  // when the blob was centred.
  const double turn = myLocation == RIGHT ? -kTurnGain : myLocation == LEFT ? kTurnGain : 0;
  myDesired.setDeltaHeading(turn, KvActionDesired::MAX_STRENGTH);
  myDesired.setVel(myLocation == CENTER ? mySpeed : 0, KvActionDesired::MAX_STRENGTH);
}

KvActionDesired* KvActionColorFollow::fire(KvActionDesired) {
  myDesired.reset();
  int x = 0, y = 0;
  bool haveBlob = false;
  if (myKroma != NULL) {
    haveBlob = findLargestBlob(&x, &y);
    // The constructor placed the last sighting just past myMaxTime, so no blob counts as seen
    // before a real sighting.
    myBlobSeen = myLastSeen.mSecSince() <= myMaxTime ? 1 : 0;
    myState = myBlobSeen ? FOLLOWING : myAcquire ? SEARCHING : STOPPED;
  } else {
    myBlobSeen = 0;
    myState = STOPPED;
  }
  if (myState == FOLLOWING && haveBlob) {
    follow(x, y);
  } else if (myState == FOLLOWING) {
    followLastLocation();
  } else if (myState == SEARCHING) {
    // The search re-centres the tilt and turns 8 degrees per cycle without moving forward.
    if (myCamera != NULL) myCamera->tilt(0);
    if (!myKillMovement) {
      myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
      myDesired.setDeltaHeading(kSearchTurn, KvActionDesired::MAX_STRENGTH);
    }
  }
  // Any path that set no velocity (STOPPED, or myKillMovement) ends with an explicit stop at full
  // strength, so fire always returns a request.
  if (myDesired.getVelStrength() == 0) {
    myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
    myDesired.setDeltaHeading(0, KvActionDesired::MAX_STRENGTH);
  }
  return &myDesired;
}
