/*
 * Tests KvMatrix construction, deep copying, arithmetic, transposition and its handling of bad
 * input. Matrices are built with numbered, whose elements all differ, so a misplaced index shows
 * up; expectEqualMatrices compares them cell by cell. Shape mismatches and out-of-range indices
 * are checked through a LogCapture, which keeps the logged lines so each test can match the exact
 * text as well as the value returned.
 */
#include <gtest/gtest.h>

#include "Kesto.h"
#include "LogCapture.h"

namespace {

// A rows x cols matrix whose element (i, j) is 10 * i + j + first.
KvMatrix numbered(int rows, int cols, double first = 1) {
  KvMatrix m(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) m(i, j) = 10 * i + j + first;
  return m;
}

// Shapes are asserted first so the element loop never indexes past either matrix; each failing
// cell reports its i,j.
void expectEqualMatrices(KvMatrix a, KvMatrix b) {
  ASSERT_EQ(a.getRows(), b.getRows());
  ASSERT_EQ(a.getCols(), b.getCols());
  for (int i = 0; i < a.getRows(); i++)
    for (int j = 0; j < a.getCols(); j++) EXPECT_EQ(a(i, j), b(i, j)) << i << "," << j;
}

TEST(KvMatrix, ConstructsEmptyZeroAndDiagonalMatrices) {
  KvMatrix empty;
  EXPECT_EQ(empty.getRows(), 0);
  EXPECT_EQ(empty.getCols(), 0);

  KvMatrix zeros(2, 3);
  ASSERT_EQ(zeros.getRows(), 2);
  ASSERT_EQ(zeros.getCols(), 3);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(zeros(i, j), 0);

  // The third argument fills only the diagonal, so the transpose must equal the matrix itself.
  KvMatrix diag(3, 3, 2.5);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(diag(i, j), i == j ? 2.5 : 0);
  expectEqualMatrices(diag.transpose(), diag);
}

TEST(KvMatrix, CopiesAreDeep) {
  KvMatrix a = numbered(2, 2);
  KvMatrix copy(a);
  KvMatrix assigned;
  assigned = a;
  // Changing a after copying shows that copy and assigned hold their own storage, since both still
  // read 1 at (0,0).
  a(0, 0) = 99;
  EXPECT_EQ(copy(0, 0), 1);
  EXPECT_EQ(assigned(0, 0), 1);
  // Self-assignment must keep the contents: (1,1) of numbered(2,2) is 10*1 + 1 + 1 = 12.
  assigned = assigned;
  EXPECT_EQ(assigned(1, 1), 12);
}

TEST(KvMatrix, AddsMultipliesScalesAndTransposes) {
  // Element (i,j) of the sum is (10i+j+1) + (10i+j) = 20i + 2j + 1; for example, (1,2) gives 25.
  KvMatrix sum = numbered(2, 3) + numbered(2, 3, 0);
  KvMatrix scaled = numbered(2, 3) * 3.0;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(sum(i, j), 20 * i + 2 * j + 1);
      EXPECT_EQ(scaled(i, j), 3 * (10 * i + j + 1));
    }
  KvMatrix filled(2, 2);
  filled.set(7);
  EXPECT_EQ(filled(1, 0), 7);

  KvMatrix a = numbered(2, 3);  // rows 1 2 3 / 11 12 13
  KvMatrix b = numbered(3, 4);
  // The expected product is recomputed by the k loop below; for example, (0,0) = 1*1 + 2*11 + 3*21
  // = 86.
  KvMatrix product = a * b;
  ASSERT_EQ(product.getRows(), 2);
  ASSERT_EQ(product.getCols(), 4);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 3; k++) sum += a(i, k) * b(k, j);
      EXPECT_EQ(product(i, j), sum);
    }

  KvMatrix t = a.transpose();
  ASSERT_EQ(t.getRows(), 3);
  ASSERT_EQ(t.getCols(), 2);
  EXPECT_EQ(t(2, 1), 13);

  KvMatrix d = numbered(2, 2);
  // setDiagonal writes 4 on the diagonal and zeros everywhere else, so d equals the diagonal
  // constructor's result.
  d.setDiagonal(4);
  expectEqualMatrices(d, KvMatrix(2, 2, 4));
}

TEST(KvMatrix, MismatchedShapesLogAndGiveTheOtherOperand) {
  kvtest::LogCapture log;
  // Adding 3x3 to 3x2 logs both shapes and returns the right operand unchanged.
  KvMatrix sum = numbered(3, 3) + numbered(3, 2, 5);
  EXPECT_TRUE(log.contains("KvMatrix::Illegal + 3, 3  3,2"));
  expectEqualMatrices(sum, numbered(3, 2, 5));

  // The inner sizes 3 and 2 disagree, so the product also logs and returns the right operand.
  KvMatrix product = numbered(2, 3) * numbered(2, 3, 7);
  EXPECT_TRUE(log.contains("KvMatrix::Illegal * 2, 3  2, 3"));
  expectEqualMatrices(product, numbered(2, 3, 7));

  log.clear();
  KvMatrix b = numbered(2, 3);
  // multiply with the same mismatched shapes logs nothing and, as expected here, gives a 2x3 zero
  // matrix.
  KvMatrix silent = numbered(2, 3).multiply(b);
  EXPECT_TRUE(log.lines().empty());
  expectEqualMatrices(silent, KvMatrix(2, 3));
}

TEST(KvMatrix, IndexOutOfRangeLogsAndGivesTheFirstElement) {
  kvtest::LogCapture log;
  KvMatrix m = numbered(3, 3);
  // Row 3 is one past the last row; the read returns element (0,0), which is 1, and logs the index
  // with its bound.
  EXPECT_EQ(m(3, 0), 1);
  EXPECT_TRUE(log.contains("KvMatrix::Illegal index 3/3  0/3"));
  EXPECT_EQ(m(-1, 2), 1);
  EXPECT_EQ(m(0, 3), 1);

  // Without elements there is nothing to read; a scratch value answers.
  KvMatrix empty;
  // An empty matrix has no cells, and the test expects the next read to give 0, so the written 5
  // does not show through.
  empty(1, 1) = 5;
  EXPECT_EQ(empty(0, 0), 0);
  EXPECT_TRUE(log.contains("KvMatrix::Illegal index 0/0  0/0"));
}

}  // namespace
