#pragma once

#include "Lumo/KvRobotParams.h"

// The built-in parameters of every robot model the library knows, so that a
// robot of a known model works without a parameter file. Each class fills
// the base parameters with its model's values; parameter files are read on
// top. KvRobotGeneric is the base parameters alone.

class KvRobotGeneric : public KvRobotParams {
 public:
  KvRobotGeneric();
};

class KvRobotTuvsa : public KvRobotParams {
 public:
  KvRobotTuvsa();
};

class KvRobotTuvsaYn : public KvRobotParams {
 public:
  KvRobotTuvsaYn();
};

class KvRobotVomo : public KvRobotParams {
 public:
  KvRobotVomo();
};

class KvRobotVomu : public KvRobotParams {
 public:
  KvRobotVomu();
};

class KvRobotVozi : public KvRobotParams {
 public:
  KvRobotVozi();
};

class KvRobotVelk : public KvRobotParams {
 public:
  KvRobotVelk();
};

class KvRobotVelq : public KvRobotParams {
 public:
  KvRobotVelq();
};

class KvRobotVezu : public KvRobotParams {
 public:
  KvRobotVezu();
};

class KvRobotVelw : public KvRobotParams {
 public:
  KvRobotVelw();
};

class KvRobotVesk : public KvRobotParams {
 public:
  KvRobotVesk();
};

class KvRobotVupi : public KvRobotParams {
 public:
  KvRobotVupi();
};

class KvRobotVubo : public KvRobotParams {
 public:
  KvRobotVubo();
};

class KvRobotBruxo : public KvRobotParams {
 public:
  KvRobotBruxo();
};

class KvRobotKadu : public KvRobotParams {
 public:
  KvRobotKadu();
};

class KvRobotSemu : public KvRobotParams {
 public:
  KvRobotSemu();
};

class KvRobotSemo : public KvRobotParams {
 public:
  KvRobotSemo();
};

class KvRobotKado : public KvRobotParams {
 public:
  KvRobotKado();
};

class KvRobotKuzi : public KvRobotParams {
 public:
  KvRobotKuzi();
};

class KvRobotSebo : public KvRobotParams {
 public:
  KvRobotSebo();
};

class KvRobotLuvo : public KvRobotParams {
 public:
  KvRobotLuvo();
};

class KvRobotHevo : public KvRobotParams {
 public:
  KvRobotHevo();
};

class KvRobotVelwPlus : public KvRobotParams {
 public:
  KvRobotVelwPlus();
};

class KvRobotVomuPlus : public KvRobotParams {
 public:
  KvRobotVomuPlus();
};

class KvRobotGomo : public KvRobotParams {
 public:
  KvRobotGomo();
};

class KvRobotGelk : public KvRobotParams {
 public:
  KvRobotGelk();
};

class KvRobotBruxoPlus : public KvRobotParams {
 public:
  KvRobotBruxoPlus();
};

class KvRobotGelkYN : public KvRobotParams {
 public:
  KvRobotGelkYN();
};

class KvRobotGomoYN : public KvRobotParams {
 public:
  KvRobotGomoYN();
};

class KvRobotGomivYN : public KvRobotParams {
 public:
  KvRobotGomivYN();
};

class KvRobotWenzaYN : public KvRobotParams {
 public:
  KvRobotWenzaYN();
};

class KvRobotFintaYN : public KvRobotParams {
 public:
  KvRobotFintaYN();
};

class KvRobotHevoYN : public KvRobotParams {
 public:
  KvRobotHevoYN();
};

class KvRobotHevoYNtikra : public KvRobotParams {
 public:
  KvRobotHevoYNtikra();
};

class KvRobotRolvaYN : public KvRobotParams {
 public:
  KvRobotRolvaYN();
};

class KvRobotDunko : public KvRobotParams {
 public:
  KvRobotDunko();
};

// Picks the built-in class of a robot's model by the subtype its controller
// reports.
class KvRobotModels {
 public:
  // A new object of the model whose subtype equals subType, case ignored, or
  // a KvRobotGeneric when none does (or subType is null); knownModel, when
  // given, tells which. The caller owns the result.
  static KvRobotParams* create(const char* subType, bool* knownModel = nullptr);
};
