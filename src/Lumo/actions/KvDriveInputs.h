#pragma once

#include <vector>

class KvFunctor;
class KvJoyHandler;
class KvKeyHandler;
class KvRobot;

// What the keyboard and joystick drivers share: the process-wide handlers,
// made by the first driver that needs one, and the binding of keys.

struct KvKeyBinding {
  int key;
  KvFunctor* functor;
  const char* name;  // in log lines: "up", "space", ...
  // Whether a missing binding is logged "already didn't have" (the arrows)
  // or "didn't have" (the others).
  bool alreadyForm;
};

// The arrow keys and the space bar bound to the five functors.
std::vector<KvKeyBinding> kvArrowKeyBindings(KvFunctor* up, KvFunctor* down, KvFunctor* left,
                                             KvFunctor* right, KvFunctor* space);
// Binds each key on handler; each refusal is logged at Terse and the other
// keys are still bound.
void kvBindKeys(KvKeyHandler* handler, const std::vector<KvKeyBinding>& bindings);
// Removes each functor from handler; each that was not bound is logged at
// Terse with owner ("KvActionKeydrive") in front.
void kvUnbindKeys(KvKeyHandler* handler, const std::vector<KvKeyBinding>& bindings,
                  const char* owner);
// The process-wide key handler; without one a new one is made on standard
// input, registered with Lumo and attached to robot with escape ending the
// program. robot may be NULL, which only registers it.
KvKeyHandler* kvEnsureKeyHandler(KvRobot* robot);
// The process-wide joystick handler; without one a new one is made with the
// operating system's calibration on the event interface, initialised and
// registered with Lumo.
KvJoyHandler* kvEnsureJoyHandler();
