// The scenes in Bullet: a discrete dynamics world with the dynamic-tree broad phase and the
// sequential impulse solver at its defaults (10 iterations), one stepSimulation(dt, 0) per step.
// Bullet multiplies the two bodies' friction, so each gets the square root of the scene's. A
// kinematic body's motion state is sent to where it is at the step's end; the step takes its
// velocity from that move.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "SceneEngine.h"

namespace KyScenes {

namespace {

// Owns the Bullet world and all it refers to through raw pointers. build() fills it from a scene,
// step() advances it and read() copies the states out. build() has to come before step(), which
// uses the world without checking it.
class BulletEngine : public SceneEngine {
 public:
  ~BulletEngine() override { release(); }

  void build(const Scene& scene, double dt) override {
    // Drops an earlier world, so one engine can build several scenes in turn.
    release();
    m_dt = static_cast<btScalar>(dt);
    // Each part is created before those that take it: the dispatcher needs the configuration, and
    // the world needs all four. The world does not own them, so release() deletes them.
    m_configuration = new btDefaultCollisionConfiguration();
    m_dispatcher = new btCollisionDispatcher(m_configuration);
    m_broadphase = new btDbvtBroadphase();
    m_solver = new btSequentialImpulseConstraintSolver();
    m_world = new btDiscreteDynamicsWorld(m_dispatcher, m_broadphase, m_solver, m_configuration);
    m_world->setGravity(btVector3(static_cast<btScalar>(scene.gravity[0]), static_cast<btScalar>(scene.gravity[1]),
                                  static_cast<btScalar>(scene.gravity[2])));

    // With a scene friction of 0.25 each body gets 0.5, and their product is 0.25 again.
    m_friction = static_cast<btScalar>(std::sqrt(scene.friction));
    m_dtSeconds = dt;
    m_steps = 0;
    // The ground is the plane z = 0 facing up. Its zero mass makes the body static, and it stays
    // out of m_sceneBodies, so scene indices are not shifted.
    m_shapes.push_back(new btStaticPlaneShape(btVector3(0, 0, 1), 0));
    add(m_shapes.back(), 0.0, btVector3(0, 0, 0), btVector3(0, 0, 0), true);

    for (const Body& b : scene.bodies) {
      btCollisionShape* shape = nullptr;
      if (b.shape == Shape::kBox) {
        // Bullet takes half extents, so a box 2 wide is passed as 1.
        shape = new btBoxShape(btVector3(static_cast<btScalar>(b.size[0] / 2), static_cast<btScalar>(b.size[1] / 2),
                                         static_cast<btScalar>(b.size[2] / 2)));
      } else if (b.shape == Shape::kSphere) {
        shape = new btSphereShape(static_cast<btScalar>(b.size[0]));
      } else {
        // A body without a shape still needs a collision shape object; this one has no surface.
        shape = new btEmptyShape();
      }
      m_shapes.push_back(shape);
      const btVector3 at(static_cast<btScalar>(b.position[0]), static_cast<btScalar>(b.position[1]),
                         static_cast<btScalar>(b.position[2]));
      const btVector3 inertia(static_cast<btScalar>(b.inertia[0]), static_cast<btScalar>(b.inertia[1]),
                              static_cast<btScalar>(b.inertia[2]));
      // Appended in scene order, which the joints rely on for their indices and read() for its
      // output.
      m_sceneBodies.push_back(add(shape, b.mass, at, inertia, scene.collide && b.shape != Shape::kNone, b.kinematic));
      m_sceneBodies.back()->setAngularVelocity(btVector3(static_cast<btScalar>(b.angularVelocity[0]),
                                                         static_cast<btScalar>(b.angularVelocity[1]),
                                                         static_cast<btScalar>(b.angularVelocity[2])));
      m_sceneBodies.back()->setLinearVelocity(btVector3(static_cast<btScalar>(b.velocity[0]),
                                                        static_cast<btScalar>(b.velocity[1]),
                                                        static_cast<btScalar>(b.velocity[2])));
      // Stores a copy of the body, so step() does not need the scene to be still alive.
      if (b.kinematic) m_moved.push_back({m_sceneBodies.back(), b});
    }
    for (const BallJoint& j : scene.joints) {
      // The joint's anchor in the frame of body k, narrowed to Bullet's scalar type.
      auto local = [&](int k) {
        return btVector3(static_cast<btScalar>(j.local[k][0]), static_cast<btScalar>(j.local[k][1]),
                         static_cast<btScalar>(j.local[k][2]));
      };
      btTypedConstraint* c = nullptr;
      // A negative body[0] means the joint is fixed to the world, which the hinge branch does not
      // handle. The other two branches index with body[1], so that one must name a body.
      if (j.hinge && j.body[0] >= 0 && j.body[1] >= 0) {
        const btVector3 axis(static_cast<btScalar>(j.axis[0]), static_cast<btScalar>(j.axis[1]),
                             static_cast<btScalar>(j.axis[2]));
        // One axis serves both bodies because add() starts them all unrotated, so their frames are
        // aligned. The motor's target speed is 0, which makes it a brake: a torque limit of 10
        // with a step of 0.01 allows an impulse of 0.1.
        auto* hinge = new btHingeConstraint(*m_sceneBodies[static_cast<size_t>(j.body[0])],
                                            *m_sceneBodies[static_cast<size_t>(j.body[1])], local(0), local(1), axis, axis);
        // The motor's limit is an impulse per step.
        hinge->enableAngularMotor(true, 0, static_cast<btScalar>(j.maxTorque * dt));
        c = hinge;
      } else if (j.body[0] < 0) {
        // The one-body form fixes the anchor at its world position at this moment, so the body
        // must already be in its starting place.
        c = new btPoint2PointConstraint(*m_sceneBodies[static_cast<size_t>(j.body[1])], local(1));
      } else {
        c = new btPoint2PointConstraint(*m_sceneBodies[static_cast<size_t>(j.body[0])],
                                        *m_sceneBodies[static_cast<size_t>(j.body[1])], local(0), local(1));
      }
      // The flag turns off collisions between the two linked bodies.
      m_world->addConstraint(c, true);
      m_constraints.push_back(c);
    }
  }

  void step() override {
    // Counted before the time is computed, so the targets are those of the end of this step.
    // Multiplying the count by the step avoids the rounding drift of a running sum: the third step
    // of 0.01 aims at 0.03.
    ++m_steps;
    const double t = m_dtSeconds * m_steps;
    for (const Moved& m : m_moved) {
      btTransform to;
      // Just the position is driven. The target rotation stays at identity, whatever angular
      // velocity the scene gives a kinematic body.
      to.setIdentity();
      to.setOrigin(btVector3(static_cast<btScalar>(m.body.position[0] + m.body.velocity[0] * t),
                             static_cast<btScalar>(m.body.position[1] + m.body.velocity[1] * t),
                             static_cast<btScalar>(m.body.position[2] + m.body.velocity[2] * t)));
      m.rigid->getMotionState()->setWorldTransform(to);
    }
    // Zero substeps makes Bullet take one step of exactly m_dt, with no leftover time carried over
    // and no interpolation.
    m_world->stepSimulation(m_dt, 0);
  }

  void read(std::vector<BodyState>& out) const override {
    out.resize(m_sceneBodies.size());
    for (size_t i = 0; i < m_sceneBodies.size(); ++i) {
      const btRigidBody* body = m_sceneBodies[i];
      // Read from the body itself, as the dynamic ones have no motion state.
      const btTransform& t = body->getCenterOfMassTransform();
      const btQuaternion q = t.getRotation();
      BodyState& s = out[i];
      // The output puts w first, unlike Bullet's own x, y, z, w order.
      s.q[0] = q.w(), s.q[1] = q.x(), s.q[2] = q.y(), s.q[3] = q.z();
      for (int a = 0; a < 3; ++a) {
        s.p[a] = t.getOrigin()[a];
        s.v[a] = body->getLinearVelocity()[a];
        s.w[a] = body->getAngularVelocity()[a];
      }
    }
  }

 private:
  btRigidBody* add(btCollisionShape* shape, double mass, const btVector3& at, const btVector3& inertia, bool collides,
                   bool kinematic = false) {
    btTransform start;
    start.setIdentity();
    start.setOrigin(at);
    // Bodies that are not kinematic go without one and take their start from m_startWorldTransform
    // below.
    btMotionState* motion = nullptr;
    if (kinematic) {
      motion = new btDefaultMotionState(start);
      m_motionStates.push_back(motion);
    }
    btRigidBody::btRigidBodyConstructionInfo info(static_cast<btScalar>(mass), motion, shape, inertia);
    info.m_startWorldTransform = start;
    info.m_friction = m_friction;
    info.m_restitution = 0;
    info.m_linearDamping = 0;
    info.m_angularDamping = 0;
    auto* body = new btRigidBody(info);
    // Set before the body joins the world, because addRigidBody looks at the flags to choose the
    // collision group and to decide whether gravity applies.
    if (kinematic) body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Keeps resting bodies from falling asleep, so a settled scene is still solved in full at each
    // step.
    body->setActivationState(DISABLE_DEACTIVATION);
    if (collides)
      m_world->addRigidBody(body);
    else
      m_world->addRigidBody(body, 0, 0);  // in no group, meets no group
    // Recorded whether or not it collides, since release() removes and deletes bodies through this
    // list.
    m_bodies.push_back(body);
    return body;
  }

  // Frees users before what they use: constraints refer to bodies, bodies to shapes and motion
  // states, and the world to its solver, broad phase and dispatcher. On a fresh engine the lists
  // are empty, so the null world is not touched.
  void release() {
    for (btTypedConstraint* c : m_constraints) {
      m_world->removeConstraint(c);
      delete c;
    }
    for (btRigidBody* b : m_bodies) {
      m_world->removeRigidBody(b);
      delete b;
    }
    for (btCollisionShape* s : m_shapes) delete s;
    for (btMotionState* m : m_motionStates) delete m;
    m_motionStates.clear();
    m_moved.clear();
    delete m_world;
    delete m_solver;
    delete m_broadphase;
    delete m_dispatcher;
    delete m_configuration;
    // Cleared pointers and lists make a second call harmless, as when the destructor follows an
    // earlier release.
    m_world = nullptr;
    m_solver = nullptr;
    m_broadphase = nullptr;
    m_dispatcher = nullptr;
    m_configuration = nullptr;
    m_constraints.clear();
    m_bodies.clear();
    m_sceneBodies.clear();
    m_shapes.clear();
  }

  btDefaultCollisionConfiguration* m_configuration = nullptr;
  btCollisionDispatcher* m_dispatcher = nullptr;
  btDbvtBroadphase* m_broadphase = nullptr;
  btSequentialImpulseConstraintSolver* m_solver = nullptr;
  btDiscreteDynamicsWorld* m_world = nullptr;
  // Pairs a body, owned by m_bodies, with the scene data that gives its start and velocity.
  struct Moved {
    btRigidBody* rigid;
    Body body;
  };

  btScalar m_dt = 0;
  double m_dtSeconds = 0.0;
  long m_steps = 0;
  btScalar m_friction = 0;
  std::vector<btMotionState*> m_motionStates;
  std::vector<Moved> m_moved;  // the kinematic bodies
  std::vector<btCollisionShape*> m_shapes;
  std::vector<btRigidBody*> m_bodies;       // the ground first
  std::vector<btRigidBody*> m_sceneBodies;  // the scene's, in its order
  std::vector<btTypedConstraint*> m_constraints;
};

}  // namespace

// The class is local to this source, so callers reach it through this factory and the base
// interface.
std::unique_ptr<SceneEngine> makeBulletEngine() { return std::make_unique<BulletEngine>(); }

}  // namespace KyScenes
