/*
 * Holds a registry of cameras by name; each camera has its own commands and parameters. The
 * collection owns every CameraInfo, CommandInfo and ParamInfo it creates and frees them on removal
 * or destruction. Each public method holds myMutex through a Locked guard, while the private find
 * helpers assume the caller already holds it. Removing a camera and adding or removing a command
 * call markModified. markModified notifies the modified callbacks at once, or after endUpdate when
 * startUpdate has paused notices.
 */
#include "Lumo/KvCameraCollection.h"

#include "Lumo/KvCameraParameterSource.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"

namespace {

// Holds the collection's mutex for a scope.
class Locked {
 public:
  // Locks on construction and unlocks on scope exit. Copying is deleted so the mutex is unlocked
  // exactly once.
  explicit Locked(KvMutex* mutex) : myMutex(mutex) { myMutex->lock(); }
  ~Locked() { myMutex->unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  KvMutex* myMutex;
};

}  // namespace

KvCameraCollection::KvCameraCollection()
    : myMutex(true), myIsUpdatesEnabled(true), myIsModified(false) {
  myMutex.setLogName("KvCameraCollection::myMutex");
}

// Frees each camera's records, but not the parameter sources they point to.
KvCameraCollection::~KvCameraCollection() {
  for (auto& entry : myCameraMap) deleteCamera(entry.second);
}

void KvCameraCollection::deleteCamera(CameraInfo* camera) {
  for (auto& entry : camera->commands) delete entry.second;
  for (auto& entry : camera->params) delete entry.second;
  delete camera;
}

// Takes no lock, as callers hold myMutex; a NULL name finds nothing.
KvCameraCollection::CameraInfo* KvCameraCollection::findCamera(const char* cameraName) {
  if (cameraName == NULL) return NULL;
  auto it = myCameraMap.find(cameraName);
  return it == myCameraMap.end() ? NULL : it->second;
}

KvCameraCollection::CommandInfo* KvCameraCollection::findCommand(const char* cameraName,
                                                                 const char* command) {
  CameraInfo* camera = findCamera(cameraName);
  if (camera == NULL || command == NULL) return NULL;
  auto it = camera->commands.find(command);
  return it == camera->commands.end() ? NULL : it->second;
}

KvCameraCollection::ParamInfo* KvCameraCollection::findParam(const char* cameraName,
                                                             const char* paramName) {
  CameraInfo* camera = findCamera(cameraName);
  if (camera == NULL || paramName == NULL) return NULL;
  auto it = camera->params.find(paramName);
  return it == camera->params.end() ? NULL : it->second;
}

bool KvCameraCollection::addCamera(const char* cameraName, const char* cameraType,
                                   const char* displayName, const char* displayType) {
  Locked lock(&myMutex);
  // NULL names and duplicate camera names are rejected. Adding a camera does not call
  // markModified.
  if (cameraName == NULL || cameraType == NULL || findCamera(cameraName) != NULL) return false;
  CameraInfo* camera = new CameraInfo;
  camera->cameraName = cameraName;
  camera->cameraType = cameraType;
  // Display name and type fall back to the camera's own name and type.
  camera->displayName = displayName != NULL ? displayName : cameraName;
  camera->displayType = displayType != NULL ? displayType : cameraType;
  myCameraMap[cameraName] = camera;
  return true;
}

bool KvCameraCollection::removeCamera(const char* cameraName) {
  Locked lock(&myMutex);
  CameraInfo* camera = findCamera(cameraName);
  if (camera == NULL) return false;
  // The map entry is erased before the camera is freed, so the map never holds a freed pointer.
  myCameraMap.erase(cameraName);
  deleteCamera(camera);
  markModified();
  return true;
}

bool KvCameraCollection::addCameraCommand(const char* cameraName, const char* command,
                                          const char* cameraCommandName, int requestInterval) {
  Locked lock(&myMutex);
  CameraInfo* camera = findCamera(cameraName);
  // A duplicate command name on the same camera is rejected and changes nothing.
  if (camera == NULL || command == NULL || cameraCommandName == NULL ||
      findCommand(cameraName, command) != NULL)
    return false;
  CommandInfo* info = new CommandInfo;
  info->command = command;
  info->cameraCommandName = cameraCommandName;
  info->requestInterval = requestInterval;
  camera->commands[command] = info;
  markModified();
  return true;
}

bool KvCameraCollection::removeCameraCommand(const char* cameraName, const char* command) {
  Locked lock(&myMutex);
  CommandInfo* info = findCommand(cameraName, command);
  if (info == NULL) return false;
  // findCamera cannot be NULL here, since findCommand just found a command on it.
  findCamera(cameraName)->commands.erase(command);
  delete info;
  markModified();
  return true;
}

// The source may be NULL. Parameters are keyed by param.getName(), and adding one does not call
// markModified.
bool KvCameraCollection::addParameter(const char* cameraName, KvCameraParameterSource* source,
                                      const KvConfigArg& param) {
  Locked lock(&myMutex);
  CameraInfo* camera = findCamera(cameraName);
  if (camera == NULL || findParam(cameraName, param.getName()) != NULL) return false;
  ParamInfo* info = new ParamInfo;
  info->source = source;
  info->param = param;
  camera->params[param.getName()] = info;
  return true;
}

bool KvCameraCollection::removeParameter(const char* cameraName, const char* paramName) {
  Locked lock(&myMutex);
  ParamInfo* info = findParam(cameraName, paramName);
  if (info == NULL) return false;
  findCamera(cameraName)->params.erase(paramName);
  delete info;
  return true;
}

void KvCameraCollection::getCameraNames(std::list<std::string>& cameraNames) {
  Locked lock(&myMutex);
  cameraNames.clear();
  for (const auto& entry : myCameraMap) cameraNames.push_back(entry.first);
}

const char* KvCameraCollection::getCameraType(const char* cameraName) {
  Locked lock(&myMutex);
  CameraInfo* camera = findCamera(cameraName);
  // The pointer refers to the stored string, so it stays valid only while the camera exists and
  // that string is left unchanged.
  return camera == NULL ? NULL : camera->cameraType.c_str();
}

const char* KvCameraCollection::getDisplayName(const char* cameraName) {
  Locked lock(&myMutex);
  CameraInfo* camera = findCamera(cameraName);
  return camera == NULL ? NULL : camera->displayName.c_str();
}

const char* KvCameraCollection::getDisplayType(const char* cameraName) {
  Locked lock(&myMutex);
  CameraInfo* camera = findCamera(cameraName);
  return camera == NULL ? NULL : camera->displayType.c_str();
}

void KvCameraCollection::getCameraCommands(const char* cameraName,
                                           std::list<std::string>& commands) {
  Locked lock(&myMutex);
  commands.clear();
  CameraInfo* camera = findCamera(cameraName);
  if (camera == NULL) return;
  for (const auto& entry : camera->commands) commands.push_back(entry.first);
}

const char* KvCameraCollection::getCommandName(const char* cameraName, const char* command) {
  Locked lock(&myMutex);
  CommandInfo* info = findCommand(cameraName, command);
  return info == NULL ? NULL : info->cameraCommandName.c_str();
}

int KvCameraCollection::getRequestInterval(const char* cameraName, const char* command) {
  Locked lock(&myMutex);
  CommandInfo* info = findCommand(cameraName, command);
  // −1 signals an unknown camera or command.
  return info == NULL ? -1 : info->requestInterval;
}

void KvCameraCollection::getParameterNames(const char* cameraName,
                                           std::list<std::string>& paramNames) {
  Locked lock(&myMutex);
  paramNames.clear();
  CameraInfo* camera = findCamera(cameraName);
  if (camera == NULL) return;
  for (const auto& entry : camera->params) paramNames.push_back(entry.first);
}

bool KvCameraCollection::getParameter(const char* cameraName, const char* paramName,
                                      KvConfigArg& param) {
  Locked lock(&myMutex);
  ParamInfo* info = findParam(cameraName, paramName);
  if (info == NULL) return false;
  param = info->param;
  return true;
}

bool KvCameraCollection::setParameter(const char* cameraName, const KvConfigArg& param) {
  Locked lock(&myMutex);
  ParamInfo* info = findParam(cameraName, param.getName());
  if (info == NULL) return false;
  info->param = param;
  // The stored copy is updated first, then the source, if any, is told, all under the lock.
  if (info->source != NULL) info->source->setParameter(param);
  return true;
}

bool KvCameraCollection::exists(const char* cameraName) {
  Locked lock(&myMutex);
  return findCamera(cameraName) != NULL;
}

bool KvCameraCollection::commandExists(const char* cameraName, const char* command) {
  Locked lock(&myMutex);
  return findCommand(cameraName, command) != NULL;
}

bool KvCameraCollection::parameterExists(const char* cameraName, const char* paramName) {
  Locked lock(&myMutex);
  return findParam(cameraName, paramName) != NULL;
}

// Only FIRST and LAST are accepted. The same functor may be added twice, and removeModifiedCB then
// drops every copy.
bool KvCameraCollection::addModifiedCB(KvFunctor* functor, KvListPos::Pos position) {
  Locked lock(&myMutex);
  if (functor == NULL) return false;
  if (position == KvListPos::FIRST) {
    myModifiedCBList.push_front(functor);
  } else if (position == KvListPos::LAST) {
    myModifiedCBList.push_back(functor);
  } else {
    KvLog::log(KvLog::Terse, "KvCameraCollection::addModifiedCB: Unrecognized position = %i.",
               static_cast<int>(position));
    return false;
  }
  return true;
}

bool KvCameraCollection::removeModifiedCB(KvFunctor* functor) {
  Locked lock(&myMutex);
  if (functor == NULL) return false;
  myModifiedCBList.remove(functor);
  return true;
}

// There is no nesting count: one endUpdate turns notices back on after any number of startUpdate
// calls.
void KvCameraCollection::startUpdate() {
  Locked lock(&myMutex);
  myIsUpdatesEnabled = false;
}

void KvCameraCollection::endUpdate() {
  Locked lock(&myMutex);
  myIsUpdatesEnabled = true;
  // Changes made during the pause produce a single notice here.
  announce();
}

// Callers already hold myMutex.
void KvCameraCollection::markModified() {
  myIsModified = true;
  announce();
}

// The callbacks run under the mutex, as the thread rules above say; a copy
// of the list, so one may remove itself.
void KvCameraCollection::announce() {
  // Clearing the flag before invoking means each batch of changes notifies only once.
  if (!myIsUpdatesEnabled || !myIsModified) return;
  myIsModified = false;
  const std::list<KvFunctor*> callbacks = myModifiedCBList;
  for (KvFunctor* functor : callbacks) functor->invoke();
}
