// Convex parts stacked as a host builds them, through the public header only, at 1/60 s with
// friction 0.5: slabs that are hulls of random points, and the pieces of a concave block split by
// either decomposition, each left in place where it was cut. In the last second of 6 s no part
// may move faster than 1 cm/s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Ky/Ky.h"

namespace convex_stacks {

using Vec = KyMath::Vector3T<double>;
constexpr double kStep = 1.0 / 60.0;

// Numbers in [0, 1) from a fixed seed, the same on every platform.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : m_state(seed) {}
  double next() {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(m_state >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  uint64_t m_state;
};

enum class Ground { kPlane, kBox };
// The iterative solver runs with its defaults and with the settings a host uses for piles: warm
// started, 50 sweeps, compliant contacts.
enum class Solver { kDirect, kHybrid, kIterativePile, kIterative };

struct Case {
  Solver solver;
  Ground ground;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const kSolvers[] = {"Direct", "Hybrid", "IterativePile", "Iterative"};
  return std::string(kSolvers[static_cast<int>(info.param.solver)]) +
         (info.param.ground == Ground::kPlane ? "OnAPlane" : "OnABox");
}

class ConvexStacks : public ::testing::Test {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }

  // The pile settings follow the mass of the pile's bodies.
  void start(Solver solver, Ground kind, double pileMass = 100.0) {
    Ky::KyFrame::release();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(kStep);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setEarthGravity();
    material = new Ky::KyMaterial();
    material->setName("stack");
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    if (solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
    if (solver == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
    if (solver == Solver::kIterativePile) {
      p->setConstraintSolverByName("itr_constraint_solver");
      p->enableWarmStarting(true);
      p->setConstraintIterativeSolverMaxIteration(50);
      material->setCompliance(3e-5 / pileMass);
      material->setDamping(0.03 / (3e-5 / pileMass));
    }
    // The ground, its top at z = 0.
    auto* ground = new Ky::KyPart(1.0);
    ground->setControl(Ky::KyPart::kStatic);
    if (kind == Ground::kBox) {
      ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(10.0, 10.0, 1.0), material.get()));
      ground->setPosition(0.0, 0.0, -0.5);
    } else {
      ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
    }
    universe->addPart(ground);
  }

  void addPart(Ky::KyGeometry* shape, double mass, double z) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
    part->resetInertiaAndCOMFromCollisionGeometry();
    part->setPosition(0.0, 0.0, z);
    universe->addPart(part);
    parts.push_back(part);
  }

  // A slab 1 m square and 0.4 m thick: the hull of 40 random points, half on its top face and
  // half on its bottom face, or (rough) anywhere in it.
  static Ky::KyConvexMesh* randomSlab(uint64_t seed, bool rough) {
    Lcg random(seed);
    double p[40][3];
    for (int i = 0; i < 40; ++i) {
      p[i][0] = random.next() - 0.5;
      p[i][1] = random.next() - 0.5;
      p[i][2] = rough ? 0.4 * random.next() - 0.2 : (i % 2 ? 0.2 : -0.2);
    }
    return new Ky::KyConvexMesh(p, 40, 0.0);
  }
  static double lowest(const Ky::KyConvexMesh* m, double sign) {
    double z = -1e9;
    for (int f = 0; f < m->getPolygonCount(); ++f)
      for (int c = 0; c < m->getPolygonVertexCount(f); ++c) z = std::max(z, sign * m->getPolygonVertexPtr(f, c)[2]);
    return sign * z;
  }

  // Each slab set 1 mm above the one below.
  void stackSlabs(uint64_t seed, int count, bool rough) {
    double z = 0.0;
    for (int i = 0; i < count; ++i) {
      Ky::KyConvexMesh* slab = randomSlab(seed + static_cast<uint64_t>(i), rough);
      const double bottom = lowest(slab, -1.0), top = lowest(slab, 1.0);
      addPart(slab, 100.0, z - bottom + 1e-3);
      z += top - bottom + 1e-3;
    }
  }

  // The U of 1.2 x 0.6 x 0.6 m with a notch 0.4 wide and 0.3 deep, from z = 0, closed, wound
  // counter-clockwise seen from outside.
  static void buildU(Ky::KyTriangleMeshData& mesh) {
    const double o[8][2] = {{0, 0}, {1.2, 0}, {1.2, 0.6}, {0.8, 0.6}, {0.8, 0.3}, {0.4, 0.3}, {0.4, 0.6}, {0, 0.6}};
    const int caps[6][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {0, 4, 5}, {0, 5, 7}, {5, 6, 7}};
    auto at = [&](int i, double y) { return Vec(o[i % 8][0] - 0.6, y, o[i % 8][1]); };
    for (const auto& t : caps) {
      mesh.addTriangle(at(t[0], -0.3), at(t[1], -0.3), at(t[2], -0.3), 1e-9);
      mesh.addTriangle(at(t[0], 0.3), at(t[2], 0.3), at(t[1], 0.3), 1e-9);
    }
    for (int i = 0; i < 8; ++i) {
      mesh.addTriangle(at(i, -0.3), at(i + 1, 0.3), at(i + 1, -0.3), 1e-9);
      mesh.addTriangle(at(i, -0.3), at(i, 0.3), at(i + 1, 0.3), 1e-9);
    }
  }

  // The fastest part in the last second of 6 s.
  double fastestInTheLastSecond() {
    double fastest = 0.0;
    for (int step = 1; step <= 6 * 60; ++step) {
      frame->step();
      if (step <= 5 * 60) continue;
      for (const Ky::KyPart* part : parts) fastest = std::max(fastest, part->getLinearVelocity().norm());
    }
    return fastest;
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
  std::vector<Ky::KyPart*> parts;
};

class ConvexSlabStack : public ConvexStacks, public ::testing::WithParamInterface<Case> {};

// Three hull slabs of 100 kg (same figure with a box slab stack: at rest, asleep).
TEST_P(ConvexSlabStack, ThreeHullSlabsComeToRest) {
  start(GetParam().solver, GetParam().ground);
  stackSlabs(17, 3, false);
  EXPECT_LT(fastestInTheLastSecond(), 0.01);
  for (const Ky::KyPart* part : parts) {
    EXPECT_LT(std::abs(part->getPosition().x), 0.01);
    EXPECT_LT(std::abs(part->getPosition().y), 0.01);
  }
}

// One rough hull alone, resting on a vertex-rich face.
TEST_P(ConvexSlabStack, ARoughHullAloneComesToRest) {
  start(GetParam().solver, GetParam().ground);
  stackSlabs(3, 1, true);
  EXPECT_LT(fastestInTheLastSecond(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Solvers, ConvexSlabStack,
                         ::testing::Values(Case{Solver::kDirect, Ground::kPlane}, Case{Solver::kDirect, Ground::kBox},
                                           Case{Solver::kHybrid, Ground::kPlane}, Case{Solver::kHybrid, Ground::kBox},
                                           Case{Solver::kIterativePile, Ground::kPlane},
                                           Case{Solver::kIterativePile, Ground::kBox},
                                           Case{Solver::kIterative, Ground::kPlane}, Case{Solver::kIterative, Ground::kBox}),
                         caseName);

enum class Split { kVHACD, kHACD };

class DecomposedBlock : public ConvexStacks,
                        public ::testing::WithParamInterface<std::tuple<Split, Solver, Ground>> {};

// The pieces of the U, 50 kg each, left where they were cut, the uprights standing on the base.
TEST_P(DecomposedBlock, PiecesComeToRest) {
  const Split split = std::get<0>(GetParam());
  start(std::get<1>(GetParam()), std::get<2>(GetParam()), 50.0);
  Ky::KyTriangleMeshData mesh;
  buildU(mesh);
  Ky::KyArray<Ky::KySmartPtr<Ky::KyConvexMesh>> pieces;
  if (split == Split::kVHACD) {
    Ky::KyConvexDecomposition::ParametersVHACD p;
    p.resolution = 20000;
    ASSERT_TRUE(Ky::KyConvexDecomposition::computeVHACD(&mesh, p, pieces, nullptr));
  } else {
    Ky::KyConvexDecomposition::computeHACD(&mesh, Ky::KyConvexDecomposition::ParametersHACD(), pieces, nullptr);
  }
  ASSERT_GE(pieces.size(), 3u);
  for (size_t i = 0; i < pieces.size(); ++i) addPart(pieces[i].get(), 50.0, 1e-3);
  EXPECT_LT(fastestInTheLastSecond(), 0.01);
}

std::string blockName(const ::testing::TestParamInfo<std::tuple<Split, Solver, Ground>>& info) {
  return std::string(std::get<0>(info.param) == Split::kVHACD ? "VHACD" : "HACD") +
         caseName(::testing::TestParamInfo<Case>(Case{std::get<1>(info.param), std::get<2>(info.param)}, 0));
}

INSTANTIATE_TEST_SUITE_P(Splits, DecomposedBlock,
                         ::testing::Combine(::testing::Values(Split::kVHACD, Split::kHACD),
                                            ::testing::Values(Solver::kDirect, Solver::kHybrid, Solver::kIterativePile, Solver::kIterative),
                                            ::testing::Values(Ground::kPlane, Ground::kBox)),
                         blockName);

}  // namespace convex_stacks
