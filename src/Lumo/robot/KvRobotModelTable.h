#pragma once

class KvRobotParams;

// The values of the built-in robot models, one row per model, and the code
// that stores a row in a parameter object. A friend of KvRobotParams: the
// models set its fields directly, not through the configuration.
class KvRobotModelTable {
 public:
  // Fills params (just built with the base defaults) with the values of the
  // model whose subtype is exactly subType.
  static void apply(KvRobotParams* params, const char* subType);
  // A new object of the model whose subtype equals subType, case ignored;
  // null when there is none.
  static KvRobotParams* create(const char* subType);

 private:
  struct Model;

  static const Model* find(const char* subType, bool ignoreCase);
  static void applyModel(KvRobotParams* params, const Model& model);

  // The values beyond the table's columns, one function per group of models.
  static void noMoveCommandBase(KvRobotParams* params);
  static void tableSensingIR(KvRobotParams* params);
  static void bumpRingsOnly(KvRobotParams* params);
  static void bumpRingsAndTableIR(KvRobotParams* params);
  static void luvoBase(KvRobotParams* params);
  static void hevoBase(KvRobotParams* params);
  static void novatelGps(KvRobotParams* params);
  static void wenzaBase(KvRobotParams* params);
  static void rolvaBase(KvRobotParams* params);
  static void dunkoBase(KvRobotParams* params);

  static const Model ourModels[];
};
