#pragma once

#include <functional>
#include <utility>

#include "Lumo/KvFunctor.h"

namespace kvtest {

// A functor that runs a test's lambda.
class LambdaFunctor : public KvFunctor {
 public:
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
