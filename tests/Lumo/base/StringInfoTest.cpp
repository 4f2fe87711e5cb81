/*
 * Tests how KvStringInfoGroup passes named strings to its registered callbacks, and checks what
 * KvStringInfoHolder keeps. Each Consumer registers its callback with a group and records a
 * "tag:name" entry in a vector that several consumers share, so a test can check the order in
 * which the group called them. The plain addString hands out the producer it was given. The typed
 * addString* calls instead give the callbacks a producer that reads a value through a
 * KvRetFunctorC and formats it. produce runs such a producer into a buffer filled with 'x' bytes,
 * so a missing terminator or a write past the length shows up. Other tests cover duplicate names,
 * invalid list positions and log output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvStringInfoGroup.h"
#include "Lumo/KvStringInfoHolder.h"

namespace {

using Producer = KvFunctor2<char*, unsigned short>;

// A consumer of the group: keeps every string it is told of and notes
// "tag:name" in a call order shared with other consumers.
class Consumer {
 public:
  // myCB is bound to this object, so a group holding callback() calls back into this very
  // Consumer, which must outlive that use.
  Consumer(const std::string& tag, std::vector<std::string>* calls)
      : myTag(tag), myCalls(calls), myCB(this, &Consumer::added) {}

  // Called by the group once for each string it accepts. The tag prefix lets one shared calls
  // vector show which consumer was called, and in which order.
  void added(const char* name, unsigned short maxLength, Producer* producer) {
    myCalls->push_back(myTag + ":" + name);
    // The holder keeps its own copy of name (see the last test), so the caller's pointer need not
    // outlive this call.
    myStrings.emplace_back(name, maxLength, producer);
  }

  KvFunctor3<const char*, unsigned short, Producer*>* callback() { return &myCB; }
  const std::vector<KvStringInfoHolder>& strings() const { return myStrings; }

 private:
  std::string myTag;
  std::vector<std::string>* myCalls;
  std::vector<KvStringInfoHolder> myStrings;
  KvFunctor3C<Consumer, const char*, unsigned short, Producer*> myCB;
};

// Producer body for tests that only check who is told about a string, not the text it produces.
void writeNothing(char*, unsigned short) {}

// The values the typed producers format, read each time they are invoked.
struct Source {
  int myInt = 0;
  double myDouble = 0;
  bool myBool = false;
  const char* myText = "";
  int getInt() { return myInt; }
  double getDouble() { return myDouble; }
  bool getBool() { return myBool; }
  const char* getText() { return myText; }
};

// What the producer writes into a buffer of length bytes; bytes past the
// terminator stay 'x'.
std::string produce(Producer* producer, unsigned short length) {
  // Four extra 'x' bytes past length catch any write beyond the stated length: with length 8 the
  // buffer has 12 bytes, and buffer[8] must still be 'x'.
  std::vector<char> buffer(length + 4u, 'x');
  producer->invoke(buffer.data(), length);
  // A length of 0 leaves no byte for a terminator, so only the overrun check applies.
  if (length > 0) {
    EXPECT_EQ(buffer[length - 1], '\0');
  }
  EXPECT_EQ(buffer[length], 'x');
  return buffer.data();
}

TEST(KvStringInfoGroup, CallsAddStringCallbacksInListOrder) {
  std::vector<std::string> calls;
  Consumer a("a", &calls), b("b", &calls), c("c", &calls), d("d", &calls);
  KvStringInfoGroup group;
  // LAST appends and FIRST prepends. After a and b are appended the list is [a,b]; c first gives
  // [c,a,b]; d first gives [d,c,a,b], the order expected below.
  group.addAddStringCallback(a.callback(), KvListPos::LAST);
  group.addAddStringCallback(b.callback(), KvListPos::LAST);
  group.addAddStringCallback(c.callback(), KvListPos::FIRST);
  group.addAddStringCallback(d.callback(), KvListPos::FIRST);
  KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);

  EXPECT_TRUE(group.addString("Motor Packet Count", 8, &producer));

  EXPECT_EQ(calls, (std::vector<std::string>{"d:Motor Packet Count", "c:Motor Packet Count",
                                             "a:Motor Packet Count", "b:Motor Packet Count"}));
  // Each consumer receives the same name and length and the very producer pointer that was passed
  // in.
  for (const Consumer* consumer : {&a, &b, &c, &d}) {
    ASSERT_EQ(consumer->strings().size(), 1u);
    EXPECT_STREQ(consumer->strings()[0].getName(), "Motor Packet Count");
    EXPECT_EQ(consumer->strings()[0].getMaxLength(), 8);
    EXPECT_EQ(consumer->strings()[0].getFunctor(), &producer);
  }
}

TEST(KvStringInfoGroup, DoesNotReplayEarlierStringsToLaterCallbacks) {
  std::vector<std::string> calls;
  Consumer early("early", &calls), late("late", &calls);
  KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);
  KvStringInfoGroup group;
  group.addAddStringCallback(early.callback(), KvListPos::LAST);
  EXPECT_TRUE(group.addString("Before", 8, &producer));
  // late registers after "Before" was added and is not told of it: the group does not replay
  // earlier strings.
  group.addAddStringCallback(late.callback(), KvListPos::LAST);
  EXPECT_TRUE(group.addString("After", 8, &producer));

  EXPECT_EQ(calls, (std::vector<std::string>{"early:Before", "early:After", "late:After"}));
}

TEST(KvStringInfoGroup, CallbackMayAddFurtherStrings) {
  std::vector<std::string> calls;
  KvStringInfoGroup group;
  KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);
  struct Chainer {
    KvStringInfoGroup* group;
    Producer* producer;
    std::vector<std::string>* calls;
    // Re-enters addString from inside a callback. The nested add must succeed and be delivered
    // like any other.
    void added(const char* name, unsigned short, Producer*) {
      calls->push_back(name);
      if (std::strcmp(name, "Parent") == 0) {
        EXPECT_TRUE(group->addString("Child", 10, producer));
      }
    }
  } chainer{&group, &producer, &calls};
  KvFunctor3C<Chainer, const char*, unsigned short, Producer*> callback(&chainer, &Chainer::added);
  group.addAddStringCallback(&callback, KvListPos::LAST);

  EXPECT_TRUE(group.addString("Parent", 10, &producer));

  EXPECT_EQ(calls, (std::vector<std::string>{"Parent", "Child"}));
  // The nested add was recorded in the group, so adding "Child" again is refused as a duplicate.
  EXPECT_FALSE(group.addString("Child", 10, &producer));
}

TEST(KvStringInfoGroup, RefusesDuplicateNameWithoutCallingCallbacks) {
  std::vector<std::string> calls;
  Consumer consumer("c", &calls);
  KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);
  KvStringInfoGroup group;
  group.addAddStringCallback(consumer.callback(), KvListPos::LAST);
  ASSERT_TRUE(group.addString("Motor Packet Count", 8, &producer));
  // Capture starts after the first add, so only the refusal shows; at Normal a successful add logs
  // nothing.
  kvtest::LogCapture log(KvLog::Normal);

  // The max length differs from the first add, yet the add is refused: duplicates are judged by
  // name here.
  EXPECT_FALSE(group.addString("Motor Packet Count", 10, &producer));

  EXPECT_EQ(calls, std::vector<std::string>{"c:Motor Packet Count"});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "KvStringInfoGroups: Cannot add info 'Motor Packet Count', duplicate"});
}

TEST(KvStringInfoGroup, LogsEachAddAtVerbose) {
  KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);
  KvStringInfoGroup group;
  {
    // At Normal level a successful add is silent. At Verbose it logs one line before the add and
    // one after.
    kvtest::LogCapture log(KvLog::Normal);
    EXPECT_TRUE(group.addString("Quiet", 8, &producer));
    EXPECT_TRUE(log.lines().empty());
  }
  kvtest::LogCapture log(KvLog::Verbose);
  EXPECT_TRUE(group.addString("Sonar Localization Score", 8, &producer));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "KvStringInfoGroups: Adding info 'Sonar Localization Score'",
                             "KvStringInfoGroups: Added info 'Sonar Localization Score'"}));
}

TEST(KvStringInfoGroup, RefusesInvalidPosition) {
  // 0 and 3 are positions the group rejects. The callback is then not registered, so the later add
  // still succeeds but reaches no one.
  for (int position : {0, 3}) {
    SCOPED_TRACE(position);
    std::vector<std::string> calls;
    Consumer consumer("c", &calls);
    KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);
    KvStringInfoGroup group;
    kvtest::LogCapture log(KvLog::Normal);

    group.addAddStringCallback(consumer.callback(), static_cast<KvListPos::Pos>(position));

    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "KvStringInfoGroup::addAddStringCallback: Invalid position."});
    EXPECT_TRUE(group.addString("Name", 8, &producer));
    EXPECT_TRUE(calls.empty());
  }
}

TEST(KvStringInfoGroup, TypedAddsFormatTheValueCutToFit) {
  Source source;
  KvRetFunctorC<int, Source> intValue(&source, &Source::getInt);
  KvRetFunctorC<double, Source> doubleValue(&source, &Source::getDouble);
  KvRetFunctorC<bool, Source> boolValue(&source, &Source::getBool);
  KvRetFunctorC<const char*, Source> textValue(&source, &Source::getText);
  using Add = std::function<bool(KvStringInfoGroup&, unsigned short)>;
  // Each factory returns a closure that stores the value in source at call time and then adds a
  // typed string reading it through the matching functor. value and format are captured by copy;
  // source and the functors are captured by reference.
  auto addInt = [&](int value, const char* format) -> Add {
    return [&, value, format](KvStringInfoGroup& group, unsigned short maxLength) {
      source.myInt = value;
      return group.addStringInt("Value", maxLength, &intValue, format);
    };
  };
  auto addDouble = [&](double value, const char* format) -> Add {
    return [&, value, format](KvStringInfoGroup& group, unsigned short maxLength) {
      source.myDouble = value;
      return group.addStringDouble("Value", maxLength, &doubleValue, format);
    };
  };
  auto addBool = [&](bool value, const char* format) -> Add {
    return [&, value, format](KvStringInfoGroup& group, unsigned short maxLength) {
      source.myBool = value;
      return group.addStringBool("Value", maxLength, &boolValue, format);
    };
  };
  auto addText = [&](const char* value, const char* format) -> Add {
    return [&, value, format](KvStringInfoGroup& group, unsigned short maxLength) {
      source.myText = value;
      return group.addStringString("Value", maxLength, &textValue, format);
    };
  };
  struct Case {
    const char* what;
    Add add;
    unsigned short maxLength;
    const char* expected;
  };
  // Output is cut to at most maxLength - 2 characters. For example, "123456789" with 8 gives
  // "123456", "3.142" with 4 gives "3.", and "Localized" with 8 gives "Locali"; a length of 1
  // gives "". Booleans are formatted as the words true and false through %s.
  const Case cases[] = {
      {"int cut to length - 2", addInt(123456789, "%d"), 8, "123456"},
      {"int padded", addInt(42, "%4d"), 8, "  42"},
      {"int in a buffer of one", addInt(42, "%d"), 1, ""},
      {"double", addDouble(0.5, "%.03f"), 10, "0.500"},
      {"double cut", addDouble(3.14159, "%.03f"), 4, "3."},
      {"true", addBool(true, "%s"), 8, "true"},
      {"false", addBool(false, "%s"), 8, "false"},
      {"bool in a format", addBool(true, "on=%s"), 10, "on=true"},
      {"text", addText("Lost", "%s"), 10, "Lost"},
      {"text cut", addText("Localized", "%s"), 8, "Locali"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> calls;
    Consumer consumer("c", &calls);
    KvStringInfoGroup group;
    group.addAddStringCallback(consumer.callback(), KvListPos::LAST);

    // Runs the case's add, which sets the source value and then lets the group call the consumer.
    ASSERT_TRUE(c.add(group, c.maxLength));

    ASSERT_EQ(consumer.strings().size(), 1u);
    const KvStringInfoHolder& added = consumer.strings()[0];
    EXPECT_STREQ(added.getName(), "Value");
    EXPECT_EQ(added.getMaxLength(), c.maxLength);
    // Invokes the producer with the same length the consumer was told, as a real consumer would.
    EXPECT_EQ(produce(added.getFunctor(), c.maxLength), c.expected);
  }
}

TEST(KvStringInfoGroup, ProducerReadsTheValueEachTimeItIsInvoked) {
  Source source;
  KvRetFunctorC<int, Source> intValue(&source, &Source::getInt);
  std::vector<std::string> calls;
  Consumer consumer("c", &calls);
  KvStringInfoGroup group;
  group.addAddStringCallback(consumer.callback(), KvListPos::LAST);
  ASSERT_TRUE(group.addStringInt("Motor Packet Count", 8, &intValue, "%d"));
  // This is the producer the group built around intValue, not intValue itself.
  Producer* producer = consumer.strings().at(0).getFunctor();

  // The value is read when the producer is invoked, not when the string was added: 7, then 12.
  source.myInt = 7;
  EXPECT_EQ(produce(producer, 8), "7");
  source.myInt = 12;
  EXPECT_EQ(produce(producer, 8), "12");
}

TEST(KvStringInfoGroup, RefusedTypedAddCallsNoCallback) {
  Source source;
  KvRetFunctorC<int, Source> intValue(&source, &Source::getInt);
  KvRetFunctorC<const char*, Source> textValue(&source, &Source::getText);
  std::vector<std::string> calls;
  Consumer consumer("c", &calls);
  KvStringInfoGroup group;
  group.addAddStringCallback(consumer.callback(), KvListPos::LAST);

  kvtest::LogCapture log(KvLog::Normal);

  EXPECT_TRUE(group.addStringInt("Motor Packet Count", 8, &intValue, "%d"));
  // A second add under the same name is refused whatever its type, and each refusal logs its own
  // duplicate line without calling any consumer.
  EXPECT_FALSE(group.addStringInt("Motor Packet Count", 8, &intValue, "%d"));
  EXPECT_FALSE(group.addStringString("Motor Packet Count", 8, &textValue, "%s"));

  EXPECT_EQ(calls, std::vector<std::string>{"c:Motor Packet Count"});
  const std::string duplicate =
      "KvStringInfoGroups: Cannot add info 'Motor Packet Count', duplicate";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{duplicate, duplicate}));
}

// A buffer length of 0 has no room even for the terminator; the producer's
// stored arguments (no buffer, length 0) are that case too.
TEST(KvStringInfoGroup, ProducerWithLengthZeroWritesNothing) {
  Source source;
  source.myInt = 5;
  KvRetFunctorC<int, Source> intValue(&source, &Source::getInt);
  std::vector<std::string> calls;
  Consumer consumer("c", &calls);
  KvStringInfoGroup group;
  group.addAddStringCallback(consumer.callback(), KvListPos::LAST);
  ASSERT_TRUE(group.addStringInt("Count", 8, &intValue, "%d"));
  Producer* producer = consumer.strings().at(0).getFunctor();

  producer->invoke();
  char buffer[4] = {'x', 'x', 'x', 'x'};
  producer->invoke(buffer, 0);
  // The wrapper behind addStringInt, called directly, must also write nothing when the length is
  // 0.
  KvStringInfoHolderFunctions::intWrapper(buffer, 0, &intValue, "%d");

  // All four sentinel bytes are still 'x', so no call above wrote into the buffer.
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), "xxxx");
  // The zero-length calls leave the producer working normally afterwards.
  EXPECT_EQ(produce(producer, 8), "5");
}

TEST(KvStringInfoHolder, KeepsItsOwnCopyOfTheName) {
  KvGlobalFunctor2<char*, unsigned short> producer(&writeNothing);
  char name[] = "Motor Packet Count";
  KvStringInfoHolder holder(name, 10, &producer);
  // Changing the caller's array after construction leaves getName() unchanged, while the producer
  // pointer is kept as given.
  name[0] = 'X';

  EXPECT_STREQ(holder.getName(), "Motor Packet Count");
  EXPECT_EQ(holder.getMaxLength(), 10);
  EXPECT_EQ(holder.getFunctor(), &producer);
}

}  // namespace
