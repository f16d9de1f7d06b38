#include "frame/KyFrameServices.h"

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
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

const ZanServices kFrameServices = {nullptr, threadPool, stepAborted, checking, beforeForces, afterForces};

}  // namespace

const ZanServices* getFrameServices() { return &kFrameServices; }

}  // namespace Ky
