/*
 * Keeps a table of open popups keyed by id, tells GUI clients over TCP to show and close them, and
 * reports each popup's outcome to its callback. createPopup stores a new PopupData and broadcasts
 * popupCreate. A popup leaves the table in one of three ways: closePopup with button -2, a
 * client's popupClicked with the clicked button, or the once-a-second timeout check in the server
 * cycle with button -1. Each path removes the entry under myDataMutex and then calls finish
 * outside the lock. popupList replays the popupCreate packets to a single client that asks for
 * them.
 */
#include "KvNetworking/KvServerHandlerPopup.h"

#include <climits>
#include <mutex>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvLog.h"

KvServerHandlerPopup::KvServerHandlerPopup(KvServerBase* server)
    : myServer(server),
      myLastID(0),
      myNetPopupClickedCB(this, &KvServerHandlerPopup::netPopupClicked),
      myNetPopupListCB(this, &KvServerHandlerPopup::netPopupList),
      myServerCycleCB(this, &KvServerHandlerPopup::serverCycleCallback) {
  myDataMutex.setLogName("KvServerHandlerPopup::myDataMutex");
  // The text argument here is the wire layout that buildPopupCreatePacket writes, so a change to
  // either one must be made to both. A nullptr handler is given because only the server sends
  // popupCreate and popupClose.
  myServer->addData(
      "popupCreate", "Tells the gui to create a new popup", nullptr,
      "none (you can't send this command to the server)",
      "byte4: id of this particular popup; string: ignoreIdentifier; string: title; string: "
      "message; byte: popupType (0 = NoIcon, 1 = Information, 2 = Warning, 3 = Critical, 4 = "
      "Question); string: button0Label; string: button1Label; string: button2Label; byte: "
      "defaultButton; byte: escapeButton",
      "PopupGui", "RETURN_SINGLE");
  myServer->addData("popupClose", "Closes a popup that was created", nullptr,
                    "none (you can't send this command to the server)",
                    "byte4: id of the popup to close; string: string to display", "PopupGui",
                    "RETURN_SINGLE");
  myServer->addData("popupClicked", "Returns the clicked data of a popup ", &myNetPopupClickedCB,
                    "byte4: id of the popup that was clicked; byte: buttonClicked", "no response",
                    "PopupGui", "RETURN_NONE");
  myServer->addData("popupList", "Resends all the popupCreates to this client that asked for this",
                    &myNetPopupListCB, "none",
                    "technically none, but it resends all the popupCreate events that are active",
                    "PopupGui", "RETURN_NONE");
  // The cycle callback drives the timeout check, which is why the destructor must remove it again.
  myServer->addCycleCallback(&myServerCycleCB);
}

KvServerHandlerPopup::~KvServerHandlerPopup() {
  // The server outlives this handler; its cycle must not call into a dead one.
  myServer->remCycleCallback(&myServerCycleCB);
  // Popups still open at destruction are deleted without their callbacks being invoked.
  for (auto& item : myPopups) delete item.second;
}

void KvServerHandlerPopup::buildPopupCreatePacket(const PopupData& popup, KvNetPacket* packet) {
  const KvServerHandlerPopupInfo& info = popup.myPopupInfo;
  // The packet is emptied first so that one packet can be reused, as netPopupList does in its
  // loop.
  packet->empty();
  packet->byte4ToBuf(popup.myID);
  packet->strToBuf(info.myIgnoreIdentifier.c_str());
  packet->strToBuf(info.myTitle.c_str());
  packet->strToBuf(info.myMessage.c_str());
  packet->byteToBuf(static_cast<int8_t>(info.myPopupType));
  packet->strToBuf(info.myButton0Label.c_str());
  packet->strToBuf(info.myButton1Label.c_str());
  packet->strToBuf(info.myButton2Label.c_str());
  packet->byteToBuf(info.myDefaultButton);
  packet->byteToBuf(info.myEscapeButton);
}

void KvServerHandlerPopup::buildPopupClosePacket(int id, const char* text, KvNetPacket* packet) {
  packet->empty();
  packet->byte4ToBuf(id);
  packet->strToBuf(text);
}

// Callers erase the popup from myPopups and release myDataMutex before calling this. The callback
// therefore runs without the lock held and can call createPopup or closePopup. The popup is
// deleted after the callback returns, so the caller's pointer is dead afterwards.
void KvServerHandlerPopup::finish(PopupData* popup, int button) {
  if (popup->myCallback != nullptr) popup->myCallback->invoke(popup->myID, button);
  delete popup;
}

int KvServerHandlerPopup::createPopup(KvServerHandlerPopupInfo* popupInfo,
                                      KvFunctor2<int, int>* callback) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Ids run from 1 upward and wrap from INT_MAX back to 1, so they are never 0 or negative. Ids
  // still in use are skipped. For example, with myLastID at 4 and popup 5 still open, the new id
  // is 6.
  int id = myLastID == INT_MAX ? 1 : myLastID + 1;
  while (myPopups.count(id) != 0) id = id == INT_MAX ? 1 : id + 1;
  myLastID = id;
  PopupData* popup = new PopupData(*popupInfo, callback, id);
  myPopups[id] = popup;
  KvNetPacket packet;
  buildPopupCreatePacket(*popup, &packet);
  // The broadcast happens while the lock is held, so a concurrent closePopup for this id cannot
  // send popupClose ahead of this popupCreate.
  myServer->broadcastPacketTcp(&packet, "popupCreate");
  return id;
}

void KvServerHandlerPopup::closePopup(int id, const char* closeMessage) {
  KvNetPacket packet;
  PopupData* popup = nullptr;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    auto it = myPopups.find(id);
    if (it == myPopups.end()) {
      KvLog::log(KvLog::Verbose, "Cannot close popup %u as it doesn't exist (anymore at least)",
                 static_cast<unsigned int>(id));
      return;
    }
    // The close packet is built and the entry erased under the lock, so a second close or click
    // for the same id finds nothing and only logs.
    buildPopupClosePacket(id, closeMessage, &packet);
    popup = it->second;
    myPopups.erase(it);
  }
  // -2 tells the callback that the popup was closed by code and not by a button. The callback runs
  // before clients receive popupClose.
  finish(popup, -2);
  myServer->broadcastPacketTcp(&packet, "popupClose");
}

void KvServerHandlerPopup::netPopupClicked(KvServerClient* client, KvNetPacket* packet) {
  // The reads follow the popupClicked layout registered in the constructor: the 4-byte id first,
  // then the button byte.
  const int id = packet->bufToByte4();
  const int button = packet->bufToByte();
  KvNetPacket close;
  PopupData* popup = nullptr;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    auto it = myPopups.find(id);
    if (it == myPopups.end()) {
      KvLog::log(KvLog::Verbose,
                 "Cannot close popup %u for client %s as it doesn't exist (anymore at least)",
                 static_cast<unsigned int>(id),
                 client != nullptr ? client->logIPString().c_str() : "");
      return;
    }
    popup = it->second;
    const KvServerHandlerPopupInfo& info = popup->myPopupInfo;
    const std::string* texts[] = {&info.myButton0Pressed, &info.myButton1Pressed,
                                  &info.myButton2Pressed};
    // Buttons 0 to 2 close the popup with that button's pressed text. Any other value, for example
    // -1 or 3, gets the fallback text, but the callback still receives the raw button value.
    buildPopupClosePacket(
        id,
        button >= 0 && button <= 2 ? texts[button]->c_str() : "Popup closed because of odd click",
        &close);
    myPopups.erase(it);
  }
  finish(popup, button);
  myServer->broadcastPacketTcp(&close, "popupClose");
}

// Only the asking client is served, so the command number is looked up and set on each packet by
// hand. The lock is held for the whole loop, so the list cannot change while it is being sent.
void KvServerHandlerPopup::netPopupList(KvServerClient* client, KvNetPacket*) {
  KvLog::log(KvLog::Normal, "Sending popup list");
  std::lock_guard<KvMutex> lock(myDataMutex);
  KvNetPacket packet;
  for (const auto& item : myPopups) {
    KvLog::log(KvLog::Normal, "Sending popup %d", item.first);
    buildPopupCreatePacket(*item.second, &packet);
    packet.setCommand(static_cast<uint16_t>(myServer->findCommandFromName("popupCreate")));
    client->sendPacketTcp(&packet);
  }
  // A packet with no contents is sent after the list, even when the list is empty, so the client
  // always gets at least one packet back.
  KvNetPacket last;
  client->sendPacketTcp(&last);
  KvLog::log(KvLog::Normal, "Sent popups");
}

void KvServerHandlerPopup::serverCycleCallback() {
  std::vector<PopupData*> timedOut;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    // Timeouts are checked at most once a second. A popup with myTimeout 5 therefore closes at the
    // first check after 5 seconds have passed since myStarted.
    if (myLastTimeoutCheck.mSecSince() <= 1000) return;
    myLastTimeoutCheck.setToNow();
    KvNetPacket packet;
    for (const auto& item : myPopups) {
      const PopupData* popup = item.second;
      // A timeout of zero or less means the popup never times out.
      if (popup->myPopupInfo.myTimeout <= 0 ||
          popup->myStarted.secSince() < popup->myPopupInfo.myTimeout)
        continue;
      buildPopupClosePacket(item.first, popup->myPopupInfo.myTimeoutString.c_str(), &packet);
      myServer->broadcastPacketTcp(&packet, "popupClose");
      timedOut.push_back(item.second);
    }
    // Entries are erased only after the loop so that the iteration over myPopups is not broken.
    for (PopupData* popup : timedOut) myPopups.erase(popup->myID);
  }
  // -1 tells each callback that its popup timed out. finish runs after the lock is released, for
  // the same reason as in closePopup.
  for (PopupData* popup : timedOut) finish(popup, -1);
}
