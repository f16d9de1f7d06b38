#pragma once
// In-place access to the partitions of a dynamics world while it solves them: their parts and
// constraint rows, the row terms, Jacobian blocks, multipliers and statistics. Step checks use it
// between the solver stages. Every view is a handle over the world's partition arrays and the
// solver's rows; nothing is copied, and setters act on the current solve.
#include <cstdint>
#include <ostream>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

struct ZandWorld;
struct ZandBody;
struct ZandBaseConstraint;
struct ZandsConstraints;
struct ZandsParameters;
struct ZandPartitionOutput;
class ZandsConstraintFrames;

namespace Ky {

class KyPart;
class KyConstraint;
class KyUniverse;

class KY_CORE_API KyPartitionFilter {
 public:
  class Part;
  class Constraint;

  struct KY_CORE_API PartitionStatistics {
    bool primary = false;
    int32_t partCount = 0;
    int32_t constraintCount = 0;
    int32_t couplingConstraintCount = 0;
    int32_t couplingIterations = 0;
    int32_t rowCount = 0;
    int32_t iterationSum = 0;
    int32_t iterationMax = 0;
    int32_t failureCount = 0;
    double solveTime = 0.0;
    double residual = 0.0;
    double envelopeFraction = 0.0;
    double zeroInEnvelopeFraction = 0.0;
  };

  class KY_CORE_API Part {
   public:
    explicit Part(ZandBody* body) : m_body(body) {}
    ZandBody* getZandBody() const { return m_body; }
    KyPart* getKyPart() const;
    KyMath::Vector3T<double> getConstraintForce() const;
    KyMath::Vector3T<double> getConstraintTorque() const;
    KyMath::Vector3T<double> getExternalForce() const;
    KyMath::Vector3T<double> getExternalTorque() const;
    // The 3x3 inertia in the rotation block, the mass below the first column, else identity.
    KyTransform getMassMatrix() const;
    // The stabilised inverse inertia and inverse mass in the same form.
    void getStabilizedInverseMassMatrix(KyTransform& out) const;
    void getStabilizedInverseMassMatrix(double out[6][6]) const;
    // False, with `out` unchanged, for a singular inertia block.
    static bool inverseMassMatrix(const KyTransform& massMatrix, KyTransform& out);

   private:
    ZandBody* m_body;
  };

  class KY_CORE_API Constraint {
   public:
    Constraint(ZandBaseConstraint* record, ZandsConstraints* rows, int32_t index, ZandPartitionOutput* output);

    ZandBaseConstraint* getZandConstraint() const { return m_record; }
    // Not for a contact.
    KyConstraint* getKyConstraint() const;
    // "KyDynamicsContact" for a contact.
    const char* getKyConstraintClassName() const;
    int32_t getInternalConstraintType() const;
    bool isContact() const { return getInternalConstraintType() == 5; }
    int32_t getIndex() const { return m_index; }
    int32_t getFirstRow() const { return m_firstRow; }
    int32_t getPartCount() const;
    int32_t getRowCount() const;

    uint32_t getRowMode(int32_t row) const;
    static bool isRowLinear(uint32_t mode) { return (mode & 2u) != 0; }
    static bool isRowPosition(uint32_t mode) { return (mode & 8u) != 0; }
    static bool isRowControlled(uint32_t mode) { return (mode & 32u) != 0; }

    double getRowPhi(int32_t row) const;
    void setRowPhi(int32_t row, double value);
    double getRowVelocityTerm(int32_t row) const;
    void setRowVelocityTerm(int32_t row, double value);
    double getRowUpperForce(int32_t row) const;
    void setRowUpperForce(int32_t row, double value);
    double getRowLowerForce(int32_t row) const;
    void setRowLowerForce(int32_t row, double value);
    double getRowFrictionCoefficient(int32_t row) const;
    void setRowFrictionCoefficient(int32_t row, double value);
    double getRowEpsilon(int32_t row) const;
    void setRowEpsilon(int32_t row, double value);
    double getRowGamma(int32_t row) const;
    void setRowGamma(int32_t row, double value);
    uint32_t getRowRefNormal(int32_t row) const;
    void setRowRefNormal(int32_t row, uint32_t value);

    // The n-th present body of the record's slots.
    Part getPart(int32_t n) const;
    int32_t getPartIndex(int32_t n) const;
    KyMath::Vector3T<double> getPartForce(int32_t n) const;
    KyMath::Vector3T<double> getPartTorque(int32_t n) const;
    const double* getPartJacobianRow(int32_t n, int32_t row) const;
    const double* getJacobian(int32_t n) const;
    const double* getPartJacobianInvMRow(int32_t n, int32_t row) const;
    const double* getJacobianInvM(int32_t n) const;
    double* getLambda() const;
    // Null when the solve keeps no pivot counts.
    int32_t* getPivotingCountArray() const;

   private:
    int32_t block(int32_t n, const char* message) const;

    ZandBaseConstraint* m_record;
    ZandsConstraints* m_rows;
    int32_t m_index;
    int32_t m_rowIndex;
    int32_t m_firstRow;
    ZandPartitionOutput* m_output;
  };

  class KY_CORE_API Partition {
   public:
    enum IntegrationStateEnum { kIntegrationFull = 0, kIntegrationPoseOnly = 1, kIntegrationNone = 2 };

    Partition(ZandsConstraints* rows, ZandsParameters* parameters, ZandPartitionOutput* output, int32_t place,
              int32_t id);

    int32_t getPlace() const { return m_place; }
    int32_t getPartitionID() const { return m_id; }
    bool isPrimary() const;
    int32_t getRowCount() const;
    int32_t getScaledBoxRowCount() const;
    int32_t getJacobianBlockCount() const;
    int32_t getJacobianRowCount() const;
    double getRHS(int32_t row) const;
    void setRHS(int32_t row, double value);
    double* getRHSVector() const;
    double* getPhiVector() const;
    double* getVelocityTermVector() const;
    double* getLowerVector() const;
    double* getUpperVector() const;
    double* getEpsilonVector() const;
    double* getGammaVector() const;
    double* getCoefficientVector() const;
    double* getLambdaVector() const;
    int32_t* getIndexSetVector() const;
    int32_t* getIndexSetPivotCountVector() const;
    uint32_t* getScaledBoxRefIndexVector() const;
    int32_t getPartCount() const;
    int32_t getConstraintCount() const;
    int32_t getCouplingIterations() const;
    double getTimeStep() const;
    uint32_t getConstraintSolver() const;
    Part getPart(int32_t i) const;
    Constraint getConstraint(int32_t j) const;
    double getScaledBoxError() const;
    // The friction passes after the first solve of the last step (each one more LCP call).
    int32_t getScaledBoxPassCount() const;
    // 1 and 2 are kept, any other value stores 0.
    void setIntegrationState(int32_t state);
    int32_t getIntegrationState() const;
    // The solver's row record of the partition (inner API).
    ZandsConstraints* getZandsConstraints() const { return m_rows; }

   private:
    ZandsConstraints* m_rows;
    ZandsParameters* m_parameters;
    ZandPartitionOutput* m_output;
    int32_t m_place;
    int32_t m_id;
  };

  // Every partition of the world's last step when it ran in one pass, else none.
  explicit KyPartitionFilter(ZandWorld* world);
  // Partitions first .. end - 1 of the world's processing order.
  KyPartitionFilter(ZandWorld* world, int32_t first, int32_t end);
  // The same on a universe's dynamics world.
  explicit KyPartitionFilter(KyUniverse* universe);
  KyPartitionFilter(KyUniverse* universe, int32_t first, int32_t end);

  ZandWorld* getWorld() const { return m_world; }
  int32_t getFirst() const { return m_first; }
  int32_t getEnd() const { return m_end; }
  int32_t getPartitionCount() const { return m_end - m_first; }
  // The i-th partition of the range, joined with the i-th frame of the current solve.
  // A partition's rows, for step checks while the solver runs, or after a step whose partitions
  // each had a frame of their own: several threads solve small partitions in lanes, a frame per
  // thread, and those rows do not outlast the step.
  Partition getPartition(int32_t i) const;
  // What each solve left, kept after any step.
  PartitionStatistics getPartitionStatistics(int32_t i) const;
  void getPartitionStatistics(std::vector<PartitionStatistics>& out) const;
  // The friction passes after a partition's first solve in the last step (each one more LCP call).
  int32_t getScaledBoxPassCount(int32_t i) const;
  // True while the world hands out the range that ends with its step's last partition.
  bool isLastCallBack() const;

 private:
  ZandWorld* m_world;
  int32_t m_first;
  int32_t m_end;
  ZandsConstraintFrames* m_coupling;
  ZandPartitionOutput* m_output;
};

KY_CORE_API std::ostream& operator<<(std::ostream& stream, const KyPartitionFilter::Partition& partition);
KY_CORE_API std::ostream& operator<<(std::ostream& stream, const KyPartitionFilter::Constraint& constraint);

}  // namespace Ky
