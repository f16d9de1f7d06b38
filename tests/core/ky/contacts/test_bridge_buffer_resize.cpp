// Resizing the contact buffer from inside a response functor, under a log handler that returns
// from the failed assertion: the call changes nothing and the step goes on with its contacts.
#include <cmath>

#include "Ky/responses/KyResponsePair.h"
#include "Ky/responses/KyRigidBodyResponseFunctors.h"
#include "../fixtures/contact_scene.h"

namespace {

// The rigid-body response, preceded by a resize of the buffer the bridge is reading from.
class ResizingResponse : public Ky::KyResponseBody_Body {
 public:
  explicit ResizingResponse(Ky::KyRigidBodyResponseModel* model) : KyResponseBody_Body(model) {}
  void operator()(Ky::KyBridge* bridge, Ky::KyCollisionGeometryPair* pair, Ky::KyIntersectEventType type,
                  Ky::KyIntersectResult* result, const Ky::KyResponsePair* responses) const override {
    bridge->setContactBufferSize(3, 1);
    ++calls;
    KyResponseBody_Body::operator()(bridge, pair, type, result, responses);
  }
  mutable int calls = 0;
};

class BufferResizeInResponse : public KyTest::ContactScene {
 protected:
  KyTest::LogCapture log;
};

TEST_F(BufferResizeInResponse, IsRefusedAndTheStepKeepsItsContacts) {
  Ky::KyBridge* bridge = universe->getBridge();
  const unsigned size = bridge->getContactBufferSize();
  const unsigned count = bridge->getContactBufferCount();
  auto* response = new ResizingResponse(universe->getRigidBodyResponseModel().get());
  bridge->getResponse(0, 0)->active = Ky::KySmartPtr<Ky::KyResponseActive>(response);

  Ky::KyPart* box = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.499);
  step(30);
  EXPECT_GT(response->calls, 0);
  bool reported = false;
  for (const std::string& t : log.texts(Ky::KY_LOG_ERROR))
    reported |= t.find("KyBridge::setContactBufferSize: some element are still in used\n") != std::string::npos;
  EXPECT_TRUE(reported);
  EXPECT_EQ(bridge->getContactBufferSize(), size);
  EXPECT_EQ(bridge->getContactBufferCount(), count);
  // Still resting on the ground: the contacts were kept.
  EXPECT_NEAR(box->getPosition()[2], 0.5, 0.01);
}

}  // namespace
