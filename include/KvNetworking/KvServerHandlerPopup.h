#pragma once

#include <map>

#include "KvNetworking/KvServerHandlerPopupInfo.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Shows popups on the clients: every client that requested "popupCreate"
// gets each new one; the first click on any client closes it everywhere, and
// the creator's callback learns the button (0..2, or the odd value sent), -1
// for a timeout or -2 for closePopup, exactly once.
//
// myDataMutex guards the popups, the last id and the last timeout check.
// createPopup may be called from any thread and broadcasts under the mutex;
// the handlers and the cycle callback run in the server thread and call the
// callbacks and broadcast closes after releasing it, so a callback may
// create a new popup.
class KvServerHandlerPopup {
 public:
  explicit KvServerHandlerPopup(KvServerBase* server);
  virtual ~KvServerHandlerPopup();
  KvServerHandlerPopup(const KvServerHandlerPopup&) = delete;
  KvServerHandlerPopup& operator=(const KvServerHandlerPopup&) = delete;

  // Copies popupInfo; the callback (not owned) may be NULL. Ids start at 1,
  // skip ids in use and wrap from the largest int to 1.
  int createPopup(KvServerHandlerPopupInfo* popupInfo, KvFunctor2<int, int>* callback = nullptr);
  void closePopup(int id, const char* closeMessage);
  void netPopupClicked(KvServerClient* client, KvNetPacket* packet);
  void netPopupList(KvServerClient* client, KvNetPacket* packet);
  void serverCycleCallback();

 private:
  class PopupData {
   public:
    PopupData(const KvServerHandlerPopupInfo& popupInfo, KvFunctor2<int, int>* callback, int id)
        : myPopupInfo(popupInfo), myCallback(callback), myID(id) {}
    KvServerHandlerPopupInfo myPopupInfo;
    KvFunctor2<int, int>* myCallback;
    KvTime myStarted;
    int myID;
  };
  void buildPopupCreatePacket(const PopupData& popup, KvNetPacket* packet);
  static void buildPopupClosePacket(int id, const char* text, KvNetPacket* packet);
  // Calls the callback with button, then deletes the record.
  static void finish(PopupData* popup, int button);

  KvServerBase* myServer;
  KvMutex myDataMutex;
  std::map<int, PopupData*> myPopups;
  int myLastID;
  KvTime myLastTimeoutCheck;
  KvFunctor2C<KvServerHandlerPopup, KvServerClient*, KvNetPacket*> myNetPopupClickedCB;
  KvFunctor2C<KvServerHandlerPopup, KvServerClient*, KvNetPacket*> myNetPopupListCB;
  KvFunctorC<KvServerHandlerPopup> myServerCycleCB;
};
