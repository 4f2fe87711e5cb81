// A test-only stand-in for the robot, networking and navigation libraries'
// own bindings: it makes the handles that the sonar localization bindings
// take (a connected robot, its sonar and a map through KvBindingTestWorld,
// poses, matrices, number cells and arrays) and gives the values those
// bindings return a class that frees them. Built with the same generator and
// runtime as the bindings, so their handles pass between them.
%module(directors = "1") SonKestoTestHelpers

%{
#include "KvBindingTestWorld.h"
#include "KvMatrix.h"
#include "Lumo/KvPoseWithTime.h"
%}

%include "std_string.i"
%include "cpointer.i"
%include "carrays.i"
%pointer_functions(int, intp);
%pointer_functions(double, doublep);
%array_functions(double, doubleArray);
// A cell that receives an array pointer (what fillHistogram writes).
%inline %{
double** new_doublepp() { return new double*(nullptr); }
double* doublepp_value(double** cell) { return *cell; }
void delete_doublepp(double** cell) { delete cell; }
%}

class KvRobot;
class KvSonarDevice;
class KvMapInterface;
class KvServerClient;
class KvNetPacket;
template <class P1> class KvFunctor1;

// Script classes that the task and the world's server call back from their
// own threads: the generator's directors take the interpreter's lock or
// attach the thread to the JVM for each call.
%feature("director") KvScriptFailureCallback;
%feature("director") KvScriptDrawing;

class KvScriptFailureCallback {
 public:
  KvScriptFailureCallback();
  virtual ~KvScriptFailureCallback();
  virtual void failed(int attempts) = 0;
  KvFunctor1<int>* getFunctor();
};

class KvScriptDrawing {
 public:
  KvScriptDrawing();
  virtual ~KvScriptDrawing();
  virtual void draw(KvServerClient* client, KvNetPacket* packet) = 0;
};

class KvPose {
 public:
  KvPose(double x, double y, double th);
  virtual ~KvPose();
  double getX() const;
  double getY() const;
  double getTh() const;
};

class KvPoseWithTime : public KvPose {
 public:
  KvPoseWithTime(double x, double y, double th);
  ~KvPoseWithTime();
};

class KvTime {
 public:
  KvTime();
  long mSecSince() const;
};

class KvMatrix {
 public:
  KvMatrix(int rows, int cols);
  ~KvMatrix();
  int getRows() const;
  int getCols() const;
};
%extend KvMatrix {
  double get(int i, int j) { return (*$self)(i, j); }
}

namespace std {
template <class T> class vector {
 public:
  vector();
  ~vector();
  size_t size() const;
};
template <class T> class list {
 public:
  list();
  ~list();
  size_t size() const;
};
}
%template(KvPoseVector) std::vector<KvPose>;
%template(KvPoseList) std::list<KvPose>;
%extend std::vector<KvPose> {
  KvPose get(int i) { return $self->at(i); }
}

class KvBindingTestWorld {
 public:
  KvBindingTestWorld();
  bool connect();
  KvRobot* getRobot();
  KvSonarDevice* getSonar();
  KvMapInterface* getMap();
  const char* getMapFileName() const;
  std::string getFileName(const char* name) const;
  void drive(double vel, double rotVel);
  int getCycleCount();
  static long long getNativeHeapInUse();
  bool serveDrawing(KvScriptDrawing* drawing);
  int requestDrawing();
};
