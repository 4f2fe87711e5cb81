/*
 * A dense matrix of doubles, stored as an array of separately allocated rows. Allocation never
 * throws: when memory runs short the matrix becomes 0 by 0, and operations check hasElements
 * before touching cells. Copying duplicates the cells through copy. Operators given mismatched
 * shapes log and return a fallback value.
 */
#include "KvMatrix.h"

#include <new>

#include "Lumo/KvLog.h"

KvMatrix::KvMatrix() : myRows(0), myCols(0), myElement(nullptr), myScratch(0) {}

KvMatrix::KvMatrix(int rows, int cols)
    : myRows(rows), myCols(cols), myElement(nullptr), myScratch(0) {
  allocate();
}

KvMatrix::KvMatrix(int rows, int cols, double value)
    : myRows(rows), myCols(cols), myElement(nullptr), myScratch(0) {
  allocate();
  // For a square matrix this is value times the identity; a 2 by 3 matrix with 5 gets 5 at (0,0)
  // and (1,1) and zeros elsewhere.
  setDiagonal(value);
}

KvMatrix::KvMatrix(const KvMatrix& other) : myRows(0), myCols(0), myElement(nullptr), myScratch(0) {
  copy(other);
}

KvMatrix& KvMatrix::operator=(const KvMatrix& other) {
  if (this != &other) {
    // The rows must be freed while myRows still holds the old count, because copy overwrites it.
    deallocate();
    copy(other);
  }
  return *this;
}

KvMatrix::~KvMatrix() {
  deallocate();
}

double& KvMatrix::operator()(int i, int j) {
  if (i >= 0 && i < myRows && j >= 0 && j < myCols && myElement != nullptr) return myElement[i][j];
  KvLog::log(KvLog::Normal, "\nKvMatrix::Illegal index %d/%d  %d/%d\n", i, myRows, j, myCols);
  // A bad index still yields a reference: to cell (0,0), or to a zeroed scratch value when there
  // are no cells, so a write through it changes one of those.
  if (hasElements()) return myElement[0][0];
  myScratch = 0;
  return myScratch;
}

KvMatrix KvMatrix::operator+(KvMatrix other) {
  if (myRows != other.myRows || myCols != other.myCols) {
    KvLog::log(KvLog::Normal, "\nKvMatrix::Illegal + %d, %d  %d,%d\n", myRows, myCols, other.myRows,
               other.myCols);
    // On a shape mismatch the caller gets the right operand back unchanged.
    return other;
  }
  KvMatrix sum(*this);
  if (sum.hasElements())
    for (int i = 0; i < myRows; i++)
      for (int j = 0; j < myCols; j++) sum.myElement[i][j] += other.myElement[i][j];
  return sum;
}

KvMatrix KvMatrix::operator*(KvMatrix other) {
  if (other.myRows != myCols) {
    KvLog::log(KvLog::Normal, "\nKvMatrix::Illegal * %d, %d  %d, %d\n", myRows, myCols,
               other.myRows, other.myCols);
    return other;
  }
  return multiply(other);
}

KvMatrix KvMatrix::multiply(KvMatrix& other) {
  // 2 by 3 times 3 by 4 gives 2 by 4. On a mismatch or an empty operand the product stays all
  // zeros.
  KvMatrix product(myRows, other.myCols);
  if (other.myRows != myCols || !product.hasElements() || !hasElements() || !other.hasElements())
    return product;
  for (int i = 0; i < myRows; i++)
    for (int j = 0; j < other.myCols; j++) {
      double sum = 0;
      for (int k = 0; k < myCols; k++) sum += myElement[i][k] * other.myElement[k][j];
      product.myElement[i][j] = sum;
    }
  return product;
}

KvMatrix KvMatrix::operator*(double s) {
  KvMatrix scaled(*this);
  if (scaled.hasElements())
    for (int i = 0; i < myRows; i++)
      for (int j = 0; j < myCols; j++) scaled.myElement[i][j] *= s;
  return scaled;
}

void KvMatrix::set(double v) {
  if (!hasElements()) return;
  for (int i = 0; i < myRows; i++)
    for (int j = 0; j < myCols; j++) myElement[i][j] = v;
}

void KvMatrix::setDiagonal(double v) {
  if (!hasElements()) return;
  for (int i = 0; i < myRows; i++)
    for (int j = 0; j < myCols; j++) myElement[i][j] = (i == j) ? v : 0;
}

KvMatrix KvMatrix::transpose() {
  KvMatrix result(myCols, myRows);
  if (hasElements() && result.hasElements())
    for (int i = 0; i < myRows; i++)
      for (int j = 0; j < myCols; j++) result.myElement[j][i] = myElement[i][j];
  return result;
}

void KvMatrix::allocate() {
  myElement = nullptr;
  if (myRows <= 0 || myCols <= 0) return;
  // The parentheses zero-fill, so row pointers start null and deallocate can free a partly built
  // matrix; the cells also start at 0.
  myElement = new (std::nothrow) double*[myRows]();
  bool failed = myElement == nullptr;
  for (int i = 0; !failed && i < myRows; i++) {
    myElement[i] = new (std::nothrow) double[myCols]();
    failed = myElement[i] == nullptr;
  }
  if (failed) {
    KvLog::log(KvLog::Normal, "\nKvMatrix::Cannot allocate memory\n");
    deallocate();
    // After a failure the sizes drop to 0 so the matrix reads as empty.
    myRows = 0;
    myCols = 0;
  }
}

void KvMatrix::deallocate() {
  if (myElement == nullptr) return;
  for (int i = 0; i < myRows; i++) delete[] myElement[i];
  delete[] myElement;
  myElement = nullptr;
}

void KvMatrix::copy(const KvMatrix& other) {
  myRows = other.myRows;
  myCols = other.myCols;
  allocate();
  if (hasElements() && other.hasElements())
    for (int i = 0; i < myRows; i++)
      for (int j = 0; j < myCols; j++) myElement[i][j] = other.myElement[i][j];
}
