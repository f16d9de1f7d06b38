// The scenes in ODE: a hash space, up to 8 contacts per pair with the approximate friction
// pyramid (dContactApprox1) and the scene's mu, stepped by dWorldStep or by dWorldQuickStep with
// 20 iterations; error reduction and constraint force mixing at their defaults. A kinematic body
// is put where it is at the step's start, with its velocity, before each step.
#include <ode/ode.h>

#include <cstdarg>
#include <cstdio>

#include "SceneEngine.h"

namespace KyScenes {

namespace {

// Sizes the contact array in near() and is the limit passed to dCollide, so the two stay in step.
constexpr int kContactsPerPair = 8;

// The direct step reports every LCP it fails to solve; the first says enough, and the figures
// show the rest.
void quietMessage(int number, const char* format, va_list arguments) {
  // Shared by the whole process, so once one engine has reported a message, later engines stay
  // quiet too.
  static bool told = false;
  if (told) return;
  told = true;
  std::fprintf(stderr, "ODE message %d (further ones not shown): ", number);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

// ODE's library state lives as long as any engine.
struct OdeLibrary {
  OdeLibrary() {
    dInitODE2(0);
    dSetMessageHandler(quietMessage);
  }
  ~OdeLibrary() { dCloseODE(); }
};

class OdeEngine : public SceneEngine {
 public:
  explicit OdeEngine(bool quick) : m_quick(quick) {
    // Set up when the first engine is constructed and closed at program exit, so ODE is
    // initialised once however many engines are made.
    static OdeLibrary library;
    (void)library;
  }
  ~OdeEngine() override { release(); }

  void build(const Scene& scene, double dt) override {
    release();
    m_dt = dt;
    m_world = dWorldCreate();
    dWorldSetGravity(m_world, scene.gravity[0], scene.gravity[1], scene.gravity[2]);
    dWorldSetQuickStepNumIterations(m_world, 20);
    // Bodies at rest stay enabled and keep being solved, so a settled scene still costs its full
    // step.
    dWorldSetAutoDisableFlag(m_world, 0);
    m_space = dHashSpaceCreate(nullptr);
    m_contacts = dJointGroupCreate(0);
    // The ground is the plane z = 0 with its normal up. It has no body, which makes it static.
    dCreatePlane(m_space, 0, 0, 1, 0);

    m_bodies.clear();
    m_moved.clear();
    m_friction = scene.friction;
    m_steps = 0;
    for (const Body& b : scene.bodies) {
      // Stays null for a body without a shape or in a scene without collision; such a body can
      // still move and carry joints.
      dGeomID geom = nullptr;
      if (scene.collide && b.shape == Shape::kBox)
        geom = dCreateBox(m_space, b.size[0], b.size[1], b.size[2]);
      else if (scene.collide && b.shape == Shape::kSphere)
        geom = dCreateSphere(m_space, b.size[0]);
      dBodyID body = nullptr;
      if (b.kinematic) {
        body = dBodyCreate(m_world);
        // ODE treats a kinematic body as having infinite mass, so contacts and joints do not push
        // it and no mass is set.
        dBodySetKinematic(body);
        dBodySetPosition(body, b.position[0], b.position[1], b.position[2]);
        dBodySetLinearVel(body, b.velocity[0], b.velocity[1], b.velocity[2]);
        if (geom) dGeomSetBody(geom, body);
        m_moved.push_back({body, b});
      } else if (!b.isStatic()) {
        body = dBodyCreate(m_world);
        dMass mass;
        // The centre of mass is at the body's origin and the products of inertia are zero.
        dMassSetParameters(&mass, b.mass, 0, 0, 0, b.inertia[0], b.inertia[1], b.inertia[2], 0, 0, 0);
        dBodySetMass(body, &mass);
        dBodySetPosition(body, b.position[0], b.position[1], b.position[2]);
        dBodySetLinearDamping(body, 0);
        dBodySetAngularDamping(body, 0);
        dBodySetAngularVel(body, b.angularVelocity[0], b.angularVelocity[1], b.angularVelocity[2]);
        dBodySetLinearVel(body, b.velocity[0], b.velocity[1], b.velocity[2]);
        if (geom) dGeomSetBody(geom, body);
      } else if (geom) {
        // With no body to follow, a static shape holds its own position.
        dGeomSetPosition(geom, b.position[0], b.position[1], b.position[2]);
      }
      // Null is stored for static bodies as well, so that joints and read() can use the scene's
      // indices.
      m_bodies.push_back(body);
    }
    for (const BallJoint& j : scene.joints) {
      dJointID joint = j.hinge ? dJointCreateHinge(m_world, nullptr) : dJointCreateBall(m_world, nullptr);
      dBodyID a = j.body[0] < 0 ? nullptr : m_bodies[static_cast<size_t>(j.body[0])];
      dBodyID b = j.body[1] < 0 ? nullptr : m_bodies[static_cast<size_t>(j.body[1])];
      // The attachment comes before the anchor and axis, because ODE stores those relative to the
      // attached bodies. A null body means the world.
      dJointAttach(joint, a, b);
      if (j.hinge) {
        dJointSetHingeAnchor(joint, j.anchor[0], j.anchor[1], j.anchor[2]);
        dJointSetHingeAxis(joint, j.axis[0], j.axis[1], j.axis[2]);
        // A motor with target speed zero acts as a brake: it resists turning with at most
        // maxTorque.
        dJointSetHingeParam(joint, dParamVel, 0.0);
        dJointSetHingeParam(joint, dParamFMax, j.maxTorque);
      } else {
        dJointSetBallAnchor(joint, j.anchor[0], j.anchor[1], j.anchor[2]);
      }
    }
  }

  void step() override {
    // The old count is used, so the first step has t = 0. With dt 0.01, start 1 and velocity 2,
    // the third step places the body at 1.04 and ODE's integration carries it to 1.06 by the end.
    const double t = m_dt * static_cast<double>(m_steps++);
    for (const Moved& m : m_moved) {
      dBodySetPosition(m.body, m.shape.position[0] + m.shape.velocity[0] * t,
                       m.shape.position[1] + m.shape.velocity[1] * t, m.shape.position[2] + m.shape.velocity[2] * t);
      dBodySetLinearVel(m.body, m.shape.velocity[0], m.shape.velocity[1], m.shape.velocity[2]);
    }
    // Contact joints must exist before the world is stepped, and near() makes them here.
    dSpaceCollide(m_space, this, &OdeEngine::near);
    if (m_quick)
      dWorldQuickStep(m_world, m_dt);
    else
      dWorldStep(m_world, m_dt);
    // Contacts last one step; left in the group, they would act again beside the next step's new
    // ones.
    dJointGroupEmpty(m_contacts);
  }

  void read(std::vector<BodyState>& out) const override {
    out.resize(m_bodies.size());
    for (size_t i = 0; i < m_bodies.size(); ++i) {
      BodyState& s = out[i];
      dBodyID body = m_bodies[i];
      if (!body) continue;  // static: stays as built; no metric reads it
      const dReal* p = dBodyGetPosition(body);
      const dReal* q = dBodyGetQuaternion(body);
      const dReal* v = dBodyGetLinearVel(body);
      const dReal* w = dBodyGetAngularVel(body);
      for (int a = 0; a < 3; ++a) s.p[a] = p[a], s.v[a] = v[a], s.w[a] = w[a];
      for (int a = 0; a < 4; ++a) s.q[a] = q[a];
    }
  }

 private:
  static void near(void* data, dGeomID g1, dGeomID g2) {
    auto* self = static_cast<OdeEngine*>(data);
    dBodyID b1 = dGeomGetBody(g1);
    dBodyID b2 = dGeomGetBody(g2);
    // Two shapes without bodies cannot move, so contacts between them would be of no use.
    if (!b1 && !b2) return;
    dContact contact[kContactsPerPair];
    // dCollide fills only the geom part of each entry. The stride of sizeof(dContact) makes it
    // skip the surface data between one geom and the next.
    const int n = dCollide(g1, g2, kContactsPerPair, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface = dSurfaceParameters{};
      // With this flag mu scales the normal force; without it ODE would read mu as a fixed force
      // limit. At mu 0.5, a normal force of 10 N allows 5 N along each friction direction.
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = self->m_friction;
      dJointID c = dJointCreateContact(self->m_world, self->m_contacts, &contact[i]);
      dJointAttach(c, b1, b2);
    }
  }

  void release() {
    // Contact joints and geometries go before the world whose bodies they refer to. The null
    // checks allow a call before any build().
    if (m_contacts) dJointGroupDestroy(m_contacts);
    if (m_space) dSpaceDestroy(m_space);  // destroys its geometries
    if (m_world) dWorldDestroy(m_world);  // destroys its bodies and joints
    m_contacts = nullptr;
    m_space = nullptr;
    m_world = nullptr;
    m_bodies.clear();
    m_moved.clear();
  }

  struct Moved {
    dBodyID body;
    // A copy of the whole scene body; step() reads its start position and velocity.
    Body shape;
  };

  bool m_quick;
  double m_dt = 0.0;
  double m_friction = kFriction;
  long m_steps = 0;
  std::vector<Moved> m_moved;  // the kinematic bodies
  dWorldID m_world = nullptr;
  dSpaceID m_space = nullptr;
  dJointGroupID m_contacts = nullptr;
  // Same order and length as the scene's bodies.
  std::vector<dBodyID> m_bodies;  // null for static bodies
};

}  // namespace

std::unique_ptr<SceneEngine> makeOdeEngine(bool quick) { return std::make_unique<OdeEngine>(quick); }

}  // namespace KyScenes
