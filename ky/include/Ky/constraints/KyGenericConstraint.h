#pragma once
// A constraint whose equations are written by code at every solve: a subclass overrides
// `update`, which the dynamics world calls while it builds the step's rows, and writes Jacobian
// rows, errors, bounds and strengths through the ConstraintInternal handed to it.
// `updateKinematic` runs once per kinematic advance, before the rows are built.
#include <cstdint>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"
#include "KyMath/QuaternionT.h"
#include "KyMath/Vector3T.h"

struct ZandBaseConstraint;

namespace Ky {

class KY_CORE_API KyGenericConstraint : public KyConstraint {
 public:
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 420; }
  bool isOfClassType(int type) const override { return KyClassIdentity::contains(getIDVector(), type); }
  bool isOfExactClassType(int type) const override { return type == 420; }
  int getExactClassType() const override { return 420; }
  const char* getClassName() const override { return "KyGenericConstraint"; }

  // The row arrays of one build, indexed by the constraint's row (0 to 15).
  class KY_CORE_API ConstraintInternalFactors {
   public:
    double* phi = nullptr;      // position error
    double* v0 = nullptr;       // velocity target
    double* min = nullptr;      // lower force bound
    double* max = nullptr;      // upper force bound
    double* epsilon = nullptr;  // compliance term
    double* gamma = nullptr;    // stabilisation factor
    double** jacobian = nullptr;  // per body slot: rows of 6 doubles (linear, then angular)
    uint32_t* flags = nullptr;  // 2 linear, 4 angular, 8 stiffness, 16 loss, 32 strength set here
    void* unused0 = nullptr;
    void* unused1 = nullptr;
    double invTimeStep = 0.0;
    // Rows the arrays above hold: the constraint's maximum row count, or less where its partition
    // has less room; at most 16.
    int rowCount = 16;

    // A velocity-level row with the loss as its compliance.
    void setStrength(int row, double loss);
    // A position-level row of the stiffness and damping; an infinite damping makes it rigid.
    // A stiffness of 0 or less (or NaN) leaves the row free: bounds 0 and 0, no compliance.
    // Both refuse a row the arrays do not hold.
    void setStrength(int row, double stiffness, double damping);
  };

  // The view of this constraint's rows during one build. Every equation writes at rowAdded and
  // advances it; one that does not fit, or names a slot or axis that does not exist, writes
  // nothing and returns 0.
  class KY_CORE_API ConstraintInternal {
   public:
    typedef KyMath::Vector3T<double> Vector3;

    ConstraintInternal(ZandBaseConstraint* record, int partCount, int maxRowCount, double invTimeStep);

    KyTransform& getAttachment(int i) { return *attachments[i]; }
    const KyTransform& getAttachment(int i) const { return *attachments[i]; }
    // Axis j (0, 1, 2: x, y, z) of attachment i's world frame.
    Vector3& getAttachmentAxis(int i, int j);
    const Vector3& getAttachmentAxis(int i, int j) const;
    Vector3& getAttachmentPos(int i) { return getAttachmentAxis(i, 3); }
    const Vector3& getAttachmentPos(int i) const { return getAttachmentAxis(i, 3); }
    Vector3& getAttachmentPosRel(int i) { return *attachmentPosRel[i]; }
    const Vector3& getAttachmentPosRel(int i) const { return *attachmentPosRel[i]; }
    double* getJacobianRow(int i, int row) { return factors.jacobian[i] + 6 * row; }
    const double* getJacobianRow(int i, int row) const { return factors.jacobian[i] + 6 * row; }
    double* getJacobianLinear(int i, int row) { return getJacobianRow(i, row); }
    const double* getJacobianLinear(int i, int row) const { return getJacobianRow(i, row); }
    double* getJacobianAngular(int i, int row) { return getJacobianRow(i, row) + 3; }
    const double* getJacobianAngular(int i, int row) const { return getJacobianRow(i, row) + 3; }
    int getRowAdded() const { return rowAdded; }

    // Origins of attachments 0 and 1 together: along the world axes (frame < 0) or the axes of
    // attachment `frame`. 3 rows.
    int addSphericalConstraint(int frame);
    // Separation on the plane normal to axis `axis` of attachment `frame`, or to a given axis.
    int addDot2Constraint(const Vector3& separation, int frame, int axis);
    int addDot2Constraint(const Vector3& separation, int frame, const Vector3& axis);
    // Axis j0 of attachment 0 perpendicular to axis j1 of attachment 1.
    int addDot1Constraint(int j0, int j1);
    // The relative orientation of attachments 0 and 1 held at q (identity), turning at w. 3 rows.
    int addSphericalLock();
    int addSphericalLock(const KyMath::QuaternionT<double>& q, const Vector3& w);
    // One angular row about the axis, unbounded; error and target are left to the caller.
    int addAxialRow(const Vector3& axis);
    // The distance of the origins of attachments 0 and 1.
    int addDistanceConstraint(double distance);
    // Origin of attachment P at `distance` from the line through origin Q along axis j of Q;
    // `along` receives the position of P's foot on the line.
    int addLinePointDistanceConstraint(unsigned pointSlot, unsigned lineSlot, unsigned axis, double distance,
                                       double& along);
    // (origin 0 - origin 1) . axis `axis` of attachment `frame`.
    double getLinearPosition(int frame, int axis) const;
    // The angle about axis `axis` of attachment `frame`, within pi of the reference.
    double getAngularPosition(int frame, int axis, double reference) const;
    void printRows() const;

    int partCount = 0;
    int maxRowCount = 0;
    int rowAdded = 0;
    KyTransform* attachments[6] = {};
    Vector3* attachmentPosRel[6] = {};
    ConstraintInternalFactors factors;
    ZandBaseConstraint* constraint = nullptr;

   private:
    // Whether n rows fit from rowAdded; logs the refusal.
    bool fits(int n, const char* operation) const;
    bool validSlot(int slot, const char* operation) const;
  };

  // Part count clamped to 1..6, maximum rows to 1..16.
  explicit KyGenericConstraint(int partCount = 2, int maxRowCount = 6);
  ~KyGenericConstraint() override;

  // Writes the rows of one solve.
  virtual void update(ConstraintInternal* internal) = 0;
  // Once per kinematic advance, before the rows are built.
  virtual void updateKinematic(double h);
  virtual void resetKinematic();

  int getMaxRowCount() const;

  // Appends a named equation at the next index and returns that index. Rows are not counted
  // against the maximum here.
  int addConstraintEquationDefinition(const char* name);

  // q = conj(W1) * W0, Wk the world orientation of slot k's attachment frame (its body's
  // orientation times the frame's orientation in that body), so W0 = W1 * q.
  void getAttachmentRelativeQuaternion(KyMath::QuaternionT<double>& q) const;

 protected:
  // The force of the row in the last solve.
  double getLambda(int row) const;

  // The common reset, then the record's own; owner and frictions point back here afterwards.
  void _reset() override;
  // The rows are the subclass's own: no equation maps onto a friction slot.
  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;
};

}  // namespace Ky
