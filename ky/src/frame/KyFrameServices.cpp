#include "frame/KyFrameServices.h"

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/frame/KyTimeline.h"
#include "ZanServices.h"

namespace Ky {

namespace {

KyPlatform::ThreadPool* threadPool(void*) { return KyFrame::instance()->getThreadPool().get(); }

int32_t stepAborted(void*) {
  const KyFrame* frame = KyFrame::currentInstance();
  return frame && frame->getStepAborted() ? 1 : 0;
}

int32_t checking(void*) { return KyFrame::instance()->getStepperOption()->getUpdateActionCheck() ? 1 : 0; }

void beforeForces(void*, ZandWorld* world, int32_t first, int32_t last) {
  KyFrame::instance()->getStepperOption()->preUpdateForce(world, first, last);
}

void afterForces(void*, ZandWorld* world, int32_t first, int32_t last) {
  KyFrame::instance()->getStepperOption()->postUpdateForce(world, first, last);
}

KyTimeline::Interval* beginInterval(void*) { return KyTimeline::Timeline::instance()->addInterval(); }

void endInterval(void*, KyTimeline::Interval* interval, const char* name, const char* key, int64_t value,
                 int32_t primary) {
  interval->end();
  KyTimeline::MetaData& data = interval->getMetaData();
  data.strings["name"] = name ? name : "";
  if (key) data.integers[key] = value;
  if (primary >= 0) data.booleans["partitionIsPrimary"] = primary != 0;
}

const ZanServices kFrameServices = {nullptr,     threadPool,  stepAborted,   checking,
                                    beforeForces, afterForces, beginInterval, endInterval};

// Worlds and couplings made without services record on the engine's timeline too.
[[maybe_unused]] const bool kDefaultTimelineSet = (ZanServicesSetDefaultTimeline(&kFrameServices), true);

}  // namespace

const ZanServices* getFrameServices() { return &kFrameServices; }

}  // namespace Ky
