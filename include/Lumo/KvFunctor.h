/*
 * Declares the callback classes in two layers. The abstract layer fixes the call signatures by
 * argument count, and each level derives from the one with one fewer parameter. As a result, any
 * functor can be held as a plain KvFunctor and run with invoke(), and a KvFunctor3 pointer also
 * accepts calls with two, one or no arguments. The concrete layer adds the callable and one stored
 * value per parameter. The result-returning branch maps invoke() onto invokeR(), so it fits under
 * the same base as the rest.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// The callback family. A functor binds a callable (a member function with the
// object to call it on, or a plain function) to stored arguments and a name.
// A call with fewer arguments than the callable takes passes those and takes
// the rest from the stored values.
//
// A functor never owns the object it calls. It has no lock: whoever keeps one
// guards it. A default-constructed concrete functor must be given its object
// and function (setThis and assignment) before it is invoked.

class KvFunctor {
 public:
  KvFunctor() = default;
  KvFunctor(const KvFunctor&) = default;
  KvFunctor& operator=(const KvFunctor&) = default;
  // Virtual, so deleting any concrete functor through a KvFunctor pointer runs the derived
  // destructor and frees the stored arguments.
  virtual ~KvFunctor() = default;

  // Calls with every stored argument.
  virtual void invoke() = 0;
  // Never null; empty until a name is set.
  virtual const char* getName() const { return myName.c_str(); }
  // A null name clears it.
  virtual void setName(const char* name) { myName = name != nullptr ? name : ""; }
  // Keeps at most 2047 characters of the formatted text.
  virtual void setNameVar(const char* format, ...) __attribute__((format(printf, 2, 3)));

 protected:
  // The name is kept as an owned std::string copy, so the text passed to setName or setNameVar
  // need not outlive the call.
  std::string myName;
};

// Formats into a stack buffer first and then goes through setName, so a subclass that overrides
// setName still sees every name change.
inline void KvFunctor::setNameVar(const char* format, ...) {
  char name[2048];
  // Makes the buffer a terminated empty string before formatting, so setName always receives a
  // valid string.
  name[0] = '\0';
  va_list args;
  va_start(args, format);
  // The size limit truncates longer output: a 3000-character result keeps its first 2047
  // characters plus the terminator.
  vsnprintf(name, sizeof(name), format, args);
  va_end(args);
  // Forces a terminator in the last byte whatever vsnprintf wrote, so setName never reads past the
  // buffer.
  name[sizeof(name) - 1] = '\0';
  setName(name);
}

// ---- Abstract interfaces without a result ----

template <class P1>
class KvFunctor1 : public KvFunctor {
 public:
  using KvFunctor::invoke;
  // Declaring invoke(P1) here would hide the base's invoke(); the using line above keeps the
  // no-argument form callable through a KvFunctor1 pointer.
  virtual void invoke(P1 p1) = 0;
};

// Two-argument functors can be passed wherever a one-argument KvFunctor1 is expected; a call
// through that interface supplies only the first argument.
template <class P1, class P2>
class KvFunctor2 : public KvFunctor1<P1> {
 public:
  using KvFunctor1<P1>::invoke;
  virtual void invoke(P1 p1, P2 p2) = 0;
};

template <class P1, class P2, class P3>
class KvFunctor3 : public KvFunctor2<P1, P2> {
 public:
  using KvFunctor2<P1, P2>::invoke;
  // Each level adds only its widest overload; the narrower ones come from the chain of bases
  // through the using declarations.
  virtual void invoke(P1 p1, P2 p2, P3 p3) = 0;
};

template <class P1, class P2, class P3, class P4>
class KvFunctor4 : public KvFunctor3<P1, P2, P3> {
 public:
  using KvFunctor3<P1, P2, P3>::invoke;
  virtual void invoke(P1 p1, P2 p2, P3 p3, P4 p4) = 0;
};

// ---- Abstract interfaces with a result ----
// Only invoke () exists here, and it drops the result; callers that want the
// result or pass arguments use invokeR.

template <class R>
class KvRetFunctor : public KvFunctor {
 public:
  // Lets a result-returning functor run where a plain KvFunctor is expected; whatever invokeR
  // returns is dropped.
  void invoke() override { invokeR(); }
  virtual R invokeR() = 0;
};

template <class R, class P1>
class KvRetFunctor1 : public KvRetFunctor<R> {
 public:
  using KvRetFunctor<R>::invokeR;
  // The using line above is what keeps invokeR() visible beside this one-argument overload.
  virtual R invokeR(P1 p1) = 0;
};

template <class R, class P1, class P2>
class KvRetFunctor2 : public KvRetFunctor1<R, P1> {
 public:
  using KvRetFunctor1<R, P1>::invokeR;
  virtual R invokeR(P1 p1, P2 p2) = 0;
};

template <class R, class P1, class P2, class P3>
class KvRetFunctor3 : public KvRetFunctor2<R, P1, P2> {
 public:
  using KvRetFunctor2<R, P1, P2>::invokeR;
  virtual R invokeR(P1 p1, P2 p2, P3 p3) = 0;
};

// ---- Member-function forms ----

template <class T>
class KvFunctorC : public KvFunctor {
 public:
  KvFunctorC() = default;
  // The object is only pointed to, never copied or owned, so it must outlive every invoke of this
  // functor.
  KvFunctorC(T* obj, void (T::*func)()) : myObj(obj), myFunc(func) {}
  // The reference form stores the object's address exactly as the pointer form does.
  KvFunctorC(T& obj, void (T::*func)()) : myObj(&obj), myFunc(func) {}

  // No arguments are stored or passed, because the bound member takes none.
  void invoke() override { (myObj->*myFunc)(); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }

 protected:
  T* myObj = nullptr;
  void (T::*myFunc)() = nullptr;
};

// Binds a const member function, but it still stores a non-const T pointer, so setThis takes the
// same kinds of argument as in KvFunctorC.
template <class T>
class KvConstFunctorC : public KvFunctor {
 public:
  KvConstFunctorC() = default;
  KvConstFunctorC(T* obj, void (T::*func)() const) : myObj(obj), myFunc(func) {}
  KvConstFunctorC(T& obj, void (T::*func)() const) : myObj(&obj), myFunc(func) {}

  void invoke() override { (myObj->*myFunc)(); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }

 protected:
  T* myObj = nullptr;
  void (T::*myFunc)() const = nullptr;
};

template <class T, class P1>
class KvFunctor1C : public KvFunctor1<P1> {
 public:
  using Func = void (T::*)(P1);

  KvFunctor1C() = default;
  // An omitted stored argument is value-initialized, which gives 0 for numbers and null for
  // pointers.
  KvFunctor1C(T* obj, Func func, P1 p1 = P1()) : myObj(obj), myFunc(func), myP1(p1) {}
  KvFunctor1C(T& obj, Func func, P1 p1 = P1()) : myObj(&obj), myFunc(func), myP1(p1) {}

  // invoke() passes the stored argument, while invoke(p1) passes the caller's value and leaves the
  // stored one unchanged.
  void invoke() override { (myObj->*myFunc)(myP1); }
  void invoke(P1 p1) override { (myObj->*myFunc)(p1); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }
  // Changes the value every later argument-less invoke() will pass.
  virtual void setP1(P1 p1) { myP1 = p1; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
  // Brace-initialized, so a default-constructed functor holds a zero or null argument rather than
  // garbage.
  P1 myP1{};
};

template <class T, class P1, class P2>
class KvFunctor2C : public KvFunctor2<P1, P2> {
 public:
  using Func = void (T::*)(P1, P2);

  KvFunctor2C() = default;
  KvFunctor2C(T* obj, Func func, P1 p1 = P1(), P2 p2 = P2())
      : myObj(obj), myFunc(func), myP1(p1), myP2(p2) {}
  KvFunctor2C(T& obj, Func func, P1 p1 = P1(), P2 p2 = P2())
      : myObj(&obj), myFunc(func), myP1(p1), myP2(p2) {}

  void invoke() override { (myObj->*myFunc)(myP1, myP2); }
  // Suppose the stored arguments are (1, 2): invoke(5) calls func(5, 2), and invoke() calls
  // func(1, 2).
  void invoke(P1 p1) override { (myObj->*myFunc)(p1, myP2); }
  void invoke(P1 p1, P2 p2) override { (myObj->*myFunc)(p1, p2); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
};

template <class T, class P1, class P2, class P3>
class KvFunctor3C : public KvFunctor3<P1, P2, P3> {
 public:
  using Func = void (T::*)(P1, P2, P3);

  KvFunctor3C() = default;
  KvFunctor3C(T* obj, Func func, P1 p1 = P1(), P2 p2 = P2(), P3 p3 = P3())
      : myObj(obj), myFunc(func), myP1(p1), myP2(p2), myP3(p3) {}
  KvFunctor3C(T& obj, Func func, P1 p1 = P1(), P2 p2 = P2(), P3 p3 = P3())
      : myObj(&obj), myFunc(func), myP1(p1), myP2(p2), myP3(p3) {}

  void invoke() override { (myObj->*myFunc)(myP1, myP2, myP3); }
  // Missing arguments are always the trailing ones. With stored (1, 2, 3), invoke(7) calls func(7,
  // 2, 3) and invoke(7, 8) calls func(7, 8, 3).
  void invoke(P1 p1) override { (myObj->*myFunc)(p1, myP2, myP3); }
  void invoke(P1 p1, P2 p2) override { (myObj->*myFunc)(p1, p2, myP3); }
  void invoke(P1 p1, P2 p2, P3 p3) override { (myObj->*myFunc)(p1, p2, p3); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }
  virtual void setP3(P3 p3) { myP3 = p3; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
  P3 myP3{};
};

// ---- Plain-function forms ----

class KvGlobalFunctor : public KvFunctor {
 public:
  using Func = void (*)();

  KvGlobalFunctor() = default;
  explicit KvGlobalFunctor(Func func) : myFunc(func) {}

  // A plain function needs no object, so this class has no setThis; the function pointer is set
  // only through the constructor or assignment.
  void invoke() override { (*myFunc)(); }

 protected:
  Func myFunc = nullptr;
};

template <class P1>
class KvGlobalFunctor1 : public KvFunctor1<P1> {
 public:
  using Func = void (*)(P1);

  KvGlobalFunctor1() = default;
  // explicit prevents a bare function pointer from silently converting into a functor.
  explicit KvGlobalFunctor1(Func func, P1 p1 = P1()) : myFunc(func), myP1(p1) {}

  void invoke() override { (*myFunc)(myP1); }
  void invoke(P1 p1) override { (*myFunc)(p1); }
  virtual void setP1(P1 p1) { myP1 = p1; }

 protected:
  Func myFunc = nullptr;
  P1 myP1{};
};

template <class P1, class P2>
class KvGlobalFunctor2 : public KvFunctor2<P1, P2> {
 public:
  using Func = void (*)(P1, P2);

  KvGlobalFunctor2() = default;
  explicit KvGlobalFunctor2(Func func, P1 p1 = P1(), P2 p2 = P2())
      : myFunc(func), myP1(p1), myP2(p2) {}

  void invoke() override { (*myFunc)(myP1, myP2); }
  void invoke(P1 p1) override { (*myFunc)(p1, myP2); }
  void invoke(P1 p1, P2 p2) override { (*myFunc)(p1, p2); }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }

 protected:
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
};

template <class P1, class P2, class P3, class P4>
class KvGlobalFunctor4 : public KvFunctor4<P1, P2, P3, P4> {
 public:
  using Func = void (*)(P1, P2, P3, P4);

  KvGlobalFunctor4() = default;
  explicit KvGlobalFunctor4(Func func, P1 p1 = P1(), P2 p2 = P2(), P3 p3 = P3(), P4 p4 = P4())
      : myFunc(func), myP1(p1), myP2(p2), myP3(p3), myP4(p4) {}

  // With stored (1, 2, 3, 4), invoke(9) calls func(9, 2, 3, 4), and each wider overload replaces
  // one more leading argument.
  void invoke() override { (*myFunc)(myP1, myP2, myP3, myP4); }
  void invoke(P1 p1) override { (*myFunc)(p1, myP2, myP3, myP4); }
  void invoke(P1 p1, P2 p2) override { (*myFunc)(p1, p2, myP3, myP4); }
  void invoke(P1 p1, P2 p2, P3 p3) override { (*myFunc)(p1, p2, p3, myP4); }
  void invoke(P1 p1, P2 p2, P3 p3, P4 p4) override { (*myFunc)(p1, p2, p3, p4); }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }
  virtual void setP3(P3 p3) { myP3 = p3; }
  virtual void setP4(P4 p4) { myP4 = p4; }

 protected:
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
  P3 myP3{};
  P4 myP4{};
};

// ---- Member-function forms with a result ----

template <class R, class T>
class KvRetFunctorC : public KvRetFunctor<R> {
 public:
  using Func = R (T::*)();

  KvRetFunctorC() = default;
  KvRetFunctorC(T* obj, Func func) : myObj(obj), myFunc(func) {}
  KvRetFunctorC(T& obj, Func func) : myObj(&obj), myFunc(func) {}

  // Returns the member function's result to the caller of invokeR; invoke() drops that same
  // result.
  R invokeR() override { return (myObj->*myFunc)(); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
};

template <class R, class T>
class KvConstRetFunctorC : public KvRetFunctor<R> {
 public:
  using Func = R (T::*)() const;

  KvConstRetFunctorC() = default;
  KvConstRetFunctorC(T* obj, Func func) : myObj(obj), myFunc(func) {}
  KvConstRetFunctorC(T& obj, Func func) : myObj(&obj), myFunc(func) {}

  // Calls a const member through a non-const pointer, so the bound object is not changed by the
  // call itself.
  R invokeR() override { return (myObj->*myFunc)(); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
};

template <class R, class T, class P1>
class KvRetFunctor1C : public KvRetFunctor1<R, P1> {
 public:
  using Func = R (T::*)(P1);

  KvRetFunctor1C() = default;
  KvRetFunctor1C(T* obj, Func func, P1 p1 = P1()) : myObj(obj), myFunc(func), myP1(p1) {}
  KvRetFunctor1C(T& obj, Func func, P1 p1 = P1()) : myObj(&obj), myFunc(func), myP1(p1) {}

  // Uses the stored argument; invokeR(p1) below uses the given one and leaves the stored value
  // alone.
  R invokeR() override { return (myObj->*myFunc)(myP1); }
  R invokeR(P1 p1) override { return (myObj->*myFunc)(p1); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }
  virtual void setP1(P1 p1) { myP1 = p1; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
  P1 myP1{};
};

template <class R, class T, class P1, class P2>
class KvRetFunctor2C : public KvRetFunctor2<R, P1, P2> {
 public:
  using Func = R (T::*)(P1, P2);

  KvRetFunctor2C() = default;
  KvRetFunctor2C(T* obj, Func func, P1 p1 = P1(), P2 p2 = P2())
      : myObj(obj), myFunc(func), myP1(p1), myP2(p2) {}
  KvRetFunctor2C(T& obj, Func func, P1 p1 = P1(), P2 p2 = P2())
      : myObj(&obj), myFunc(func), myP1(p1), myP2(p2) {}

  // With stored (a, b), invokeR() returns func(a, b) and invokeR(x) returns func(x, b).
  R invokeR() override { return (myObj->*myFunc)(myP1, myP2); }
  R invokeR(P1 p1) override { return (myObj->*myFunc)(p1, myP2); }
  R invokeR(P1 p1, P2 p2) override { return (myObj->*myFunc)(p1, p2); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
};

template <class R, class T, class P1, class P2, class P3>
class KvRetFunctor3C : public KvRetFunctor3<R, P1, P2, P3> {
 public:
  using Func = R (T::*)(P1, P2, P3);

  KvRetFunctor3C() = default;
  KvRetFunctor3C(T* obj, Func func, P1 p1 = P1(), P2 p2 = P2(), P3 p3 = P3())
      : myObj(obj), myFunc(func), myP1(p1), myP2(p2), myP3(p3) {}
  KvRetFunctor3C(T& obj, Func func, P1 p1 = P1(), P2 p2 = P2(), P3 p3 = P3())
      : myObj(&obj), myFunc(func), myP1(p1), myP2(p2), myP3(p3) {}

  // All four overloads reach the same member function and differ only in how many leading
  // arguments come from the caller.
  R invokeR() override { return (myObj->*myFunc)(myP1, myP2, myP3); }
  R invokeR(P1 p1) override { return (myObj->*myFunc)(p1, myP2, myP3); }
  R invokeR(P1 p1, P2 p2) override { return (myObj->*myFunc)(p1, p2, myP3); }
  R invokeR(P1 p1, P2 p2, P3 p3) override { return (myObj->*myFunc)(p1, p2, p3); }
  virtual void setThis(T* obj) { myObj = obj; }
  virtual void setThis(T& obj) { myObj = &obj; }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }
  virtual void setP3(P3 p3) { myP3 = p3; }

 protected:
  T* myObj = nullptr;
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
  P3 myP3{};
};

// ---- Plain-function forms with a result ----

template <class R>
class KvGlobalRetFunctor : public KvRetFunctor<R> {
 public:
  using Func = R (*)();

  KvGlobalRetFunctor() = default;
  explicit KvGlobalRetFunctor(Func func) : myFunc(func) {}

  // The plain-function counterpart of KvRetFunctorC; there is no object, only the function
  // pointer.
  R invokeR() override { return (*myFunc)(); }

 protected:
  Func myFunc = nullptr;
};

template <class R, class P1>
class KvGlobalRetFunctor1 : public KvRetFunctor1<R, P1> {
 public:
  using Func = R (*)(P1);

  KvGlobalRetFunctor1() = default;
  explicit KvGlobalRetFunctor1(Func func, P1 p1 = P1()) : myFunc(func), myP1(p1) {}

  // invokeR() passes the stored argument, and invokeR(p1) passes the given one.
  R invokeR() override { return (*myFunc)(myP1); }
  R invokeR(P1 p1) override { return (*myFunc)(p1); }
  virtual void setP1(P1 p1) { myP1 = p1; }

 protected:
  Func myFunc = nullptr;
  P1 myP1{};
};

template <class R, class P1, class P2>
class KvGlobalRetFunctor2 : public KvRetFunctor2<R, P1, P2> {
 public:
  using Func = R (*)(P1, P2);

  KvGlobalRetFunctor2() = default;
  explicit KvGlobalRetFunctor2(Func func, P1 p1 = P1(), P2 p2 = P2())
      : myFunc(func), myP1(p1), myP2(p2) {}

  // Argument filling follows the same rule as the member forms: the caller's values go first and
  // stored values fill the rest.
  R invokeR() override { return (*myFunc)(myP1, myP2); }
  R invokeR(P1 p1) override { return (*myFunc)(p1, myP2); }
  R invokeR(P1 p1, P2 p2) override { return (*myFunc)(p1, p2); }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }

 protected:
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
};

template <class R, class P1, class P2, class P3>
class KvGlobalRetFunctor3 : public KvRetFunctor3<R, P1, P2, P3> {
 public:
  using Func = R (*)(P1, P2, P3);

  KvGlobalRetFunctor3() = default;
  explicit KvGlobalRetFunctor3(Func func, P1 p1 = P1(), P2 p2 = P2(), P3 p3 = P3())
      : myFunc(func), myP1(p1), myP2(p2), myP3(p3) {}

  // With stored (1, 2, 3), invokeR(5, 6) returns func(5, 6, 3).
  R invokeR() override { return (*myFunc)(myP1, myP2, myP3); }
  R invokeR(P1 p1) override { return (*myFunc)(p1, myP2, myP3); }
  R invokeR(P1 p1, P2 p2) override { return (*myFunc)(p1, p2, myP3); }
  R invokeR(P1 p1, P2 p2, P3 p3) override { return (*myFunc)(p1, p2, p3); }
  virtual void setP1(P1 p1) { myP1 = p1; }
  virtual void setP2(P2 p2) { myP2 = p2; }
  // Only affects later calls that omit the third argument; a full invokeR(p1, p2, p3) ignores it.
  virtual void setP3(P3 p3) { myP3 = p3; }

 protected:
  Func myFunc = nullptr;
  P1 myP1{};
  P2 myP2{};
  P3 myP3{};
};
