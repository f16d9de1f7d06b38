/*
 * Applies equal and opposite forces to two parts at the midpoint of their positions, sized by the
 * tension line's length times a magnitude. The direction is radial, radial across the line, or
 * random across the line. The generator belongs to the object, so the same seed and order of calls
 * repeat the same directions.
 */
#include "Ky/responses/Snapback.h"

#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;

constexpr double kMinLength = 1e-7;

// Needs an axis of unit length; otherwise some of the component would remain.
Vec3 withoutComponent(const Vec3& v, const Vec3& unitAxis) { return v - unitAxis * v.dot(unitAxis); }

}  // namespace

Snapback::Snapback() { m_random.seed(0); }

Snapback::~Snapback() = default;

void Snapback::setSeed(unsigned int seed) { m_random.seed(seed); }

Vec3 Snapback::applySnapback(DirectionMode mode, double magnitude, const Vec3& tensionLine, const Vec3& position,
                             KyPart* first, KyPart* second) {
  if (!first || !second) return Vec3();
  const double lineLength = tensionLine.norm();
  Vec3 axis(0.0, 0.0, 1.0);
  if (lineLength < kMinLength) {
    LogTrace("Snapback::setTensionLineAxis:Invalid axis. Using world space z axis instead.\n");
  } else {
    axis = tensionLine * (1.0 / lineLength);
  }
  const Vec3 centre = (first->getPosition() + second->getPosition()) * 0.5;

  Vec3 d;
  switch (mode) {
    case kSnapbackRadial:
      d = position - centre;
      break;
    case kSnapbackRadialPerpendicular:
      d = withoutComponent(position - centre, axis);
      break;
    default: {
      // Separate statements fix the order of the draws, which constructor arguments would leave
      // unspecified.
      const double x = m_random.generateSym(1.0);
      const double y = m_random.generateSym(1.0);
      const double z = m_random.generateSym(1.0);
      d = withoutComponent(Vec3(x, y, z), axis);
      break;
    }
  }
  const double dLength = d.norm();
  d = dLength < kMinLength ? Vec3(0.0, 1.0, 0.0) : d * (1.0 / dLength);

  // A line of length 2 and a magnitude of 5 give a force of 10.
  const Vec3 force = d * (lineLength * magnitude);
  first->addForceAtAbsolutePosition(force, centre);
  second->addForceAtAbsolutePosition(-force, centre);
  return force;
}

}  // namespace Ky
