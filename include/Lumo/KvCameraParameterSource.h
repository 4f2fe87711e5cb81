#pragma once

class KvConfigArg;

// The object that owns a camera parameter's real value; the camera
// collection hands it every change a client makes.
class KvCameraParameterSource {
 public:
  virtual ~KvCameraParameterSource() = default;
  virtual bool setParameter(const KvConfigArg& param) = 0;
};
