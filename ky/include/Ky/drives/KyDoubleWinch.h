#pragma once
// A line running between two pulleys (slots 0 and 1): it leaves each pulley where it is tangent
// to it, and its length follows the pulleys' turning and a set speed, between limits. The line
// may run several times between the pulleys (its line count); by default it only pulls. Its
// force is its one equation's, getConstraintEquationForce(0), in N: the pull between the
// pulleys (all strands together), negative while the line pulls. At its longest or shortest the
// line holds there: pulleys turning on past the limit feed it nothing and turn free of it (the
// line does not stop a drive that turns a pulley on).
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyDoubleWinch : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyDoubleWinch, 417)

 public:
  typedef KyMath::Vector3T<double> Vector3;

  // No parts; radii 1, one strand.
  KyDoubleWinch();
  // World positions (the pulley centres) and axes (the primary one is the pulley's rotation
  // axis); the line's length is taken from the pulleys as they are.
  KyDoubleWinch(KyPart* pulley0, KyPart* pulley1, double radius0, double radius1, const double* position0,
                const double* position1, const double* primaryAxis0, const double* primaryAxis1,
                const double* secondaryAxis0, const double* secondaryAxis1);
  ~KyDoubleWinch() override;

  // Pulley 0 or 1; another index is reported and nothing changes (0 is returned).
  void setRadius(int pulley, double radius);
  double getRadius(int pulley) const;
  void setFirstRadius(double radius) { setRadius(0, radius); }
  double getFirstRadius() const { return getRadius(0); }
  void setSecondRadius(double radius) { setRadius(1, radius); }
  double getSecondRadius() const { return getRadius(1); }

  // Strands between the pulleys; must be positive.
  void setLineCount(double count);
  double getLineCount() const;
  void setMaxForce(double force);
  double getMaxForce() const;
  void setMinForce(double force);
  double getMinForce() const;
  // m/s of all strands together, positive paying out; taken at once: ramp it. While the line is
  // taut its advance wakes the pulleys' parts, as a moving lock does.
  void setLineLengthVelocity(double velocity);
  double getLineLengthVelocity() const;
  // All strands together.
  void setLineLength(double length);
  double getLineLength() const;
  void setMinLineLength(double length);
  double getMinLineLength() const;
  void setMaxLineLength(double length);
  double getMaxLineLength() const;
  // The pulleys' motion relative to each other turns the line as well.
  void setConsiderPulleyLinearVelocity(bool on);
  bool getConsiderPulleyLinearVelocity() const;

  // The tangent points, from the pulleys as they are.
  void recomputeLineAttachment();
  // Where the line leaves pulley 0 or 1, as last computed; (0, 0, 0) for another index.
  Vector3 getLineAttachment(int pulley) const;
  // The line length becomes the current one.
  void resetLineLength();
  // The current line length, not stored.
  double updateAndGetCurrentLineLength();

  // Refinement passes of the line's tangent points, at least 1 (5 by default).
  static void setLineAttachmentPositionAccuracy(int count);
  static int getLineAttachmentPositionAccuracy();

 protected:
  void _reset() override;
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;

 private:
  void init();
};

// The line's length and the speed it is paid out at: a speed the host set after the save goes
// back to the saved one, as a lock's velocity does.
class KY_CORE_API KyDoubleWinchState : public KyConstraintState {
 public:
  double lineLength = 0.0;
  double lineLengthVelocity = 0.0;
  // The line length when the last step built it: the host's lengthening since lets a loaded line
  // go slack.
  double builtLineLength = 0.0;
};

}  // namespace Ky
