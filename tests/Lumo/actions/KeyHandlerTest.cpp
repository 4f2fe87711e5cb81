/*
 * Checks the key handler on a pseudo-terminal: that it puts the terminal into raw mode and
 * restores it, how it decodes bytes and escape sequences into key codes, how checkKeys runs bound
 * functors, that each key takes one binding, and how it behaves once restored or after the far
 * side closes. Each test types bytes into the terminal and reads them back through the handler.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KeyTerminal.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvKeyHandler.h"
#include "PseudoTerminal.h"

namespace {

using kvtest::LambdaFunctor;
using kvtest::PseudoTerminal;

// The handler pointer is borrowed from keys and is valid only while keys lives; terminal aliases
// keys.terminal, so resetting it closes the terminal inside keys.
class KeyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs with handler still null.
    ASSERT_TRUE(keys.isOpen());
    handler = keys.handler.get();
  }
  bool type(const std::string& bytes) { return keys.type(bytes); }

  kvtest::KeyTerminal keys;
  KvKeyHandler* handler = nullptr;
  std::unique_ptr<PseudoTerminal>& terminal = keys.terminal;
};

TEST_F(KeyHandlerTest, TakesRawModeAndRestoresTheTerminal) {
  termios attributes;
  ASSERT_TRUE(terminal->slaveAttributes(&attributes));
  EXPECT_EQ(attributes.c_lflag & (ICANON | ECHO), 0u);
  // VMIN 0 means a read need not wait for a byte to arrive.
  EXPECT_EQ(attributes.c_cc[VMIN], 0);
  handler->restore();
  ASSERT_TRUE(terminal->slaveAttributes(&attributes));
  EXPECT_NE(attributes.c_lflag & ICANON, 0u);
  EXPECT_NE(attributes.c_lflag & ECHO, 0u);
}

TEST_F(KeyHandlerTest, DecodesKeysAndEscapeSequences) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"plain", "a", {'a'}},
      {"enter", "\r\n", {KvKeyHandler::ENTER, KvKeyHandler::ENTER}},
      {"backspace", "\x08\x7f", {KvKeyHandler::BACKSPACE, KvKeyHandler::BACKSPACE}},
      {"tab and space", "\t ", {KvKeyHandler::TAB, KvKeyHandler::SPACE}},
      {"escape alone", "\x1b", {KvKeyHandler::ESCAPE}},
      {"up", "\x1b[A", {KvKeyHandler::UP}},
      {"arrows",
       "\x1b[B\x1b[C\x1b[D",
       {KvKeyHandler::DOWN, KvKeyHandler::RIGHT, KvKeyHandler::LEFT}},
      {"two at once", "\x1b[A\x1b[B", {KvKeyHandler::UP, KvKeyHandler::DOWN}},
      {"f5", "\x1b[15~", {KvKeyHandler::F5}},
      {"f12", "\x1b[24~", {KvKeyHandler::F12}},
      {"insert", "\x1b[2~", {KvKeyHandler::INSERT}},
      {"delete", "\x1b[3~", {KvKeyHandler::DEL}},
      {"f1", "\x1bOP", {KvKeyHandler::F1}},
      {"home", "\x1bOH", {KvKeyHandler::HOME}},
      // The character after an unknown escape is consumed.
      {"unknown escape", "\x1bxq", {-1, 'q'}},
  };
  // Both \r and \n decode to ENTER, and both 0x08 and 0x7f decode to BACKSPACE. Two sequences
  // typed together come back as two keys, so decoding ends at each sequence's last byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(type(c.bytes));
    std::vector<int> keys;
    for (size_t i = 0; i < c.keys.size(); i++) keys.push_back(handler->getKey());
    EXPECT_EQ(keys, c.keys);
    // All cases share one handler, so this extra read proves that no byte of one case is left over
    // for the next.
    EXPECT_EQ(handler->getKey(), -1);
  }
}

TEST_F(KeyHandlerTest, CheckKeysRunsBoundFunctorsForEveryWaitingKey) {
  std::vector<int> pressed;
  LambdaFunctor up([&] { pressed.push_back(KvKeyHandler::UP); });
  LambdaFunctor down([&] { pressed.push_back(KvKeyHandler::DOWN); });
  ASSERT_TRUE(handler->addKeyHandler(KvKeyHandler::UP, &up));
  ASSERT_TRUE(handler->addKeyHandler(KvKeyHandler::DOWN, &down));
  ASSERT_TRUE(type("x\x1b[A\x1b[B"));
  // One call drains every waiting key: 'x' has no binding and is passed over, then UP and DOWN run
  // in the order typed.
  handler->checkKeys();
  EXPECT_EQ(pressed, (std::vector<int>{KvKeyHandler::UP, KvKeyHandler::DOWN}));
}

TEST_F(KeyHandlerTest, BindingsAreOnePerKey) {
  LambdaFunctor first([] {});
  LambdaFunctor second([] {});
  kvtest::LogCapture log;
  EXPECT_TRUE(handler->addKeyHandler('a', &first));
  EXPECT_FALSE(handler->addKeyHandler('a', &second));
  // The rejected second binding is logged with the key as a character, in decimal and in hex.
  EXPECT_TRUE(log.contains("There is already a key to handle 'a' which is number 97 0x61"));
  EXPECT_TRUE(handler->addKeyHandler('b', &first));
  // Removing by functor drops every binding it holds, here 'a' and 'b'. A second removal then
  // finds nothing, and 'a' is free for another functor.
  EXPECT_TRUE(handler->remKeyHandler(&first));
  EXPECT_FALSE(handler->remKeyHandler(&first));
  EXPECT_FALSE(handler->remKeyHandler('a'));
  EXPECT_TRUE(handler->addKeyHandler('a', &second));
  EXPECT_TRUE(handler->remKeyHandler('a'));
}

TEST_F(KeyHandlerTest, RestoredHandlerStopsPollingAndAClosedTerminalIsNoKey) {
  bool ran = false;
  LambdaFunctor functor([&] { ran = true; });
  ASSERT_TRUE(handler->addKeyHandler('a', &functor));
  handler->restore();
  // The restored terminal is line by line again.
  ASSERT_TRUE(type("a\n"));
  handler->checkKeys();
  EXPECT_FALSE(ran);
  // Polling resumes, and the 'a' typed while restored is still waiting, so its functor now runs.
  handler->takeKeys(false);
  handler->checkKeys();
  EXPECT_TRUE(ran);
  // The other side hangs up: no key, no crash, and the poll goes on.
  terminal.reset();
  EXPECT_EQ(handler->getKey(), -1);
  handler->checkKeys();
}

}  // namespace
