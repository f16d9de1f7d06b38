#pragma once
// The emitter shapes: where a new particle is born and how it leaves. Each adds the emitter's
// position and velocity to what it draws; the base does the rest (frames, history, counting).
#include "Ky/particles/KyPsEmitter.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyTriangleMeshBVTree;

// A disc of `radius` across the normal; speeds along the normal, tilted by up to the spread.
class KY_CORE_API KyDiscEmitter : public KyPsEmitter {
  KY_DECLARE_CLASS_TYPE(KyDiscEmitter, 331)

 public:
  KyDiscEmitter();

  void setRadius(double radius) { m_radius = radius; }
  double getRadius() const { return m_radius; }
  // Normalised (a zero vector becomes (1, 0, 0)); the in-plane axes follow.
  void setNormal(double x, double y, double z);
  void setNormal(const double* n) { setNormal(n[0], n[1], n[2]); }
  void getNormal(double* out) const;
  void getAxes(double* first, double* second) const;
  // Clamped from above to pi/2.
  void setVelocityAngularSpread(double spread) override;

 protected:
  void randomPositionAndVelocity(float* p, float* v) override;
  void randomPositionsAndVelocities(const VectorAccessor& p, const VectorAccessor& v, int32_t n) override;

 private:
  void draw(float* p, float* v);

  double m_radius = 1.0;
  double m_normal[3] = {1.0, 0.0, 0.0};
  double m_axis1[3] = {0.0, 1.0, 0.0};
  double m_axis2[3] = {0.0, 0.0, 1.0};
  double m_sinSpread = 0.0;
  double m_cosSpread = 1.0;
};

// A rectangle of sizes along its two axes, centred on the emitter position.
class KY_CORE_API KyRectangleEmitter : public KyPsEmitter {
  KY_DECLARE_CLASS_TYPE(KyRectangleEmitter, 327)

 public:
  KyRectangleEmitter();

  void setSize(double first, double second) {
    m_size1 = first;
    m_size2 = second;
  }
  void getSize(double* first, double* second) const {
    *first = m_size1;
    *second = m_size2;
  }
  // The first axis keeps a1's direction, the second lies in the plane of a1 and a2 on a2's side,
  // and the normal completes a right-handed frame.
  void setAxes(const double* a1, const double* a2);
  void getAxes(double* first, double* second, double* normal) const;
  // Clamped from above to pi/2.
  void setVelocityAngularSpread(double spread) override;

 protected:
  void randomPositionAndVelocity(float* p, float* v) override;

 private:
  double m_size1 = 1.0;
  double m_size2 = 1.0;
  double m_normal[3] = {1.0, 0.0, 0.0};
  double m_axis1[3] = {0.0, 1.0, 0.0};
  double m_axis2[3] = {0.0, 0.0, 1.0};
  double m_sinSpread = 0.0;
  double m_cosSpread = 1.0;
};

// The surface of a sphere of `radius`; particles leave radially at the drawn speed.
class KY_CORE_API KySphereEmitter : public KyPsEmitter {
  KY_DECLARE_CLASS_TYPE(KySphereEmitter, 328)

 public:
  KySphereEmitter();

  void setRadius(double radius) { m_radius = radius; }
  double getRadius() const { return m_radius; }

 protected:
  explicit KySphereEmitter(EmitterType type);
  void randomPositionAndVelocity(float* p, float* v) override;

  double m_radius = 1.0;
};

// The triangles of a mesh (one drawn per particle, not weighted by area); speeds along the
// triangle's normal, within the spread.
class KY_CORE_API KyTriangleMeshEmitter : public KyPsEmitter {
  KY_DECLARE_CLASS_TYPE(KyTriangleMeshEmitter, 329)

 public:
  explicit KyTriangleMeshEmitter(KyTriangleMeshBVTree* mesh);
  ~KyTriangleMeshEmitter() override;

  void setTriangleMesh(KyTriangleMeshBVTree* mesh);
  KyTriangleMeshBVTree* getTriangleMesh() const;
  void setVelocityAngularSpread(double spread) override;

 protected:
  void randomPositionAndVelocity(float* p, float* v) override;
  bool canDraw() const override;

 private:
  KySmartPtr<KyTriangleMeshBVTree> m_mesh;
  double m_cosSpread = 1.0;
};

// A point, or with a radius the space outside a sphere around it (normally distributed tail).
class KY_CORE_API KyPointEmitter : public KyPsEmitter {
  KY_DECLARE_CLASS_TYPE(KyPointEmitter, 410)

 public:
  KyPointEmitter();

  void setRadius(double radius) { m_radius = radius; }
  double getRadius() const { return m_radius; }

 protected:
  void randomPositionAndVelocity(float* p, float* v) override;

 private:
  double m_radius = 0.0;
};

}  // namespace Ky
