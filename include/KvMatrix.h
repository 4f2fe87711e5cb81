#pragma once

// A dense matrix of doubles with the few operations a localization needs for
// the mean and spread of its samples. Misuse (an index out of range,
// mismatched shapes) is logged at Normal and answered with a fallback value,
// never with a read outside the elements.
class KvMatrix {
 public:
  KvMatrix();
  // Every element 0.
  KvMatrix(int rows, int cols);
  // value on the diagonal, 0 elsewhere.
  KvMatrix(int rows, int cols, double value);
  KvMatrix(const KvMatrix& other);
  KvMatrix& operator=(const KvMatrix& other);
  ~KvMatrix();

  // Out of range: logs and gives element (0, 0), or a scratch value when the
  // matrix has no elements.
  double& operator()(int i, int j);
  // Mismatched shapes: logs and gives a copy of other.
  KvMatrix operator+(KvMatrix other);
  // other's rows must equal this matrix's columns; otherwise logs and gives
  // a copy of other.
  KvMatrix operator*(KvMatrix other);
  // getRows() x other's columns; all 0 when the inner sizes differ.
  KvMatrix multiply(KvMatrix& other);
  KvMatrix operator*(double s);
  void set(double v);
  void setDiagonal(double v);
  KvMatrix transpose();

  int getRows() const { return myRows; }
  int getCols() const { return myCols; }

 private:
  void allocate();
  void deallocate();
  void copy(const KvMatrix& other);
  bool hasElements() const { return myRows > 0 && myCols > 0 && myElement != nullptr; }

  int myRows;
  int myCols;
  double** myElement;
  // What an out-of-range index gets when there is no element (0, 0).
  double myScratch;
};
