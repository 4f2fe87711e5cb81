#pragma once

#include <list>
#include <map>
#include <string>

#include "Lumo/KvConfigArg.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvMutex.h"

class KvCameraParameterSource;
class KvFunctor;

// The catalogue of the cameras the server offers to clients: per camera its
// name and type, how clients display it, the network commands that serve it
// and its adjustable parameters. Removing a camera or adding or removing a
// command announces a change to the modified callbacks; changes between
// startUpdate and endUpdate are announced once, at endUpdate.
//
// Any thread may call any operation; one recursive mutex serialises them.
// The modified callbacks run in the thread that made the change with the
// mutex held, so they may read the collection again, but may not wait for
// another thread that uses the collection. Texts returned stay
// valid until their camera is removed.
class KvCameraCollection {
 public:
  KvCameraCollection();
  virtual ~KvCameraCollection();
  KvCameraCollection(const KvCameraCollection&) = delete;
  KvCameraCollection& operator=(const KvCameraCollection&) = delete;

  // NULL display name and type default to the camera's name and type.
  virtual bool addCamera(const char* cameraName, const char* cameraType, const char* displayName,
                         const char* displayType);
  virtual bool removeCamera(const char* cameraName);
  // requestInterval: suggested ms between requests, -1 for none.
  virtual bool addCameraCommand(const char* cameraName, const char* command,
                                const char* cameraCommandName, int requestInterval = -1);
  virtual bool removeCameraCommand(const char* cameraName, const char* command);
  virtual bool addParameter(const char* cameraName, KvCameraParameterSource* source,
                            const KvConfigArg& param);
  virtual bool removeParameter(const char* cameraName, const char* paramName);
  virtual void getCameraNames(std::list<std::string>& cameraNames);
  virtual const char* getCameraType(const char* cameraName);
  virtual const char* getDisplayName(const char* cameraName);
  virtual const char* getDisplayType(const char* cameraName);
  virtual void getCameraCommands(const char* cameraName, std::list<std::string>& commands);
  virtual const char* getCommandName(const char* cameraName, const char* command);
  virtual int getRequestInterval(const char* cameraName, const char* command);
  virtual void getParameterNames(const char* cameraName, std::list<std::string>& paramNames);
  virtual bool getParameter(const char* cameraName, const char* paramName, KvConfigArg& param);
  virtual bool setParameter(const char* cameraName, const KvConfigArg& param);
  virtual bool exists(const char* cameraName);
  virtual bool commandExists(const char* cameraName, const char* command);
  virtual bool parameterExists(const char* cameraName, const char* paramName);
  virtual bool addModifiedCB(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  virtual bool removeModifiedCB(KvFunctor* functor);
  virtual void startUpdate();
  virtual void endUpdate();

 private:
  struct CommandInfo {
    std::string command;
    std::string cameraCommandName;
    int requestInterval = -1;
  };
  struct ParamInfo {
    KvCameraParameterSource* source = NULL;
    KvConfigArg param;
  };
  struct CameraInfo {
    std::string cameraName;
    std::string cameraType;
    std::string displayName;
    std::string displayType;
    std::map<std::string, CommandInfo*> commands;
    std::map<std::string, ParamInfo*> params;
  };

  // NULL for an unknown or NULL name; call with the mutex held.
  CameraInfo* findCamera(const char* cameraName);
  CommandInfo* findCommand(const char* cameraName, const char* command);
  ParamInfo* findParam(const char* cameraName, const char* paramName);
  static void deleteCamera(CameraInfo* camera);
  void markModified();
  void announce();

  KvMutex myMutex;
  std::map<std::string, CameraInfo*> myCameraMap;
  bool myIsUpdatesEnabled;
  bool myIsModified;
  std::list<KvFunctor*> myModifiedCBList;
};
