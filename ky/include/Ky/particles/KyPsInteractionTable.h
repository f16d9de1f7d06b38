#pragma once
// A scalar function of distance sampled at up to 100 equally spaced points, so that the pair loops
// of the particle forces read a table instead of evaluating powers. A derived class supplies the
// function (computeValue) and fills the table at the end of its constructor.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyPsInteractionTable {
 public:
  enum { kMaxSamples = 100 };

  // An empty table: no samples, every entry 0.
  KyPsInteractionTable();
  // Not filled: a derived class calls setTableContent once its computeValue is in force. More
  // than 100 samples are cut to 100.
  KyPsInteractionTable(int32_t samples, double minDist, double maxDist, double coefficient);
  KyPsInteractionTable(const KyPsInteractionTable& other) = default;
  // Copies every field; the destination keeps its own class.
  KyPsInteractionTable& operator=(const KyPsInteractionTable& other) = default;
  virtual ~KyPsInteractionTable();

  // The tabulated function; 0 everywhere for the base class.
  virtual double computeValue(double x) const;

  // Samples computeValue at minDist + k (maxDist - minDist) / (samples - 1).
  void setTableContent();
  // Takes the other table's range, coefficient and step and its samples; entries past its count
  // stay as they were, and this table keeps its own computeValue.
  void copyFrom(const KyPsInteractionTable* other);
  // Prints to stdout, for a check by eye, the points where the samples and computeValue disagree.
  void testTable() const;

  // The sample at index (int)(x * inverseStep), counted from 0 (not from minDist). An index at or
  // past the sample count (or a negative or NaN argument) gives 0: no contribution.
  double getValue(double x) const {
    const double t = x * inverseStep;
    if (!(t >= 0.0 && t < static_cast<double>(sampleCount))) return 0.0;
    return values[static_cast<int32_t>(t)];
  }

  double getMinDist() const { return minDist; }
  double getMaxDist() const { return maxDist; }
  double getCoefficient() const { return coefficient; }
  double getInverseStep() const { return inverseStep; }
  int32_t getSampleCount() const { return sampleCount; }
  // Entry k of the 100, whatever the sample count.
  double getSample(int32_t k) const { return values[k]; }

 protected:
  double values[kMaxSamples];
  int32_t sampleCount = 0;
  double minDist = 0.0;
  double maxDist = 0.0;
  double coefficient = 0.0;  // for the computeValue of derived classes
  double inverseStep = 1.0;
};

// The Lennard-Jones repulsion coefficient r^-12 over distance.
class KY_CORE_API KyPsLennardJonesInteractionTable : public KyPsInteractionTable {
 public:
  KyPsLennardJonesInteractionTable(int32_t samples, double minDist, double maxDist, double coefficient);
  double computeValue(double r) const override;
};

}  // namespace Ky
