#pragma once
// The response functors of particle systems against rigid parts and sensors. The bridge runs them
// serialised, so they take no lock. Plain particles push parts and are pushed back; sensors only
// hear of particle contacts; a touch sensor's pair asks for no contact points.
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/KyCoreExport.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/responses/KyResponseModel.h"

namespace Ky {

class KyPsPBResponseModel;
class KySphParticleSystem;

// Plain particles against a rigid part: an impulse-like force with capped friction on the
// particle, the opposite force on a dynamic part. The force stops the particle's approach at the
// end of the step, the forces it already carries for the step included, so a particle pressed on
// a part rests on its surface; only the speed it arrived with bounces, by the restitution.
class KY_CORE_API KyPsResponse_KyPS_Body : public KyResponseActive {
 public:
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                  KyIntersectResult* result, const KyResponsePair* responses) const override;
};

// Particles against a sensor: raises "ParticleSensorCollision" with the result.
class KY_CORE_API KyPsResponse_KyPS_Sensor : public KyResponseActive {
 public:
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                  KyIntersectResult* result, const KyResponsePair* responses) const override;
};

// Gives a touch sensor's pair this functor's request (no contact points); the request is shared by
// every such pair and stays the functor's.
class KY_CORE_API KyPsResponse_KyPS_TouchSensor_Start : public KyResponseHello {
 public:
  KyPsResponse_KyPS_TouchSensor_Start();
  KyPsResponse_KyPS_TouchSensor_Start(const KyPsResponse_KyPS_TouchSensor_Start& other);
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const override;
  const KyCollisionPairRequest& getTouchRequest() const { return touchRequest; }

 private:
  KyCollisionPairRequest touchRequest;
};

// SPH particles against a rigid part, which they treat as a boundary: each approaching particle
// gets a tabulated repulsion and a viscous drag along the surface. A dynamic part gets the opposite
// forces scaled to a particle's volume and limited in acceleration, plus the buoyancy and drag of
// its geometry in an SphFluidState of the touching particles; any other part stops the particles'
// approach instead.
class KY_CORE_API KyPsResponse_KyPS_Body_Sph : public KyResponseActive {
 public:
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                  KyIntersectResult* result, const KyResponsePair* responses) const override;
};

// The fluid seen by a part touched by SPH particles, made for one response call: the rest density,
// the universe's gravity (up against it; zero gravity keeps up (0, 0, 1) with magnitude 0) and a
// surface level spanning the contacts' heights along up.
class KY_CORE_API SphFluidState : public KyFluidState {
 public:
  SphFluidState(KySphParticleSystem* system, KyIntersectResult* result, KyUniverse* universe);
  const char* getClassName() const override { return "SphFluidState"; }
  // The highest contact level, wherever the point.
  double getLevel(const Vector3& /*point*/) const override { return maxLevel; }
  void getMinMaxLevel(const Vector3&, const Vector3&, double& minOut, double& maxOut) const override {
    minOut = minLevel;
    maxOut = maxLevel;
  }
  KySphParticleSystem* getSystem() const { return system; }
  KyIntersectResult* getResult() const { return result; }
  double getMinLevel() const { return minLevel; }
  double getMaxLevel() const { return maxLevel; }

 private:
  KySphParticleSystem* system;
  KyIntersectResult* result;
  double minLevel;
  double maxLevel;
};

// Position-based particles against a rigid part: start, step, end and report of a touching pair.
class KY_CORE_API KyPsResponse_KyPS_Body_PB_Start : public KyResponseHello {
 public:
  explicit KyPsResponse_KyPS_Body_PB_Start(KyPsPBResponseModel* model) : model(model) {}
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const override;
  KyPsPBResponseModel* getModel() const { return model; }

 private:
  KyPsPBResponseModel* model;  // the owner; no reference held
};

class KY_CORE_API KyPsResponse_KyPS_Body_PB : public KyResponseActive {
 public:
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                  KyIntersectResult* result, const KyResponsePair* responses) const override;
};

class KY_CORE_API KyPsResponse_KyPS_Body_PB_End : public KyResponseGoodbye {
 public:
  explicit KyPsResponse_KyPS_Body_PB_End(KyPsPBResponseModel* model) : model(model) {}
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const override;
  KyPsPBResponseModel* getModel() const { return model; }

 private:
  KyPsPBResponseModel* model;
};

class KY_CORE_API KyPsResponse_KyPS_Body_PB_Notify : public KyResponseNotify {
 public:
  void operator()(KyIntersectSubscriberList* list, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                  KyIntersectResult* result) const override;
};

}  // namespace Ky
