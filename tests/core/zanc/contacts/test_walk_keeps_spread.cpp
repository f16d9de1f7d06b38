// The support-vertex walk of two hulls when the pair keeps more than 8 contacts: a fine prism (64
// sides) sunk face down into a box gives a contact at every vertex of its rim and where each side
// edge crosses the box's face; the ones kept lie all round the rim, not on one arc of it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "convex/ConvexConvexWalk.h"
#include "../support/distance_test_util.h"

namespace walk_keeps_spread {

const double kPi = 3.14159265358979323846;

cnvHull* prismHull(int sides, double r, double halfHeight) {
  std::vector<double> p;
  for (int i = 0; i < sides; ++i) {
    const double t = 2.0 * kPi * i / sides;
    for (double z : {-halfHeight, halfHeight}) {
      p.push_back(r * std::cos(t));
      p.push_back(r * std::sin(t));
      p.push_back(z);
    }
  }
  return cnvComputeHull(2 * sides, p.data());
}

const cnvVertex* support(const cnvHull* h, const double u[3]) {
  const cnvVertex* best = &h->vertices[0];
  double most = -1e300;
  for (int32_t i = 0; i < h->vertexCount; ++i) {
    const double* p = h->vertices[i].position;
    const double s = p[0] * u[0] + p[1] * u[1] + p[2] * u[2];
    if (s > most) most = s, best = &h->vertices[i];
  }
  return best;
}

// Pool records of 256 contacts, room for the whole patch.
class WalkKeepsSpread : public ZancTest::ContactFixture {
 protected:
  void SetUp() override {
    ZancTest::ContactFixture::SetUp();
    ZanPoolRelease(&pool);
    pool = ZanPool{};
    ZanPoolInit(&pool, 4, 256 * static_cast<int32_t>(sizeof(ZancContact)), 4, 1.0f, 0);
  }
};

TEST_F(WalkKeepsSpread, AFinePrismSunkIntoABoxKeepsPointsAllRoundItsRim) {
  for (double sink : {0.002, 0.02})
    for (int keep : {9, 12, 16})
      for (double turn : {0.0, 0.3, 1.7}) {
        SCOPED_TRACE(::testing::Message() << "sunk " << sink << ", keeping " << keep << ", turned " << turn);
        cnvHull* prism = prismHull(64, 0.3, 0.1);
        cnvHull* box = ZancTest::boxHull(2.0, 2.0, 0.5);
        ZancModel* a = model(convex(prism, 0.0), ZancTest::Transform::rotation(0, 0, 1, turn, 0.2, -0.1, 0.1 - sink));
        ZancModel* b = model(convex(box, 0.0), 0, 0, -0.5);
        ZancModelPair pair{};
        pair.model[0] = a;
        pair.model[1] = b;
        request = *gZancDefaultRequest;
        request.contactMaxCount = keep;
        pair.request = &request;
        std::memset(&result, 0, sizeof(result));
        result.pair = &pair;
        result.contacts = contacts;
        result.contactMaxCount = 64;
        result.contactPool = &pool;
        const double d[3] = {0, 0, 1};
        double uA[3], uB[3];
        ZanMatrix4TMInverseRotateOrCopy(a->transform, d, uA);
        for (double& x : uA) x = -x;
        ZanMatrix4TMInverseRotateOrCopy(b->transform, d, uB);
        const ZancGjkShape sa{prism, a->transform, 0.0}, sb{box, b->transform, 0.0};
        CnvGetContactListWalk(&result, &sa, &sb, uA, uB, d, -sink, support(prism, uA), support(box, uB));
        ASSERT_EQ(result.contactCount, keep);
        // The angles of the kept points about the prism's axis leave no gap wider than a quarter turn.
        std::vector<double> angles;
        for (int i = 0; i < result.contactCount; ++i)
          angles.push_back(std::atan2(contacts[i].position[1] + 0.1, contacts[i].position[0] - 0.2));
        std::sort(angles.begin(), angles.end());
        double widest = angles.front() + 2 * kPi - angles.back();
        for (size_t i = 1; i < angles.size(); ++i) widest = std::max(widest, angles[i] - angles[i - 1]);
        EXPECT_LT(widest, 0.5 * kPi);
        result.pair = nullptr;
      }
}

}  // namespace walk_keeps_spread
