// A host pinned to one thread, stepping a clean scene (a box on the ground, a hinged pendulum)
// at the default log level with the default handler: nothing reaches its output streams.
#include <gtest/gtest.h>

#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace quiet_host {

// The default handler, level and filter for the test's span, and the previous ones again after.
class DefaultLog {
 public:
  DefaultLog()
      : m_handler(Ky::LogSetHandler(Ky::LogGetDefaultHandler())),
        m_level(Ky::LogGetLevel()),
        m_filter(Ky::LogGetRegExFilter()) {
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);  // the level a host starts with
    Ky::LogSetRegExFilter("");
  }
  ~DefaultLog() {
    Ky::LogSetRegExFilter(m_filter);
    Ky::LogSetLevel(m_level);
    Ky::LogSetHandler(m_handler);
  }

 private:
  Ky::KyLogHandler m_handler;
  Ky::eLogLevel m_level;
  std::string m_filter;
};

TEST(QuietHost, APinnedSingleThreadHostPrintsNothing) {
  DefaultLog defaults;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    frame->setMaxThreadCount(1);
    universe->setDynamicsMultithreaded(false);
    universe->setCollisionMultithreaded(false);
    universe->setEarthGravity();
    Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
    auto* ground = new Ky::KyPart(1.0);
    ground->setControl(Ky::KyPart::kStatic);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
    universe->addPart(ground);
    auto* box = new Ky::KyPart(10.0);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5), material.get()));
    box->setPosition(0.0, 0.0, 0.25);
    universe->addPart(box);
    auto* bob = new Ky::KyPart(2.0);
    bob->setPosition(3.0, 0.0, 2.0);
    universe->addPart(bob);
    const double pivot[3] = {2.0, 0.0, 2.0}, axis[3] = {0.0, 1.0, 0.0};
    universe->addConstraint(new Ky::KyHinge(bob, nullptr, pivot, axis));
    for (int i = 0; i < 30; ++i) frame->step();
    double p[3];
    box->getPosition(p);
    EXPECT_NEAR(p[2], 0.25, 2e-3);
    Ky::KyFrame::release();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace quiet_host
