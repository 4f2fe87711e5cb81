#pragma once

#include <cstddef>
#include <vector>

// The probability of one sonar reading given the true distance (mm) to the
// surface along the beam and the incidence angle (degrees) at which the beam
// meets it. Early echoes (rate lambdaF per mm), a Gaussian around the true
// distance (sigma mm, weighted by the detection factor beta), late echoes off
// the axis (rate lambdaR per mm) and no echo at all (the maximum-range bin)
// are precomputed into one table indexed by angle, distance and reading bin.
//
// No lock: the owner builds the table once, under its own guard, before any
// lookup; lookups only read.
class KvSonarModel {
 public:
  KvSonarModel(double lambdaF, double lambdaR, double sigma, double maxRange, double betaMin,
               double betaMax);
  KvSonarModel(const KvSonarModel&) = delete;
  KvSonarModel& operator=(const KvSonarModel&) = delete;
  ~KvSonarModel();

  // Stores the parameters; the table is not rebuilt.
  void setParams(double lambdaF, double lambdaR, double sigma, double maxRange, double betaMin,
                 double betaMax);

  double getLambdaF() const { return myLambdaF; }
  void setLambdaF(double lambdaF) { myLambdaF = lambdaF; }
  double getLambdaR() const { return myLambdaR; }
  void setLambdaR(double lambdaR) { myLambdaR = lambdaR; }
  double getSigma() const { return mySigma; }
  void setSigma(double sigma) { mySigma = sigma; }
  double getMaxRange() const { return myMaxRange; }
  void setMaxRange(double maxRange) { myMaxRange = maxRange; }
  double getBetaMin() const { return myBetaMin; }
  void setBetaMin(double betaMin) { myBetaMin = betaMin; }
  double getBetaMax() const { return myBetaMax; }
  void setBetaMax(double betaMax) { myBetaMax = betaMax; }

  int getTableDim0() const { return myTableDim0; }
  int getTableDim1() const { return myTableDim1; }
  int getTableDim2() const { return myTableDim2; }
  double getTableRes0() const { return myTableRes0; }
  double getTableRes1() const { return myTableRes1; }
  double getTableRes2() const { return myTableRes2; }
  // [angle bin][distance bin][reading bin], densities per mm; NULL until a
  // table is built.
  double*** getTable() const { return myTable; }
  // Bytes the current table holds (cells and row pointers); 0 without one.
  size_t getTableBytes() const;

  // Detection factor: betaMin at distance 0, betaMax at the maximum range.
  double beta(double x) const;
  // Density of every reading bin from 0 to the maximum range inclusive for a
  // head-on beam and for a grazing one; empty for a resolution of 0 or below.
  std::vector<double> onAxisSonarProb(double rangeRes, double distance) const;
  std::vector<double> offAxisSonarProb(double rangeRes, double distance) const;

  // Builds the table; false, logging why, for a negative size, a table past
  // the memory budget or a refused allocation. A failure leaves no table.
  bool makeProbabilityTable(double rangeRes, double angleRes, double incidentLimit);
  // Probability of the reading (mm) at the true distance (mm) and incidence
  // angle (degrees); 0 without a table or outside it.
  double getProb(double phi, double distance, double reading) const;

  // Largest table (with its build scratch) a build may allocate, bytes.
  static const size_t ourTableBudgetBytes;

 protected:
  double myLambdaF;
  double myLambdaR;
  double mySigma;
  double myMaxRange;
  double myBetaMin;
  double myBetaMax;
  double*** myTable;
  int myTableDim0;
  int myTableDim1;
  int myTableDim2;
  double myTableRes0;
  double myTableRes1;
  double myTableRes2;

 private:
  double gaussian(double r, double distance) const;
  void closeDensity(std::vector<double>* density, double rangeRes) const;
  bool allocateTable(int dim0, int dim1, int dim2);
  void freeTable();
  void fillDistanceBin(int j, int angleLimit);
  void mixWithUniform();
  bool smooth();
  double smoothedCell(const double* const* lower, const double* const* own,
                      const double* const* upper, int j, int k) const;
};
