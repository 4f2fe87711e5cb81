/*
 * Adapters that let a test pass a lambda wherever the library expects a KvFunctor or one of its
 * argument-taking or value-returning forms. Each keeps the lambda in a std::function and forwards
 * every invoke or invokeR call to it. An overload called with fewer arguments than the lambda
 * takes fills the rest with value-initialized defaults.
 */
#pragma once

#include <functional>
#include <utility>

#include "Lumo/KvFunctor.h"

namespace kvtest {

// A functor that runs a test's lambda.
class LambdaFunctor : public KvFunctor {
 public:
  // An empty body makes any later invoke throw std::bad_function_call.
  explicit LambdaFunctor(std::function<void()> body) : myBody(std::move(body)) {}
  void invoke() override { myBody(); }

 private:
  std::function<void()> myBody;
};

template <class R>
class LambdaRetFunctor : public KvRetFunctor<R> {
 public:
  explicit LambdaRetFunctor(std::function<R()> body) : myBody(std::move(body)) {}
  R invokeR() override { return myBody(); }

 private:
  std::function<R()> myBody;
};

}  // namespace kvtest

namespace kvtest {

// Functors with arguments that run a test's lambda; the argument-less forms
// pass default values.
template <class P1>
class LambdaFunctor1 : public KvFunctor1<P1> {
 public:
  explicit LambdaFunctor1(std::function<void(P1)> body) : myBody(std::move(body)) {}
  void invoke() override { myBody(P1()); }
  void invoke(P1 p1) override { myBody(p1); }

 private:
  std::function<void(P1)> myBody;
};

template <class R, class P1>
class LambdaRetFunctor1 : public KvRetFunctor1<R, P1> {
 public:
  explicit LambdaRetFunctor1(std::function<R(P1)> body) : myBody(std::move(body)) {}
  R invokeR() override { return myBody(P1()); }
  R invokeR(P1 p1) override { return myBody(p1); }

 private:
  std::function<R(P1)> myBody;
};

template <class P1, class P2>
class LambdaFunctor2 : public KvFunctor2<P1, P2> {
 public:
  explicit LambdaFunctor2(std::function<void(P1, P2)> body) : myBody(std::move(body)) {}
  void invoke() override { myBody(P1(), P2()); }
  // A missing P2 is value-initialized, so for LambdaFunctor2<int, const char*> a call of invoke(7)
  // runs body(7, nullptr).
  void invoke(P1 p1) override { myBody(p1, P2()); }
  void invoke(P1 p1, P2 p2) override { myBody(p1, p2); }

 private:
  std::function<void(P1, P2)> myBody;
};

}  // namespace kvtest
