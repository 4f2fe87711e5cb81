/*
 * Exercises the Kv functor families (member, const member and global function, with or without a
 * result, taking up to four arguments) and then KvCallbackList. Each functor stores arguments at
 * construction, and a call that passes fewer uses the passed values for the leading ones and the
 * stored ones for the rest. A Recorder logs every call's arguments and encodes them two decimal
 * digits apiece, so a result shows which values arrived and in which order. Global forms have no
 * bound object and record through gTarget, which each test sets before calling and clears
 * afterwards. The list tests cover priority order, log lines, single-shot clearing, naming, and
 * adds made while a list is running its callbacks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/Lumo.h"
#include "LogCapture.h"
#include "WaitUntil.h"

namespace {

// Arguments a test passes at the call; the stored ones are 1, 2, 3, 4.
const int kGiven[] = {10, 20, 30, 40};

// Records the arguments of the last call; the result forms return them encoded.
struct Recorder {
  std::vector<int> args;
  int calls = 0;

  // Encodes the values base 100 in order, e.g. {10, 20, 3} gives (10*100 + 20)*100 + 3 = 102003,
  // and an empty call gives 0; this only decodes uniquely while every value stays below 100, which
  // holds for 1..4 and 10..40.
  int record(std::vector<int> values) {
    args = values;
    ++calls;
    int encoded = 0;
    for (int v : values) encoded = encoded * 100 + v;
    return encoded;
  }
  void m0() { record({}); }
  void m1(int a) { record({a}); }
  void m2(int a, int b) { record({a, b}); }
  void m3(int a, int b, int c) { record({a, b, c}); }
  // The const forms need a const method; the const_cast lets it still record through the shared
  // helper.
  void c0() const { const_cast<Recorder*>(this)->record({}); }
  int r0() { return record({}); }
  int r1(int a) { return record({a}); }
  int r2(int a, int b) { return record({a, b}); }
  int r3(int a, int b, int c) { return record({a, b, c}); }
  int rc0() const { return const_cast<Recorder*>(this)->record({}); }
};

// Global-function forms record into this pointer, so it must point at a live Recorder before any
// of them is invoked.
Recorder* gTarget = nullptr;
void g0() { gTarget->record({}); }
void g1(int a) { gTarget->record({a}); }
void g2(int a, int b) { gTarget->record({a, b}); }
void g4(int a, int b, int c, int d) { gTarget->record({a, b, c, d}); }
int gr0() { return gTarget->record({}); }
int gr1(int a) { return gTarget->record({a}); }
int gr2(int a, int b) { return gTarget->record({a, b}); }
int gr3(int a, int b, int c) { return gTarget->record({a, b, c}); }

// Calls invoke through the interface F with the first `given` of kGiven.
template <int N, class F>
void invokeFirst(F& f, int given) {
  // Only the branch matching given runs; the if constexpr guards keep calls with more arguments
  // than interface F declares from being compiled at all, e.g. N 1 never names a two-argument
  // invoke.
  if (given == 0) f.invoke();
  if constexpr (N >= 1) if (given == 1) f.invoke(kGiven[0]);
  if constexpr (N >= 2) if (given == 2) f.invoke(kGiven[0], kGiven[1]);
  if constexpr (N >= 3) if (given == 3) f.invoke(kGiven[0], kGiven[1], kGiven[2]);
  if constexpr (N >= 4) if (given == 4) f.invoke(kGiven[0], kGiven[1], kGiven[2], kGiven[3]);
}

// The same with invokeR; returns the callable's result.
template <int N, class F>
int invokeRFirst(F& f, int given) {
  // A given of 0 falls through to the argument-less invokeR at the end; for N 0 every branch is
  // discarded and that call is all that remains.
  if constexpr (N >= 1) if (given == 1) return f.invokeR(kGiven[0]);
  if constexpr (N >= 2) if (given == 2) return f.invokeR(kGiven[0], kGiven[1]);
  if constexpr (N >= 3) if (given == 3) return f.invokeR(kGiven[0], kGiven[1], kGiven[2]);
  return f.invokeR();
}

struct FormCase {
  const char* name;
  int arity;
  bool hasResult;
  // Builds the functor with stored arguments 1..arity, calls it with `given`
  // arguments through its abstract interface; returns the result, if any.
  std::function<int(Recorder&, int given)> run;
};

// Each entry builds its functor inside the lambda, so it lives for one call only; stored arguments
// are always 1..arity, and the call goes through the base interface type named in the template
// argument rather than the concrete class.
const FormCase kForms[] = {
    {"KvFunctorC", 0, false,
     [](Recorder& r, int given) {
       KvFunctorC<Recorder> f(&r, &Recorder::m0);
       invokeFirst<0, KvFunctor>(f, given);
       return 0;
     }},
    {"KvConstFunctorC", 0, false,
     [](Recorder& r, int given) {
       // The const form is bound with a reference and KvFunctor1C with a pointer; KvFunctor2C
       // below takes a reference too, so both binding styles are covered across the families.
       KvConstFunctorC<Recorder> f(r, &Recorder::c0);
       invokeFirst<0, KvFunctor>(f, given);
       return 0;
     }},
    {"KvFunctor1C", 1, false,
     [](Recorder& r, int given) {
       KvFunctor1C<Recorder, int> f(&r, &Recorder::m1, 1);
       invokeFirst<1, KvFunctor1<int>>(f, given);
       return 0;
     }},
    {"KvFunctor2C", 2, false,
     [](Recorder& r, int given) {
       KvFunctor2C<Recorder, int, int> f(r, &Recorder::m2, 1, 2);
       invokeFirst<2, KvFunctor2<int, int>>(f, given);
       return 0;
     }},
    {"KvFunctor3C", 3, false,
     [](Recorder& r, int given) {
       KvFunctor3C<Recorder, int, int, int> f(&r, &Recorder::m3, 1, 2, 3);
       invokeFirst<3, KvFunctor3<int, int, int>>(f, given);
       return 0;
     }},
    {"KvGlobalFunctor", 0, false,
     [](Recorder&, int given) {
       // Global forms ignore the Recorder parameter and reach it only through gTarget.
       KvGlobalFunctor f(&g0);
       invokeFirst<0, KvFunctor>(f, given);
       return 0;
     }},
    {"KvGlobalFunctor1", 1, false,
     [](Recorder&, int given) {
       KvGlobalFunctor1<int> f(&g1, 1);
       invokeFirst<1, KvFunctor1<int>>(f, given);
       return 0;
     }},
    {"KvGlobalFunctor2", 2, false,
     [](Recorder&, int given) {
       KvGlobalFunctor2<int, int> f(&g2, 1, 2);
       invokeFirst<2, KvFunctor2<int, int>>(f, given);
       return 0;
     }},
    {"KvGlobalFunctor4", 4, false,
     [](Recorder&, int given) {
       // The only four-argument form here, so for it given runs from 0 to 4.
       KvGlobalFunctor4<int, int, int, int> f(&g4, 1, 2, 3, 4);
       invokeFirst<4, KvFunctor4<int, int, int, int>>(f, given);
       return 0;
     }},
    {"KvRetFunctorC", 0, true,
     [](Recorder& r, int given) {
       KvRetFunctorC<int, Recorder> f(&r, &Recorder::r0);
       return invokeRFirst<0, KvRetFunctor<int>>(f, given);
     }},
    {"KvConstRetFunctorC", 0, true,
     [](Recorder& r, int given) {
       KvConstRetFunctorC<int, Recorder> f(r, &Recorder::rc0);
       return invokeRFirst<0, KvRetFunctor<int>>(f, given);
     }},
    {"KvRetFunctor1C", 1, true,
     [](Recorder& r, int given) {
       KvRetFunctor1C<int, Recorder, int> f(&r, &Recorder::r1, 1);
       return invokeRFirst<1, KvRetFunctor1<int, int>>(f, given);
     }},
    {"KvRetFunctor2C", 2, true,
     [](Recorder& r, int given) {
       KvRetFunctor2C<int, Recorder, int, int> f(r, &Recorder::r2, 1, 2);
       return invokeRFirst<2, KvRetFunctor2<int, int, int>>(f, given);
     }},
    {"KvRetFunctor3C", 3, true,
     [](Recorder& r, int given) {
       KvRetFunctor3C<int, Recorder, int, int, int> f(&r, &Recorder::r3, 1, 2, 3);
       return invokeRFirst<3, KvRetFunctor3<int, int, int, int>>(f, given);
     }},
    {"KvGlobalRetFunctor", 0, true,
     [](Recorder&, int given) {
       KvGlobalRetFunctor<int> f(&gr0);
       return invokeRFirst<0, KvRetFunctor<int>>(f, given);
     }},
    {"KvGlobalRetFunctor1", 1, true,
     [](Recorder&, int given) {
       KvGlobalRetFunctor1<int, int> f(&gr1, 1);
       return invokeRFirst<1, KvRetFunctor1<int, int>>(f, given);
     }},
    {"KvGlobalRetFunctor2", 2, true,
     [](Recorder&, int given) {
       KvGlobalRetFunctor2<int, int, int> f(&gr2, 1, 2);
       return invokeRFirst<2, KvRetFunctor2<int, int, int>>(f, given);
     }},
    {"KvGlobalRetFunctor3", 3, true,
     [](Recorder&, int given) {
       KvGlobalRetFunctor3<int, int, int, int> f(&gr3, 1, 2, 3);
       return invokeRFirst<3, KvRetFunctor3<int, int, int, int>>(f, given);
     }},
};

// For every form and every given count from 0 to its arity, the leading arguments must come from
// kGiven and the rest from the stored 1..arity; e.g. KvRetFunctor3C with 2 given must see {10, 20,
// 3} and return 102003.
TEST(Functor, EveryFormPassesGivenArgumentsAndStoredRest) {
  for (const FormCase& form : kForms) {
    for (int given = 0; given <= form.arity; ++given) {
      SCOPED_TRACE(std::string(form.name) + " with " + std::to_string(given) + " given");
      Recorder recorder;
      // A fresh Recorder per run makes exactly one call the expectation; gTarget is cleared after
      // the loop so it never points at a destroyed Recorder.
      gTarget = &recorder;
      const int result = form.run(recorder, given);

      std::vector<int> expected;
      int encoded = 0;
      for (int i = 0; i < form.arity; ++i) {
        // The value at index i is the given one when i < given, else the stored i + 1.
        expected.push_back(i < given ? kGiven[i] : i + 1);
        encoded = encoded * 100 + expected.back();
      }
      EXPECT_EQ(1, recorder.calls);
      EXPECT_EQ(expected, recorder.args);
      if (form.hasResult) {
        EXPECT_EQ(encoded, result);
      }
    }
  }
  gTarget = nullptr;
}

TEST(Functor, ArgumentsNotGivenAtConstructionAreValueInitialised) {
  Recorder recorder;
  // Built without stored arguments, so the second slot falls back to a value-initialised int, 0.
  KvFunctor2C<Recorder, int, int> member(&recorder, &Recorder::m2);
  member.invoke(7);
  EXPECT_EQ((std::vector<int>{7, 0}), recorder.args);

  struct PointerTarget {
    const char* text = "unset";
    bool flag = true;
    void take(const char* t, bool f) {
      text = t;
      flag = f;
    }
  } target;
  // Value initialisation gives a null pointer and false, which must replace the target's
  // non-default field values.
  KvFunctor2C<PointerTarget, const char*, bool> pointers(target, &PointerTarget::take);
  pointers.invoke();
  EXPECT_EQ(nullptr, target.text);
  EXPECT_FALSE(target.flag);
}

TEST(Functor, SettersReplaceObjectAndStoredArguments) {
  Recorder first, second;
  KvRetFunctor2C<int, Recorder, int, int> f(&first, &Recorder::r2, 1, 2);
  // setThis accepts both a reference and a pointer; after switching to second, first must see no
  // call, and the stored 5 and 6 encode as 506.
  f.setThis(second);
  f.setP1(5);
  f.setP2(6);
  EXPECT_EQ(506, f.invokeR());
  EXPECT_EQ(0, first.calls);
  f.setThis(&first);
  f.invoke();
  EXPECT_EQ((std::vector<int>{5, 6}), first.args);

  Recorder global;
  gTarget = &global;
  // Built with only the function, its four stored arguments are set one by one before the call.
  KvGlobalFunctor4<int, int, int, int> g(&g4);
  g.setP1(1);
  g.setP2(2);
  g.setP3(3);
  g.setP4(4);
  g.invoke();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), global.args);
  gTarget = nullptr;
}

TEST(Functor, DefaultConstructedFunctorWorksOnceGivenObjectAndFunction) {
  Recorder recorder;
  KvFunctor1C<Recorder, int> f;
  // The object may be null when the function is bound, as long as setThis supplies one before
  // invoke.
  f = KvFunctor1C<Recorder, int>(nullptr, &Recorder::m1, 3);
  f.setThis(&recorder);
  f.invoke();
  EXPECT_EQ((std::vector<int>{3}), recorder.args);
}

TEST(Functor, CopyKeepsNameAndBindings) {
  Recorder recorder;
  KvFunctor1C<Recorder, int> original(&recorder, &Recorder::m1, 9);
  original.setName("original");
  // Copy construction and assignment must both carry the name and the bound object, function and
  // stored argument.
  KvFunctor1C<Recorder, int> copy(original);
  KvFunctor1C<Recorder, int> assigned;
  assigned = original;
  for (KvFunctor1C<Recorder, int>* f : {&copy, &assigned}) {
    EXPECT_STREQ("original", f->getName());
    recorder.args.clear();
    f->invoke();
    EXPECT_EQ((std::vector<int>{9}), recorder.args);
  }
}

TEST(Functor, ResultFormInvokeCallsAndDropsResult) {
  Recorder recorder;
  KvRetFunctor1C<int, Recorder, int> f(&recorder, &Recorder::r1, 4);
  // Through the result-less base interface, a result form still makes the call and the int result
  // is dropped.
  KvFunctor& base = f;
  base.invoke();
  EXPECT_EQ(1, recorder.calls);
  EXPECT_EQ((std::vector<int>{4}), recorder.args);
}

TEST(Functor, NameIsEmptyUntilSetAndFormattedNamesAreCut) {
  KvGlobalFunctor f(&g0);
  // An unset name is an empty string, never null.
  ASSERT_NE(nullptr, f.getName());
  EXPECT_STREQ("", f.getName());

  f.setNameVar("%s-%d", "task", 7);
  EXPECT_STREQ("task-7", f.getName());

  const std::string longName(3000, 'n');
  f.setNameVar("%s", longName.c_str());
  // A formatted name keeps only its first 2047 characters, here of a 3000-character result.
  EXPECT_EQ(longName.substr(0, 2047), f.getName());
}

TEST(Functor, SetNameVarGoesThroughVirtualSetName) {
  struct Upper : KvGlobalFunctor {
    // setNameVar must route its formatted text through the overridable setName, so the override's
    // prefix appears in the stored name.
    void setName(const char* name) override { KvGlobalFunctor::setName((std::string("X") + name).c_str()); }
  } f;
  f.setNameVar("%d", 1);
  EXPECT_STREQ("X1", f.getName());
}

// ---- KvCallbackList ----

// Counts its calls and optionally runs an extra action inside the call.
struct Callback {
  explicit Callback(std::vector<std::string>* order, const char* name = "")
      : myOrder(order), myFunctor(this, &Callback::run) {
    myFunctor.setName(name);
  }
  void run() {
    if (myOrder != nullptr) myOrder->push_back(myFunctor.getName());
    ++myCalls;
    // The optional action runs inside the list's call, letting a test act on the list while it is
    // invoking.
    if (myAction) myAction();
  }
  std::vector<std::string>* myOrder;
  KvFunctorC<Callback> myFunctor;
  int myCalls = 0;
  std::function<void()> myAction;
};

// Higher priority runs first; the two at priority 10 keep the order they were added, and each call
// is logged with name and priority between the start and end lines.
TEST(CallbackList, CallsHighestPriorityFirstAndEqualPrioritiesInOrderAdded) {
  kvtest::LogCapture log;
  std::vector<std::string> order;
  Callback first10(&order, "first10"), p50(&order, "p50"), second10(&order, "second10"),
      p100(&order, "p100");
  KvCallbackList list("list", KvLog::Normal, false);
  list.addCallback(&first10.myFunctor, 10);
  list.addCallback(&p50.myFunctor, 50);
  list.addCallback(&second10.myFunctor, 10);
  list.addCallback(&p100.myFunctor, 100);

  list.invoke();

  EXPECT_EQ((std::vector<std::string>{"p100", "p50", "first10", "second10"}), order);
  EXPECT_EQ((std::vector<std::string>{
                "list: Starting calls", "list: Calling functor 'p100' at 100",
                "list: Calling functor 'p50' at 50", "list: Calling functor 'first10' at 10",
                "list: Calling functor 'second10' at 10", "list: Ended calls"}),
            log.lines());
}

TEST(CallbackList, AnnouncesUnnamedFunctorsAndSkipsNullEntries) {
  kvtest::LogCapture log;
  Callback unnamed(nullptr);
  KvCallbackList list("cbs", KvLog::Normal, false);
  // A null entry is skipped with no call line logged for it, while an unnamed functor is announced
  // as unnamed together with its priority, here -3.
  list.addCallback(nullptr, 7);
  list.addCallback(&unnamed.myFunctor, -3);

  list.invoke();

  EXPECT_EQ(1, unnamed.myCalls);
  EXPECT_EQ((std::vector<std::string>{"cbs: Starting calls", "cbs: Calling unnamed functor at -3",
                                      "cbs: Ended calls"}),
            log.lines());
}

TEST(CallbackList, FunctorAddedTwiceRunsTwiceAndRemovalTakesBoth) {
  Callback twice(nullptr), other(nullptr);
  KvCallbackList list;
  list.addCallback(&twice.myFunctor, 1);
  list.addCallback(&other.myFunctor, 2);
  // Added twice at different priorities, the functor runs twice per invoke; a single remCallback
  // takes both entries, and removing a functor never added changes nothing.
  list.addCallback(&twice.myFunctor, 3);
  list.invoke();
  EXPECT_EQ(2, twice.myCalls);

  list.remCallback(&twice.myFunctor);
  Callback absent(nullptr);
  list.remCallback(&absent.myFunctor);
  list.invoke();
  EXPECT_EQ(2, twice.myCalls);
  EXPECT_EQ(2, other.myCalls);
}

TEST(CallbackList, SingleShotListRunsItsCallbacksOnce) {
  kvtest::LogCapture log;
  Callback callback(nullptr, "once");
  KvCallbackList list("shot", KvLog::Normal, false);
  // A single-shot list clears itself after its calls and logs that last; a second invoke then runs
  // nothing but still logs its start and end.
  list.setSingleShot(true);
  list.addCallback(&callback.myFunctor, 0);

  list.invoke();
  EXPECT_EQ(1, callback.myCalls);
  EXPECT_EQ("shot: Clearing callbacks", log.lines().back());

  log.clear();
  list.invoke();
  EXPECT_EQ(1, callback.myCalls);
  EXPECT_EQ((std::vector<std::string>{"shot: Starting calls", "shot: Ended calls"}), log.lines());
}

TEST(CallbackList, LogsAtItsOwnLevel) {
  // With capture at Normal, a default-constructed list's lines are not recorded; once setLogLevel
  // sets the list to Normal they are.
  kvtest::LogCapture log(KvLog::Normal);
  KvCallbackList list;
  list.setName("quiet");
  list.invoke();
  EXPECT_TRUE(log.lines().empty());

  list.setLogLevel(KvLog::Normal);
  list.invoke();
  EXPECT_TRUE(log.contains("quiet: Starting calls"));
}

TEST(CallbackList, FormattedNamesAreCut) {
  kvtest::LogCapture log;
  KvCallbackList list("", KvLog::Normal, false);
  // setNameVar formats like printf, and the list name is cut to 2047 characters just as functor
  // names are.
  list.setNameVar("%s %d", "robot", 2);
  list.invoke();
  EXPECT_TRUE(log.contains("robot 2: Starting calls"));

  log.clear();
  const std::string longName(3000, 'L');
  list.setNameVar("%s", longName.c_str());
  list.invoke();
  EXPECT_EQ(longName.substr(0, 2047) + ": Starting calls", log.lines().front());
}

TEST(CallbackList, MutexKeepsNameGivenAtConstruction) {
  struct Exposed : KvCallbackList {
    using KvCallbackList::KvCallbackList;
    // Reads the protected mutex's log name, which the public interface does not expose.
    const char* mutexName() const { return myDataMutex.getLogName(); }
  } list("first", KvLog::Verbose, false);
  // The mutex name is built from the list name at construction and setName leaves it unchanged.
  EXPECT_STREQ("KvCallbackList::first::myDataMutex", list.mutexName());
  list.setName("second");
  EXPECT_STREQ("KvCallbackList::first::myDataMutex", list.mutexName());
}

TEST(CallbackList, CallbackMayAddToTheListCallingIt) {
  Callback late(nullptr), adder(nullptr);
  KvCallbackList list;
  adder.myAction = [&] {
    // Adding from inside a callback on the invoking thread must return; the test does not require
    // the new functor to run in that same invoke, only once more on the next one.
    if (adder.myCalls == 1) list.addCallback(&late.myFunctor, 50);
  };
  list.addCallback(&adder.myFunctor, 10);
  list.invoke();
  const int lateCallsAfterFirst = late.myCalls;

  list.invoke();
  EXPECT_EQ(lateCallsAfterFirst + 1, late.myCalls);
}

TEST(CallbackList, OtherThreadsAddOnlyAfterTheCallsHaveEnded) {
  Callback blocker(nullptr), added(nullptr);
  KvCallbackList list;
  std::atomic<bool> addReturned{false};
  std::thread adder;
  // The blocker starts a thread that adds while the list is still invoking and checks for 100 ms
  // that the add has not returned, so adds from other threads wait until the whole invoke ends.
  blocker.myAction = [&] {
    adder = std::thread([&] {
      list.addCallback(&added.myFunctor, 1);
      addReturned = true;
    });
    // The add must still be waiting for the list's lock.
    EXPECT_FALSE(kvtest::waitUntil([&] { return addReturned.load(); }, std::chrono::milliseconds(100)));
  };
  list.addCallback(&blocker.myFunctor, 5);
  list.invoke();
  // Once invoke returns, the pending add completes, and the next invoke runs the added functor
  // exactly once.
  EXPECT_TRUE(kvtest::waitUntil([&] { return addReturned.load(); }));
  adder.join();

  blocker.myAction = nullptr;
  list.invoke();
  EXPECT_EQ(1, added.myCalls);
}

}  // namespace
