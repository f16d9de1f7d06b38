/*
 * Starts the matrix empty with null pointers, stubs out element writes and statistics, reports the
 * size without padding, and turns solveUnits into one solveUnit call per entry, in order.
 */
#include "LCPMatrix.h"

LCPMatrix::LCPMatrix()
    : size(0), column_solved(nullptr), inverse(nullptr), inverse_stride(0), memory_handler(nullptr), flags(0) {}

LCPMatrix::LCPMatrix(const LCPMatrix&) = default;

LCPMatrix& LCPMatrix::operator=(const LCPMatrix&) = default;

LCPMatrix::~LCPMatrix() = default;

double LCPMatrix::setElement(int32_t, int32_t, double) { return 0.0; }

void LCPMatrix::calcStatistics(const ZandsConstraints*) {}

int32_t LCPMatrix::getPaddedSize() const { return size; }

void LCPMatrix::solveUnits(double* const* x, const int32_t* k, int32_t count) {
  for (int32_t c = 0; c < count; ++c) solveUnit(x[c], k[c]);
}
