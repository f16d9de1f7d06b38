// Every primitive pair routine under the common contract, over random poses and degenerate sizes:
// no write past the result's capacity, counts within it, finite unit normals, a touching pair with a
// contact max count of 0 still reported as touching without contacts.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZancBoxBox.h"
#include "ZancBoxCylinder.h"
#include "ZancBoxHeightField.h"
#include "ZancBoxHole.h"
#include "ZancBoxPlane.h"
#include "ZancBoxSphere.h"
#include "ZancCapsulePairs.h"
#include "ZancConePairs.h"
#include "ZancCylinderHole.h"
#include "ZancCylinderPairs.h"
#include "ZancPairRegistrars.h"
#include "ZancSphereHole.h"
#include "ZancSpherePairs.h"
#include "CxRGHeightField.h"
#include "ZancCylinderTriangle.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancSphereCapsuleHeightField.h"
#include "ZancTriangleList.h"
#include "../support/list_floor_util.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

// Runs each pair routine on random shapes and poses, first with ample room and then again on the
// same pose with less, and compares the runs. ContractPair holds the two shapes, their transforms,
// the request and the result; a test sets these up, calls run and reads the contacts back. Before
// each run with a small capacity the contact array is filled with a byte pattern, so that a write
// past the capacity shows up. The later tests put a triangle list or a height field in B's place,
// and the last one checks how the height-field routines grow their contact buffers.
enum class CShape { Sphere, Box, Capsule, Cylinder, Plane, Cone, SphereHole, BoxHole, CylinderHole };

// Shape a goes into slot 0 and b into slot 1, so the two must follow the routine's argument order.
// Holes can only be a, since ContractPair::use puts their geometry into slot 0 whatever index it
// is given.
struct ContractRow {
  const char* name;
  ZancIntersectFn fn;
  CShape a, b;
};

const ContractRow kContractRows[] = {
    {"BoxBox", ZancBoxBox, CShape::Box, CShape::Box},
    {"BoxSphere", ZancBoxSphere, CShape::Box, CShape::Sphere},
    {"BoxCapsule", ZancBoxCapsule, CShape::Box, CShape::Capsule},
    {"BoxCylinder", ZancBoxCylinder, CShape::Box, CShape::Cylinder},
    {"BoxPlane", ZancBoxPlane, CShape::Box, CShape::Plane},
    {"SphereSphere", ZancSphereSphere, CShape::Sphere, CShape::Sphere},
    {"SpherePlane", ZancSpherePlane, CShape::Sphere, CShape::Plane},
    {"CapsuleCapsule", ZancCapsuleCapsule, CShape::Capsule, CShape::Capsule},
    {"CapsuleSphere", ZancCapsuleSphere, CShape::Capsule, CShape::Sphere},
    {"CapsulePlane", ZancCapsulePlane, CShape::Capsule, CShape::Plane},
    {"CylinderCylinder", ZancCylinderCylinder, CShape::Cylinder, CShape::Cylinder},
    {"CylinderCapsule", ZancCylinderCapsule, CShape::Cylinder, CShape::Capsule},
    {"CylinderSphere", ZancCylinderSphere, CShape::Cylinder, CShape::Sphere},
    {"CylinderPlane", ZancCylinderPlane, CShape::Cylinder, CShape::Plane},
    {"ConePlane", ZancConePlane, CShape::Cone, CShape::Plane},
    {"ConeSphere", ZancConeSphere, CShape::Cone, CShape::Sphere},
    {"SphereHoleSphere", ZancSphereHoleSphere, CShape::SphereHole, CShape::Sphere},
    {"SphereHoleBox", ZancSphereHoleBox, CShape::SphereHole, CShape::Box},
    {"SphereHoleCapsule", ZancSphereHoleCapsule, CShape::SphereHole, CShape::Capsule},
    {"SphereHoleCylinder", ZancSphereHoleCylinder, CShape::SphereHole, CShape::Cylinder},
    {"BoxHoleSphere", ZancBoxHoleSphere, CShape::BoxHole, CShape::Sphere},
    {"BoxHoleBox", ZancBoxHoleBox, CShape::BoxHole, CShape::Box},
    {"BoxHoleCapsule", ZancBoxHoleCapsule, CShape::BoxHole, CShape::Capsule},
    {"BoxHoleCylinder", ZancBoxHoleCylinder, CShape::BoxHole, CShape::Cylinder},
    {"CylinderHoleSphere", ZancCylinderHoleSphere, CShape::CylinderHole, CShape::Sphere},
    {"CylinderHoleBox", ZancCylinderHoleBox, CShape::CylinderHole, CShape::Box},
    {"CylinderHoleCapsule", ZancCylinderHoleCapsule, CShape::CylinderHole, CShape::Capsule},
    {"CylinderHoleCylinder", ZancCylinderHoleCylinder, CShape::CylinderHole, CShape::Cylinder},
};

// The box and cylinder holes live inside the object and models[0] points at them, so a pair set up
// with one must stay where it is: a copy would still point into the original.
struct ContractPair : PrimitivePair {
  ZancBoxHole boxHole{};
  ZancCylinderHole cylHole{};
  ContractPair() {
    // The hole type ids are variables read at construction, so they must hold their final values
    // before a pair is built.
    boxHole.header.typeId = static_cast<int16_t>(gZancBoxHoleTypeId);
    cylHole.header.typeId = static_cast<int16_t>(gZancCylinderHoleTypeId);
  }
  // Sizes drawn from [0.2, 1]; a degenerate draw sets a length to 0, a thin one a radius (or a
  // second half extent).
  void use(int i, CShape s, std::mt19937_64& rng, bool degenerate, bool thin = false) {
    std::uniform_real_distribution<double> u(0.2, 1.0);
    // The size is drawn before it is replaced by 0, so the flags do not shift the random sequence:
    // a degenerate box uses up as many numbers as a full one.
    auto z = [&](double v) { return degenerate ? 0.0 : v; };
    auto t = [&](double v) { return thin ? 0.0 : v; };
    switch (s) {
      case CShape::Sphere: useSphere(i, t(u(rng))); break;
      // Thin alone or degenerate alone makes a flat plate; both together leave just a line along
      // the first axis.
      case CShape::Box: useBox(i, u(rng), t(u(rng)), z(u(rng))); break;
      case CShape::Capsule: useCapsule(i, t(u(rng)), z(u(rng))); break;
      case CShape::Cylinder: useCylinder(i, t(u(rng)), z(u(rng))); break;
      case CShape::Plane: usePlane(i); break;
      case CShape::Cone: useCone(i, u(rng), z(u(rng)), u(rng)); break;
      // Hole sizes ignore both flags. The radius runs from 1.7 to 2.5, above the largest size of 1
      // drawn for a solid shape, so there is room to move inside.
      case CShape::SphereHole: useHole(1.5 + u(rng)); break;
      case CShape::BoxHole:
        for (double& h : boxHole.halfExtents) h = 1.2 + u(rng);
        // Six bits, one for each face of a box. The next line clears the mask in half of the
        // draws, so that closed boxes are as common as open ones of every sort together.
        boxHole.removedFaceMask = static_cast<uint32_t>(rng() & 63u);
        if (rng() & 1u) boxHole.removedFaceMask = 0;
        models[0].geometry = &boxHole.header;
        break;
      case CShape::CylinderHole:
        cylHole.radius = 1.2 + u(rng);
        cylHole.halfHeight = 1.2 + u(rng);
        // Two bits for the two ends: one draw in four keeps both, one removes both, and two remove
        // a single end.
        cylHole.removedEndMask = static_cast<uint32_t>(rng() & 3u);
        models[0].geometry = &cylHole.header;
        break;
    }
  }
};

// The separation and position have no other check for NaN or infinity in the full run, so a bad
// value there would pass unnoticed without this.
bool contractFinite(const ZancContact& c) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(c.position[k]) || !std::isfinite(c.normal[k])) return false;
  return std::isfinite(c.separation);
}

class PairContract : public ZancTest::Fixture {};

// Random poses around A, including B's centre on A's (coincident centres) and axes kept parallel.
TEST_F(PairContract, CapacityCountsAndNormalsOverRandomPoses) {
  // One generator serves all rows in turn, so adding a row or a draw changes the trials of the
  // rows after it.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const ContractRow& row : kContractRows) {
    // Counts the trials that gave contacts. Without the lower bound at the end, a routine that
    // finds nothing would pass every check inside the loop.
    int touching = 0;
    for (int trial = 0; trial < 1500; ++trial) {
      ContractPair p;
      // The periods 5 and 7 share no factor, so the flags also meet: first at trial 34, then every
      // 35 trials.
      const bool degenerate = trial % 5 == 4, thin = trial % 7 == 6;
      p.use(0, row.a, rng, degenerate, thin);
      p.use(1, row.b, rng, degenerate, thin);
      const int pose = trial % 4;
      p.t[0] = ZancTest::randomRotation(rng);
      p.t[0].m[12] = 3 * u(rng);
      p.t[0].m[13] = 3 * u(rng);
      p.t[0].m[14] = 3 * u(rng);
      // Pose 1 takes over A's rotation, which keeps the axes parallel. The translation copied with
      // it is overwritten below.
      p.t[1] = pose == 1 ? p.t[0] : ZancTest::randomRotation(rng);
      // A hole's wall lies up to 2.5 from its centre, so B needs a wider spread to reach it than
      // to reach a solid shape.
      const double spread = row.a == CShape::SphereHole || row.a == CShape::BoxHole || row.a == CShape::CylinderHole ? 2.5 : 1.5;
      // Elements 12 to 14 hold the translation. Pose 2 adds no offset, which puts the centres
      // together while the rotations still differ.
      for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = p.t[0].m[12 + k] + (pose == 2 ? 0.0 : spread * u(rng));
      if (pose == 3) p.noTransformB = row.b == CShape::Plane;

      // The full run: the reference for the limited ones.
      p.result.contactMaxCount = 64;
      // The request stays below the capacity of 64, so here it is not the array's end that limits
      // a routine that keeps to the request.
      p.request.contactMaxCount = 48;
      const int32_t full = p.run(row.fn);
      const std::string where = std::string(row.name) + " trial " + std::to_string(trial);
      ASSERT_LE(p.result.contactCount, 64) << where;
      ASSERT_GE(p.result.contactCount, 0) << where;
      for (int i = 0; i < p.result.contactCount; ++i) {
        const ZancContact& c = p.contacts[i];
        ASSERT_TRUE(contractFinite(c)) << where;
        EXPECT_NEAR(std::sqrt(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2]), 1.0,
                    1e-9)
            << where;
      }
      const int32_t fullCount = p.result.contactCount;
      // Goes by the contacts and not by the return value, as the comparisons below also need at
      // least one contact in the full run.
      touching += fullCount > 0;

      // Limited capacity: nothing written past it.
      for (int cap : {0, 1, 2, 3}) {
        ZancContact sentinel;
        // A pattern other than zero also catches a routine that merely clears a slot it has no
        // right to.
        std::memset(&sentinel, 0x5a, sizeof(sentinel));
        // Filled again for each capacity, since the full run and the larger capacities leave
        // contacts behind.
        for (ZancContact& c : p.contacts) c = sentinel;
        // The request is still 48, so the capacity alone limits these runs.
        p.result.contactMaxCount = cap;
        const int32_t limited = p.run(row.fn);
        EXPECT_LE(p.result.contactCount, cap) << where << " cap " << cap;
        // Pairs without a contact in the full run are left out, so the return value is compared
        // only where the touch is certain.
        if (full == 1 && fullCount > 0) {
          EXPECT_EQ(limited, 1) << where << " cap " << cap;
        }
        // Slots below the capacity may change freely; at a capacity of 0 all 64 must keep the
        // pattern.
        for (int i = cap; i < 64; ++i)
          ASSERT_EQ(std::memcmp(&p.contacts[i], &sentinel, sizeof(sentinel)), 0) << where << " cap " << cap;
      }
      // A sensor: touching pairs answer 1 with no contact.
      p.result.contactMaxCount = 64;
      // The capacity is back at 64, so an empty result can only come from the request.
      p.request.contactMaxCount = 0;
      const int32_t sensor = p.run(row.fn);
      EXPECT_EQ(p.result.contactCount, 0) << where;
      if (full == 1 && fullCount > 0) {
        EXPECT_EQ(sensor, 1) << where;
      }
      // A request below the capacity bounds the count too, with one group; the box hole's
      // sphere walk, the cone on a plane and the capsule in a sphere hole fill up to the capacity
      // and leave the cut to the bridge.
      const bool byCapacity = row.fn == ZancBoxHoleSphere || row.fn == ZancConePlane || row.fn == ZancSphereHoleCapsule;
      for (int maxCount : {1, 2, 3}) {
        if (byCapacity) break;
        p.request.contactMaxCount = maxCount;
        // The request's limit applies to each group, so with several groups the total could
        // rightly exceed it; one group makes the limit the total.
        p.request.groupMaxCount = 1;
        p.run(row.fn);
        EXPECT_LE(p.result.contactCount, maxCount) << where << " request " << maxCount;
      }
    }
    EXPECT_GT(touching, 50) << row.name;
  }
}

}  // namespace

namespace {

// The four triangle-list routines over a two-triangle floor: shapes lying, standing and tilted at
// depths from just apart to deep, with result capacities from 1 up.
TEST_F(PairContract, TriangleListsWithinSmallCapacities) {
  ZancTriangleListRegister();
  struct ListRow {
    const char* name;
    ZancIntersectFn fn;
    CShape a;
  };
  const ListRow rows[] = {{"Box", ZancBoxTriangleList, CShape::Box},
                          {"Sphere", ZancSphereTriangleList, CShape::Sphere},
                          {"Capsule", ZancCapsuleTriangleList, CShape::Capsule},
                          {"Cylinder", ZancCylinderTriangleList, CShape::Cylinder}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const ListRow& row : rows) {
    for (int trial = 0; trial < 300; ++trial) {
      ZancTest::ListFloor floor;
      ContractPair p;
      // The periods are swapped against the random-pose test: here every seventh trial is
      // degenerate and every fifth thin.
      p.use(0, row.a, rng, trial % 7 == 6, trial % 5 == 4);
      // Ignores the sphere it is asked about and hands over both triangles each time, so the
      // routine itself must reject those out of reach. The floor comes through userData because a
      // lambda without captures is needed for a plain function pointer.
      floor.list->sphereGenerator = [](void*, const double*, double, ZancTriangleList* l) {
        const ZancTest::ListFloor* f = static_cast<const ZancTest::ListFloor*>(l->userData);
        l->triangles[0] = f->entries[0];
        l->triangles[1] = f->entries[1];
        return l->triangleCount = 2;
      };
      p.models[1].geometry = &floor.list->header;
      p.result.scratchTriangleList = &floor.view;
      // Every third trial keeps the shape's axes on the world's, which gives flat faces and
      // upright axes; random rotations would almost never produce these.
      p.t[0] = trial % 3 == 0 ? Transform() : ZancTest::randomRotation(rng);
      p.t[0].m[12] = 2 * u(rng);
      p.t[0].m[13] = 2 * u(rng);
      // Puts the centre between -0.5 and 1.1, so the shape's middle can also lie below the start
      // of that range's positive part.
      p.t[0].m[14] = 0.8 * u(rng) + 0.3;
      const std::string where = std::string(row.name) + " trial " + std::to_string(trial);
      p.result.contactMaxCount = 64;
      const int32_t full = p.run(row.fn);
      const int32_t fullCount = p.result.contactCount;
      for (int cap = 0; cap <= 6; ++cap) {
        ZancContact sentinel;
        std::memset(&sentinel, 0x5a, sizeof(sentinel));
        for (ZancContact& c : p.contacts) c = sentinel;
        p.result.contactMaxCount = cap;
        const int32_t limited = p.run(row.fn);
        ASSERT_LE(p.result.contactCount, cap) << where << " cap " << cap;
        for (int i = cap; i < 64; ++i)
          ASSERT_EQ(std::memcmp(&p.contacts[i], &sentinel, sizeof(sentinel)), 0) << where << " cap " << cap;
        // Touching stays touching, with contacts, however small the room.
        if (full == 1 && fullCount > 0) {
          EXPECT_EQ(limited, 1) << where << " cap " << cap;
          // A capacity of 0 can only report the touch. From 1 up, choosing which contacts to keep
          // must not drop them all.
          if (cap > 0) {
            EXPECT_GT(p.result.contactCount, 0) << where << " cap " << cap;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// The four height-field routines over a bumpy 9 x 9 grid with a hole cell: the same capacity rules.
TEST_F(PairContract, HeightFieldsWithinSmallCapacities) {
  ZancHeightFieldQueryInterfaceRegister();
  const int n = 9;
  std::vector<double> heights(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) heights[j * n + i] = 0.15 * std::sin(1.3 * i) * std::cos(0.9 * j);
  std::vector<uint8_t> holes((n - 1) * (n - 1), 0);
  // There are 8 cells to a row of 9 samples, so this is index 28: column 4 of row 3.
  holes[3 * (n - 1) + 4] = 1;
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), holes.data(), n, n, 1.0, 1.0, 0.0, 0.0, false);
  // Returns the same grid whatever bounds it is asked for, and holds only the pointer, so the grid
  // has to outlive the interface.
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  struct FieldRow {
    const char* name;
    ZancIntersectFn fn;
    CShape a;
  };
  const FieldRow rows[] = {{"Box", ZancBoxHeightField, CShape::Box},
                           {"Sphere", ZancSphereHeightField, CShape::Sphere},
                           {"Capsule", ZancCapsuleHeightField, CShape::Capsule},
                           {"Cylinder", ZancCylinderHeightField, CShape::Cylinder}};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const FieldRow& row : rows) {
    int touching = 0;
    for (int trial = 0; trial < 200; ++trial) {
      ContractPair p;
      p.use(0, row.a, rng, trial % 7 == 6, trial % 5 == 4);
      p.models[1].geometry = &hf->header;
      p.t[0] = trial % 3 == 0 ? Transform() : ZancTest::randomRotation(rng);
      // Keeps the centre between 1 and 7, a cell or more from the edges of a grid that runs from 0
      // to 8.
      p.t[0].m[12] = 1 + 6 * u(rng);
      p.t[0].m[13] = 1 + 6 * u(rng);
      p.t[0].m[14] = 1.2 * u(rng) - 0.2;
      const std::string where = std::string(row.name) + " trial " + std::to_string(trial);
      p.result.contactMaxCount = 64;
      const int32_t full = p.run(row.fn);
      const int32_t fullCount = p.result.contactCount;
      touching += fullCount > 0;
      for (int i = 0; i < fullCount; ++i) ASSERT_TRUE(contractFinite(p.contacts[i])) << where;
      for (int cap = 0; cap <= 4; ++cap) {
        ZancContact sentinel;
        std::memset(&sentinel, 0x5a, sizeof(sentinel));
        for (ZancContact& c : p.contacts) c = sentinel;
        p.result.contactMaxCount = cap;
        const int32_t limited = p.run(row.fn);
        ASSERT_LE(p.result.contactCount, cap) << where << " cap " << cap;
        for (int i = cap; i < 64; ++i)
          ASSERT_EQ(std::memcmp(&p.contacts[i], &sentinel, sizeof(sentinel)), 0) << where << " cap " << cap;
        if (full == 1 && fullCount > 0) {
          EXPECT_EQ(limited, 1) << where << " cap " << cap;
          if (cap > 0) {
            EXPECT_GT(p.result.contactCount, 0) << where << " cap " << cap;
          }
        }
      }
    }
    // Guards against a run in which the shapes miss the field and the capacity checks compare
    // nothing.
    EXPECT_GT(touching, 20) << row.name;
  }
  // The interface goes first, as its callback still refers to the grid.
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}

}  // namespace

namespace {

// A buffer of one fills at once in each height-field routine: the size doubles, the message names
// the routine, and the touch still gives a contact.
TEST_F(PairContract, HeightFieldBuffersDoubleWithTheirMessage) {
  ZancHeightFieldQueryInterfaceRegister();
  const int n = 9;
  std::vector<double> heights(n * n, 0.0);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  struct BufferRow {
    // Also the name expected in the log message, so it must match the routine's own text exactly.
    const char* name;
    ZancIntersectFn fn;
    // Points at the routine's global buffer size, which the run changes; the loop puts the old
    // value back for whatever runs next.
    int* size;
    CShape a;
  };
  const BufferRow rows[] = {
      {"BoxHeightField", ZancBoxHeightField, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, CShape::Box},
      {"SphereHeightField", ZancSphereHeightField, &gZancSphereHeightFieldQueryInterfaceContactBufferSize,
       CShape::Sphere},
      {"CapsuleHeightField", ZancCapsuleHeightField, &gZancCapsuleHeightFieldQueryInterfaceContactBufferSize,
       CShape::Capsule},
      {"CylinderHeightField", ZancCylinderHeightField, &gZancCylinderHeightFieldQueryInterfaceContactBufferSize,
       CShape::Cylinder}};
  for (const BufferRow& row : rows) {
    const int saved = *row.size;
    ContractPair p;
    // Large and lying across grid lines, so that several triangles give contacts.
    if (row.a == CShape::Box) p.useBox(0, 1.2, 1.2, 0.5);
    if (row.a == CShape::Sphere) p.useSphere(0, 1.5);
    if (row.a == CShape::Capsule) p.useCapsule(0, 0.5, 1.5);
    if (row.a == CShape::Cylinder) p.useCylinder(0, 1.2, 0.3);
    p.models[1].geometry = &hf->header;
    // The quarter turn about y lays the capsule along x, its segment from 3 to 6. Each shape is
    // placed 0.05 deep in the flat field at height 0: the sphere of radius 1.5 at 1.45, the
    // capsule of radius 0.5 at 0.45.
    if (row.a == CShape::Capsule)
      p.t[0] = Transform::rotation(0, 1, 0, M_PI / 2, 4.5, 4.5, 0.45);
    else
      p.t[0] = Transform::translation(4.5, 4.5, row.a == CShape::Sphere ? 1.45 : row.a == CShape::Box ? 0.45 : 0.25);
    *row.size = 1;
    ASSERT_EQ(p.run(row.fn), 1) << row.name;
    EXPECT_GT(p.result.contactCount, 0) << row.name;
    // One run doubles the size once, from 1 to 2, even though more triangles may have contacts to
    // give.
    EXPECT_EQ(*row.size, 2) << row.name;
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, std::string("Contact buffer full in ") + row.name +
                                                   ". Buffer size was increased to 2\n"))
        << row.name;
    *row.size = saved;
  }
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}

}  // namespace
