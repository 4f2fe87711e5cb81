/*
 * Shares the key and joystick setup that drive inputs need. The ensure functions return the
 * handler already registered with Lumo, or else create one, register it and hand it back, so every
 * caller ends up with the same one. Key bindings pair key codes with functors and names, so bind
 * and unbind walk the same list.
 */
#include "KvDriveInputs.h"

#include "Lumo/KvJoyHandler.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/LumoCore.h"

std::vector<KvKeyBinding> kvArrowKeyBindings(KvFunctor* up, KvFunctor* down, KvFunctor* left,
                                             KvFunctor* right, KvFunctor* space) {
  // alreadyForm is true only for the arrows, and it changes the wording of the unbind log line.
  return {{KvKeyHandler::UP, up, "up", true},
          {KvKeyHandler::DOWN, down, "down", true},
          {KvKeyHandler::LEFT, left, "left", true},
          {KvKeyHandler::RIGHT, right, "right", true},
          {KvKeyHandler::SPACE, space, "space", false}};
}

void kvBindKeys(KvKeyHandler* handler, const std::vector<KvKeyBinding>& bindings) {
  for (const KvKeyBinding& binding : bindings) {
    // A refused key is logged, and the remaining keys are still bound.
    if (!handler->addKeyHandler(binding.key, binding.functor))
      KvLog::log(KvLog::Terse,
                 "The key handler already has a key for %s, keydrive will not work correctly.",
                 binding.name);
  }
}

void kvUnbindKeys(KvKeyHandler* handler, const std::vector<KvKeyBinding>& bindings,
                  const char* owner) {
  for (const KvKeyBinding& binding : bindings) {
    if (!handler->remKeyHandler(binding.functor))
      KvLog::log(KvLog::Terse, "%s: The key handler %s have a key for %s, something is wrong.",
                 owner, binding.alreadyForm ? "already didn't" : "didn't", binding.name);
  }
}

KvKeyHandler* kvEnsureKeyHandler(KvRobot* robot) {
  KvKeyHandler* handler = Lumo::getKeyHandler();
  // An existing handler is returned as it is, without being attached again.
  if (handler != NULL) return handler;
  handler = new KvKeyHandler(false, true, NULL, true);
  Lumo::setKeyHandler(handler);
  // A NULL robot only registers the new handler with Lumo.
  if (robot != NULL) robot->attachKeyHandler(handler, true, true);
  return handler;
}

KvJoyHandler* kvEnsureJoyHandler() {
  KvJoyHandler* handler = Lumo::getJoyHandler();
  if (handler != NULL) return handler;
  handler = new KvJoyHandler(true, false);
  // init runs before registration, so the handler others get from Lumo has already attempted to
  // open a device.
  handler->init();
  Lumo::setJoyHandler(handler);
  return handler;
}
