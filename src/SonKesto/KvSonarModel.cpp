#include "KvSonarModel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"

// Room for the largest table the settings are meant for (5000 mm at 10 mm
// and 1 degree: about 183 MB) with its smoothing scratch, on a 32-bit host.
const size_t KvSonarModel::ourTableBudgetBytes = static_cast<size_t>(512) * 1024 * 1024;

namespace {

// sqrt(2 pi) as the model has always used it.
const double kSqrtTwoPi = 2.5066282746310002;

// Cells and row pointers of a [dim0][dim1][dim2] jagged table, and of the two
// planes and row pointers that smoothing borrows; double so that no product
// overflows.
double tableBytes(double dim0, double dim1, double dim2) {
  return (dim0 * dim1 * dim2 + dim0 * dim1 + dim0) * sizeof(double);
}
double scratchBytes(double dim1, double dim2) {
  return (2 * dim1 * dim2 + dim1) * sizeof(double);
}

// Truncation toward zero for the angle indices; NaN gives -1 (outside every
// table) and values past the int range are held at its ends.
int truncateIndex(double x) {
  if (!(x == x)) return -1;
  if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(x);
}

// Lower and upper neighbour of an index: the index itself at the edge.
int lowerIndex(int n) {
  return n - 1 >= 0 ? n - 1 : n;
}
int upperIndex(int n, int dim) {
  return n + 1 < dim ? n + 1 : n;
}

}  // namespace

KvSonarModel::KvSonarModel(double lambdaF, double lambdaR, double sigma, double maxRange,
                           double betaMin, double betaMax)
    : myLambdaF(lambdaF),
      myLambdaR(lambdaR),
      mySigma(sigma),
      myMaxRange(maxRange),
      myBetaMin(betaMin),
      myBetaMax(betaMax),
      myTable(nullptr),
      myTableDim0(0),
      myTableDim1(0),
      myTableDim2(0),
      myTableRes0(0),
      myTableRes1(0),
      myTableRes2(0) {}

KvSonarModel::~KvSonarModel() {
  freeTable();
}

void KvSonarModel::setParams(double lambdaF, double lambdaR, double sigma, double maxRange,
                             double betaMin, double betaMax) {
  myLambdaF = lambdaF;
  myLambdaR = lambdaR;
  mySigma = sigma;
  myMaxRange = maxRange;
  myBetaMin = betaMin;
  myBetaMax = betaMax;
}

size_t KvSonarModel::getTableBytes() const {
  if (myTable == nullptr) return 0;
  return static_cast<size_t>(tableBytes(myTableDim0, myTableDim1, myTableDim2));
}

double KvSonarModel::beta(double x) const {
  return myBetaMin + x / myMaxRange * (myBetaMax - myBetaMin);
}

double KvSonarModel::gaussian(double r, double distance) const {
  const double diff = r - distance;
  return beta(distance) / (mySigma * kSqrtTwoPi) * exp(-(diff * diff) / (2 * mySigma * mySigma));
}

std::vector<double> KvSonarModel::onAxisSonarProb(double rangeRes, double distance) const {
  std::vector<double> density;
  if (!(rangeRes > 0)) return density;
  // r is accumulated, not multiplied, so that the bin count follows the sums.
  for (double r = 0; r <= myMaxRange; r += rangeRes) {
    if (r < distance)
      density.push_back(myLambdaF * exp(-myLambdaF * r) +
                        exp(-myLambdaR * r) * gaussian(r, distance));
    else
      density.push_back(exp(-myLambdaF * distance) * gaussian(r, distance));
  }
  closeDensity(&density, rangeRes);
  return density;
}

std::vector<double> KvSonarModel::offAxisSonarProb(double rangeRes, double distance) const {
  std::vector<double> density;
  if (!(rangeRes > 0)) return density;
  for (double r = 0; r <= myMaxRange; r += rangeRes) {
    if (r < distance)
      density.push_back(myLambdaF * exp(-myLambdaF * r));
    else
      density.push_back(exp(-myLambdaF * distance) * myLambdaR * exp(-myLambdaR * r));
  }
  closeDensity(&density, rangeRes);
  return density;
}

// The last (maximum-range) bin takes whatever probability the shorter
// readings left: the chance of no echo.
void KvSonarModel::closeDensity(std::vector<double>* density, double rangeRes) const {
  if (density->empty()) return;
  double sum = 0;
  for (size_t i = 0; i + 1 < density->size(); ++i) {
    sum += (*density)[i] * rangeRes;
    if (sum > 1) sum = 1;
  }
  density->back() = (1 - sum) / rangeRes;
}

bool KvSonarModel::makeProbabilityTable(double rangeRes, double angleRes, double incidentLimit) {
  // In double: a zero resolution rounds to the largest int, and one more
  // must not overflow.
  const double rangeBins = KvMath::roundInt(myMaxRange / rangeRes) + 1.0;
  const double angleBins = KvMath::roundInt(90 / angleRes) + 1.0;
  if (rangeBins < 0 || angleBins < 0) {
    KvLog::log(KvLog::Normal,
               "KvSonarModel::makeProbabilityTable: negative table size (%.0f, %.0f); table kept",
               angleBins, rangeBins);
    return false;
  }
  freeTable();
  const double bytes =
      tableBytes(angleBins, rangeBins, rangeBins) + scratchBytes(rangeBins, rangeBins);
  if (bytes > static_cast<double>(ourTableBudgetBytes)) {
    KvLog::log(KvLog::Normal,
               "KvSonarModel::makeProbabilityTable: a table of %.0f x %.0f x %.0f is past the "
               "budget of %zu bytes; no table",
               angleBins, rangeBins, rangeBins, ourTableBudgetBytes);
    return false;
  }
  if (!allocateTable(static_cast<int>(angleBins), static_cast<int>(rangeBins),
                     static_cast<int>(rangeBins))) {
    freeTable();
    KvLog::log(KvLog::Normal, "KvSonarModel::makeProbabilityTable: out of memory; no table");
    return false;
  }
  myTableRes0 = angleRes;
  myTableRes1 = rangeRes;
  myTableRes2 = rangeRes;

  // The last angle bin that still sees an on-axis echo.
  const int angleLimit = truncateIndex((myTableDim0 - 1) * incidentLimit / 90);
  for (int j = 0; j < myTableDim1; ++j) fillDistanceBin(j, angleLimit);
  mixWithUniform();
  if (!smooth()) {
    freeTable();
    KvLog::log(KvLog::Normal, "KvSonarModel::makeProbabilityTable: out of memory; no table");
    return false;
  }
  return true;
}

bool KvSonarModel::allocateTable(int dim0, int dim1, int dim2) {
  myTableDim0 = dim0;
  myTableDim1 = dim1;
  myTableDim2 = dim2;
  myTable = new (std::nothrow) double**[dim0]();
  if (myTable == nullptr) return false;
  for (int i = 0; i < dim0; ++i) {
    myTable[i] = new (std::nothrow) double*[dim1]();
    if (myTable[i] == nullptr) return false;
    for (int j = 0; j < dim1; ++j) {
      myTable[i][j] = new (std::nothrow) double[dim2]();
      if (myTable[i][j] == nullptr) return false;
    }
  }
  return true;
}

// Rows a failed allocation left NULL are skipped.
void KvSonarModel::freeTable() {
  if (myTable != nullptr) {
    for (int i = 0; i < myTableDim0; ++i) {
      if (myTable[i] == nullptr) continue;
      for (int j = 0; j < myTableDim1; ++j) delete[] myTable[i][j];
      delete[] myTable[i];
    }
    delete[] myTable;
    myTable = nullptr;
  }
  myTableDim0 = myTableDim1 = myTableDim2 = 0;
}

// Up to the incidence limit the echo fades linearly from on-axis to
// off-axis; beyond it only the off-axis model holds. An angle limit of 0 (a
// limit below one angle step) leaves the head-on bin on-axis rather than
// dividing by zero; a limit past 90 degrees stops at the last angle bin.
// Vectors longer than the table are cut at its edge.
void KvSonarModel::fillDistanceBin(int j, int angleLimit) {
  const double distance = j * myTableRes1;
  const std::vector<double> on = onAxisSonarProb(myTableRes1, distance);
  const std::vector<double> off = offAxisSonarProb(myTableRes1, distance);
  const size_t cells = std::min(off.size(), static_cast<size_t>(myTableDim2));
  for (int i = 0; i < myTableDim0; ++i) {
    double* row = myTable[i][j];
    if (i > angleLimit) {
      std::copy(off.begin(), off.begin() + cells, row);
      continue;
    }
    const double fraction = angleLimit == 0 ? 0.0 : static_cast<double>(i) / angleLimit;
    for (size_t k = 0; k < cells; ++k) row[k] = on[k] + (off[k] - on[k]) * fraction;
  }
}

void KvSonarModel::mixWithUniform() {
  const double uniform = 1 / (myTableDim2 * myTableRes2);
  for (int i = 0; i < myTableDim0; ++i)
    for (int j = 0; j < myTableDim1; ++j)
      for (int k = 0; k < myTableDim2; ++k) myTable[i][j][k] = (myTable[i][j][k] + uniform) / 2;
}

double KvSonarModel::smoothedCell(const double* const* lower, const double* const* own,
                                  const double* const* upper, int j, int k) const {
  const double* const* planes[3] = {lower, own, upper};
  const int rows[3] = {lowerIndex(j), j, upperIndex(j, myTableDim1)};
  // The last reading bin (no echo) never serves as an upper neighbour.
  const int bins[3] = {lowerIndex(k), k, upperIndex(k, myTableDim2 - 1)};
  double sum = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c)
        if (a != 1 || b != 1 || c != 1) sum += planes[a][rows[b]][bins[c]];
  return (sum + 26 * own[j][k]) / 27;
}

// 3 x 3 x 3 smoothing. Each angle plane is smoothed from the unsmoothed
// planes around it, so only the previous plane's original values and the
// new plane are kept aside instead of a second table. The last distance row
// and the no-echo bin keep their unsmoothed values.
bool KvSonarModel::smooth() {
  const size_t rows = static_cast<size_t>(myTableDim1);
  const size_t bins = static_cast<size_t>(myTableDim2);
  std::unique_ptr<double[]> previous(new (std::nothrow) double[rows * bins]);
  std::unique_ptr<double*[]> previousRows(new (std::nothrow) double*[rows]);
  std::unique_ptr<double[]> smoothed(new (std::nothrow) double[rows * bins]);
  if (!previous || !previousRows || !smoothed) return false;
  for (size_t j = 0; j < rows; ++j) previousRows[j] = &previous[j * bins];

  for (int i = 0; i < myTableDim0; ++i) {
    const double* const* own = myTable[i];
    const double* const* lower = i == 0 ? own : previousRows.get();
    const double* const* upper = i + 1 < myTableDim0 ? myTable[i + 1] : own;
    for (int j = 0; j + 1 < myTableDim1; ++j)
      for (int k = 0; k + 1 < myTableDim2; ++k)
        smoothed[j * bins + k] = smoothedCell(lower, own, upper, j, k);
    for (size_t j = 0; j < rows; ++j)
      std::copy(myTable[i][j], myTable[i][j] + bins, previousRows[j]);
    for (int j = 0; j + 1 < myTableDim1; ++j)
      std::copy(&smoothed[j * bins], &smoothed[j * bins] + bins - 1, myTable[i][j]);
  }
  return true;
}

double KvSonarModel::getProb(double phi, double distance, double reading) const {
  if (myTable == nullptr) return 0;
  if (reading > myMaxRange) reading = myMaxRange;
  if (distance > myMaxRange) distance = myMaxRange;
  phi = fabs(phi);
  if (phi > 90) phi = 90;
  // The angle is truncated, the two ranges rounded; nothing is interpolated.
  const int i = truncateIndex((myTableDim0 - 1) * phi / 90);
  const int j = KvMath::roundInt(distance / myTableRes1);
  const int k = KvMath::roundInt(reading / myTableRes2);
  if (i < 0 || i >= myTableDim0 || j < 0 || j >= myTableDim1 || k < 0 || k >= myTableDim2) return 0;
  return myTable[i][j][k] * myTableRes2;
}
