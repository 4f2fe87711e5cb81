#pragma once

class KvActionGroup;
class KvActionJoydrive;

// The parts several ready-made groups share.

// "joydrive" at 70 (stopping only while its button is held) and "keydrive"
// at 69; the joystick action, for the group to keep.
KvActionJoydrive* kvAddDriveActions(KvActionGroup* group);
