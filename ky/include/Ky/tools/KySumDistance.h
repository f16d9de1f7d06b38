#pragma once
// A line running through up to six parts in order, as a cable over pulleys or a tackle: the sum
// over its segments (slot i to slot i + 1) of each segment's length times its line count (its
// number of strands) is driven towards a target distance. A segment may bend through a fixed
// world point. The target can move at a set speed between limits; by default the line only
// pulls.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KySumDistance : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KySumDistance, 418)

 public:
  typedef KyMath::Vector3T<double> Vector3;
  static const int kMaxSegmentCount = 5;

  // No parts; one strand per segment.
  KySumDistance();
  // A line through three parts, attached at their origins: segments 0 and 1 with one strand
  // each, the others unused.
  KySumDistance(double distance, KyPart* part0, KyPart* part1, KyPart* part2);
  ~KySumDistance() override;

  // Segments from 0 up to the first whose slots are both empty or whose line count is 0.
  int getSegmentCount() const;
  // The weighted length of the counted segments, through their mid points.
  double getCurrentDistance() const;
  // The target becomes the plain sum of the counted segments' straight lengths, without line
  // counts or mid points; returned.
  double resetDistance();

  void setDistance(double distance);
  double getDistance() const;
  void setMinDistance(double distance);
  double getMinDistance() const;
  void setMaxDistance(double distance);
  double getMaxDistance() const;
  // Time over which a length error is taken up; must be positive.
  void setResponseTime(double time);
  double getResponseTime() const;
  void setMaxForce(double force);
  double getMaxForce() const;
  void setMinForce(double force);
  double getMinForce() const;
  // Rate at which the target moves.
  void setDistanceVelocity(double velocity);
  double getDistanceVelocity() const;

  // A world point the segment bends through.
  void addSegmentMidPoint(int segment, const Vector3& point);
  void removeSegmentMidPoint(int segment);
  // Whether the segment bends; the point is copied when asked for.
  bool getSegmentMidPoint(int segment, Vector3* point) const;

  // Puts the part into the slot (0 to 5) with its attachment in its own frame; from slot 3 down,
  // the parts above move up one slot with their attachments and line counts (a part in slot 5
  // drops out).
  void insertPart(int slot, KyPart* part, const double* positionRel);
  // Empties the slot (0 to 5); the parts above move down one slot.
  void retrievePart(int slot);
  // The first slot holding the part.
  void retrievePart(KyPart* part);

 protected:
  void _setLineCount(int segment, double count);
  double _getLineCount(int segment) const;

  void _reset() override;
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;

 private:
  void init();
  // Slot `from`'s part and relative attachment move to slot `to`; `from` is left empty.
  void movePart(int from, int to);
  bool checkSegment(int segment, int line, const char* message) const;
};

class KY_CORE_API KySumDistanceState : public KyConstraintState {
 public:
  double distance = 0.0;
  // The speed the host winds it at: one set after the save goes back with the restore.
  double distanceVelocity = 0.0;
};

}  // namespace Ky
