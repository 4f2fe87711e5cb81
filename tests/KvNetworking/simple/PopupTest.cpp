/*
 * Tests KvServerHandlerPopup, which sends each created popup to clients on popupCreate. A popup
 * closes on a client's popupClicked, on a server closePopup, or on a timeout, and the close is
 * reported on popupClose and to the creator's callback. The fixture holds standing popupCreate and
 * popupClose requests and records every callback as an (id, button) pair. Popup ids start at 1 and
 * rise by one per popup. popupList makes the handler resend popupCreate for each open popup, then
 * answer with an empty packet.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KvNetworking/KvServerHandlerPopup.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "ServerAndClients.h"
#include "WaitUntil.h"

namespace {

class Popups : public ::testing::Test {
 protected:
  Popups()
      : myCallback([this](int id, int button) {
          // The handler calls this from the server's thread, so every access to myCalls holds
          // myMutex.
          std::lock_guard<std::mutex> lock(myMutex);
          myCalls.emplace_back(id, button);
        }) {}

  void SetUp() override {
    // Built in SetUp after myNet exists; declared last so it is destroyed before the server and
    // the callback it uses.
    myHandler.reset(new KvServerHandlerPopup(&myNet.server()));
    ASSERT_TRUE(myNet.start());
    for (const char* name : {"popupCreate", "popupClose", "popupList"})
      ASSERT_TRUE(myNet.client().collect(name));
    ASSERT_TRUE(myNet.client().base().request("popupCreate", -1));
    ASSERT_TRUE(myNet.client().base().request("popupClose", -1));
    // The standing requests are in place once a later request is answered.
    ASSERT_TRUE(myNet.client().base().requestOnce("popupList"));
    KvNetPacket done;
    ASSERT_TRUE(myNet.client().next("popupList", &done));
  }

  int create(const std::string& title, int timeout = 0) {
    KvServerHandlerPopupInfo info("ident", title.c_str(), "message",
                                  KvServerHandlerPopupInfo::WARNING, 1, 2, timeout, "timed out",
                                  "Yes", "said yes", "No", "said no", nullptr, "said nothing");
    // Returns the new popup's id. The 1 and 2 come back as the last two bytes of the popupCreate
    // packet, and the third button label, null here, arrives as an empty string.
    return myHandler->createPopup(&info, &myCallback);
  }

  void click(int id, int button) {
    KvNetPacket packet;
    packet.byte4ToBuf(id);
    // The button goes as one signed byte, so -1 reaches the server as a negative button.
    packet.byteToBuf(static_cast<int8_t>(button));
    EXPECT_TRUE(myNet.client().base().requestOnce("popupClicked", &packet));
  }

  // The next close: id and text.
  std::pair<int, std::string> nextClose() {
    KvNetPacket packet;
    // Returns {0, ""} when no close arrives, which never equals a real popup's pair because ids
    // start at 1.
    if (!myNet.client().next("popupClose", &packet)) return {0, ""};
    packet.resetRead();
    const int id = packet.bufToByte4();
    char text[256];
    packet.bufToStr(text, sizeof(text));
    return {id, text};
  }

  std::vector<std::pair<int, int>> calls() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myCalls;
  }

  kvtest::ServerAndClients myNet;
  std::mutex myMutex;  // guards myCalls
  std::vector<std::pair<int, int>> myCalls;
  kvtest::LambdaFunctor2<int, int> myCallback;
  std::unique_ptr<KvServerHandlerPopup> myHandler;
};

TEST_F(Popups, CreatedPopupReachesClientsWithEveryField) {
  EXPECT_EQ(create("first"), 1);
  KvNetPacket packet;
  ASSERT_TRUE(myNet.client().next("popupCreate", &packet));
  packet.resetRead();
  EXPECT_EQ(packet.bufToByte4(), 1);
  std::vector<std::string> texts;
  char text[256];
  for (int i = 0; i < 3; ++i) {
    packet.bufToStr(text, sizeof(text));
    texts.push_back(text);
  }
  // Layout read here: a 4-byte id, then ident, title and message, then a type byte in which
  // WARNING arrives as 2.
  EXPECT_EQ(texts, (std::vector<std::string>{"ident", "first", "message"}));
  EXPECT_EQ(packet.bufToByte(), 2);
  texts.clear();
  for (int i = 0; i < 3; ++i) {
    packet.bufToStr(text, sizeof(text));
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Yes", "No", ""}));
  EXPECT_EQ(packet.bufToByte(), 1);
  EXPECT_EQ(packet.bufToByte(), 2);
  // Ids rise by one per created popup.
  EXPECT_EQ(create("second"), 2);
}

TEST_F(Popups, ClicksCloseOnceWithTheButtonsText) {
  struct Case {
    int button;
    const char* text;
  };
  // Buttons 0 to 2 close with that button's text; any other value, above or below, closes with the
  // odd-click text, while the callback still gets the raw button.
  const Case cases[] = {{0, "said yes"},
                        {1, "said no"},
                        {2, "said nothing"},
                        {5, "Popup closed because of odd click"},
                        {-1, "Popup closed because of odd click"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const int id = create("click me");
    click(id, c.button);
    EXPECT_EQ(nextClose(), std::make_pair(id, std::string(c.text)));
    EXPECT_TRUE(kvtest::waitUntil([&] { return !calls().empty(); }));
    EXPECT_EQ(calls().back(), std::make_pair(id, c.button));
  }
  kvtest::LogCapture log;
  // Popup 1 was closed by the first case, so a second click on it is only logged: no popupClose
  // goes out and no callback runs.
  click(1, 0);
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("Cannot close popup 1 for client"); }));
  EXPECT_TRUE(myNet.client().nothingFor("popupClose", 100));
  EXPECT_EQ(calls().size(), 5u) << "a second click calls nothing";
}

TEST_F(Popups, ClosePopupTellsTheCallerMinusTwo) {
  const int id = create("closing");
  myHandler->closePopup(id, "closed by the server");
  EXPECT_EQ(nextClose(), std::make_pair(id, std::string("closed by the server")));
  // A server-side close reports button -2 to the callback; a timeout reports -1.
  EXPECT_EQ(calls(), (std::vector<std::pair<int, int>>{{id, -2}}));
  kvtest::LogCapture log;
  // Closing an id that is already gone only logs.
  myHandler->closePopup(id, "again");
  EXPECT_TRUE(log.contains("Cannot close popup 1 as it doesn't exist"));
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Popups, TimeoutClosesWithTheTimeoutText) {
  // A timeout of 0 never closes on its own, so lasting is still open after the short one times
  // out.
  const int lasting = create("lasting", 0);
  const KvTime created;
  // A timeout of 1 closes no sooner than 1000 ms, measured from just before this create.
  const int id = create("short", 1);
  EXPECT_EQ(nextClose(), std::make_pair(id, std::string("timed out")));
  EXPECT_GE(created.mSecSince(), 1000);
  EXPECT_TRUE(kvtest::waitUntil([&] { return !calls().empty(); }));
  EXPECT_EQ(calls(), (std::vector<std::pair<int, int>>{{id, -1}}));
  myHandler->closePopup(lasting, "still open until now");
  EXPECT_EQ(nextClose().first, lasting);
}

TEST_F(Popups, ListResendsOpenPopupsThenAnEmptyPacket) {
  ASSERT_TRUE(myNet.client().base().requestOnce("popupList"));
  KvNetPacket packet;
  ASSERT_TRUE(myNet.client().next("popupList", &packet));
  // With nothing open, the list answer is just the empty packet.
  EXPECT_EQ(packet.getDataLength(), 0);
  create("one");
  create("two");
  // Drains the two original announcements, so the next two popupCreate frames are the resent ones.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(myNet.client().next("popupCreate", &packet));
  ASSERT_TRUE(myNet.client().base().requestOnce("popupList"));
  for (int id : {1, 2}) {
    ASSERT_TRUE(myNet.client().next("popupCreate", &packet));
    packet.resetRead();
    EXPECT_EQ(packet.bufToByte4(), id);
  }
  ASSERT_TRUE(myNet.client().next("popupList", &packet));
  EXPECT_EQ(packet.getDataLength(), 0);
}

TEST_F(Popups, CallbackMayCreateAnotherPopup) {
  kvtest::LambdaFunctor2<int, int> again([this](int, int) {
    KvServerHandlerPopupInfo info("", "follow-up");
    // Creating from inside the callback is allowed; the follow-up gets the next id.
    myHandler->createPopup(&info, nullptr);
  });
  KvServerHandlerPopupInfo info("", "first");
  const int id = myHandler->createPopup(&info, &again);
  click(id, 0);
  KvNetPacket packet;
  ASSERT_TRUE(myNet.client().next("popupCreate", &packet));
  ASSERT_TRUE(myNet.client().next("popupCreate", &packet));
  packet.resetRead();
  // The first frame was the original "first" and the second is the follow-up, with id + 1.
  EXPECT_EQ(packet.bufToByte4(), id + 1);
}

}  // namespace
