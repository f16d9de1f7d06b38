/*
 * Adapts the frame to the table of plain callbacks that the inner libraries take. A
 * KyFrameServices object passes itself as the context, so its callbacks read the frame it
 * currently holds, while the process-wide table ignores the context and looks up the current
 * frame. The object subscribes to the frame's deletion and falls back to defaults once the frame
 * is gone.
 */
#include "frame/KyFrameServices.h"

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/frame/KyTimeline.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

namespace {

const KyFrameServices& of(void* context) { return *static_cast<const KyFrameServices*>(context); }

KyPlatform::ThreadPool* threadPool(void* context) { return of(context).threadPool(); }

// Without a frame nothing can be aborted, so the answer is 0.
int32_t stepAborted(void* context) {
  const KyFrame* frame = of(context).getFrame();
  return frame && frame->getStepAborted() ? 1 : 0;
}

int32_t checking(void* context) {
  const KyFrame* frame = of(context).getFrame();
  return frame && frame->getStepperOption()->getUpdateActionCheck() ? 1 : 0;
}

void beforeForces(void* context, ZandWorld* world, int32_t first, int32_t last) {
  if (const KyFrame* frame = of(context).getFrame()) frame->getStepperOption()->preUpdateForce(world, first, last);
}

void afterForces(void* context, ZandWorld* world, int32_t first, int32_t last) {
  if (const KyFrame* frame = of(context).getFrame()) frame->getStepperOption()->postUpdateForce(world, first, last);
}

KyTimeline::Interval* beginInterval(void*) { return KyTimeline::Timeline::instance()->openInterval(); }

void endInterval(void*, KyTimeline::Interval* interval, const char* name, const char* key, int64_t value,
                 int32_t primary) {
  // Closed through the timeline: the host may have cleared it since the interval began.
  KyTimeline::Timeline::instance()->closeInterval(interval, [=](KyTimeline::MetaData& data) {
    data.strings["name"] = name ? name : "";
    // The value is recorded only under a key, and a negative primary means that the flag does not
    // apply and is left out.
    if (key) data.integers[key] = value;
    if (primary >= 0) data.booleans["partitionIsPrimary"] = primary != 0;
  });
}

// The process-wide record: the frame of the moment, made when missing, as the collision library's
// own threaded work and the in-tree fixtures expect.
KyPlatform::ThreadPool* currentThreadPool(void*) { return KyFrame::instance()->getThreadPool().get(); }

// Asks for the current frame without making one, unlike its neighbours: a missing frame simply has
// no aborted step.
int32_t currentStepAborted(void*) {
  const KyFrame* frame = KyFrame::currentInstance();
  return frame && frame->getStepAborted() ? 1 : 0;
}

int32_t currentChecking(void*) { return KyFrame::instance()->getStepperOption()->getUpdateActionCheck() ? 1 : 0; }

void currentBeforeForces(void*, ZandWorld* world, int32_t first, int32_t last) {
  KyFrame::instance()->getStepperOption()->preUpdateForce(world, first, last);
}

void currentAfterForces(void*, ZandWorld* world, int32_t first, int32_t last) {
  KyFrame::instance()->getStepperOption()->postUpdateForce(world, first, last);
}

const ZanServices kCurrentFrameServices = {nullptr,
                                           currentThreadPool,
                                           currentStepAborted,
                                           currentChecking,
                                           currentBeforeForces,
                                           currentAfterForces,
                                           beginInterval,
                                           endInterval};

// Worlds and couplings made without services record on the engine's timeline too.
[[maybe_unused]] const bool kDefaultTimelineSet = (ZanServicesSetDefaultTimeline(&kCurrentFrameServices), true);

}  // namespace

KyFrameServices::KyFrameServices(KyFrame* frame)
    : m_record{this, Ky::threadPool, stepAborted, checking, beforeForces, afterForces, beginInterval, endInterval},
      m_frame(frame) {
  // The subscription is what clears m_frame when the frame dies, so wherever m_frame changes the
  // subscription must move with it.
  if (m_frame) m_frame->addSubscriber(KyBase::kEventDeleted, this);
}

KyFrameServices::~KyFrameServices() {
  // Unsubscribes so that a frame outliving this object does not notify a dead subscriber.
  if (m_frame) m_frame->removeSubscriber(KyBase::kEventDeleted, this);
}

void KyFrameServices::setFrame(KyFrame* frame) {
  // Returning early avoids dropping and renewing the same subscription.
  if (frame == m_frame) return;
  if (m_frame) m_frame->removeSubscriber(KyBase::kEventDeleted, this);
  m_frame = frame;
  if (m_frame) m_frame->addSubscriber(KyBase::kEventDeleted, this);
}

// Looked up afresh on every call, because the frame may replace its pool and the host may set or
// withdraw its own.
KyPlatform::ThreadPool* KyFrameServices::threadPool() const {
  if (m_hostPool) return m_hostPool.get();
  if (m_frame) return m_frame->getThreadPool().get();
  return ZanServicesThreadPool(nullptr);
}

void KyFrameServices::notify(int event, KyBase* object) {
  // Events from any other object, or of another kind, leave the frame in place.
  if (event == KyBase::kEventDeleted && object == m_frame) m_frame = nullptr;
}

const ZanServices* getFrameServices() { return &kCurrentFrameServices; }

}  // namespace Ky
