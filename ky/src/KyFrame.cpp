/*
 * Keeps the one frame object of the process and the thread pool it shares. The frame is made on
 * the first call to instance, and making it puts the stepper options back to their defaults and
 * starts the pool. After release, the next call to instance builds a new frame.
 */
#include "Ky/KyFrame.h"

#include "Ky/KyFrameStepperOption.h"
#include "KyPlatform/CPU.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyFrame, KyBase)

KyFrame* KyFrame::s_KyFrame = nullptr;

KyFrame* KyFrame::instance() {
  if (!s_KyFrame) s_KyFrame = new KyFrame();
  return s_KyFrame;
}

KyFrame* KyFrame::currentInstance() { return s_KyFrame; }

void KyFrame::release() {
  if (s_KyFrame) delete s_KyFrame;  // the destructor clears the pointer
}

// s_KyFrame is still null while this runs, so nothing called from here may use instance(), or it
// would recurse.
KyFrame::KyFrame() {
  setKyName("Frame");
  KyFrameStepperOption::instance()->resetStepperMode();
  getThreadPool();
}

KyFrame::~KyFrame() {
  m_releasing = true;
  if (s_KyFrame == this) s_KyFrame = nullptr;
  m_threadPool.release();
}

const KySmartPtr<KyPlatform::ThreadPool>& KyFrame::getThreadPool() const {
  if (!m_threadPool) {
    // Falls back to one thread when the core count is not positive.
    const int32_t cores = KyPlatform::CPU::getCoreCount();
    m_threadPool = new KyPlatform::ThreadPool(static_cast<uint32_t>(cores > 0 ? cores : 1));
  }
  return m_threadPool;
}

KyFrameStepperOption* KyFrame::getStepperOption() const { return KyFrameStepperOption::instance(); }

int KyFrame::getMaxThreadCount() const { return static_cast<int>(getThreadPool()->getThreadCount()); }

void KyFrame::setMaxThreadCount(int count) {
  if (count < 1) count = 1;
  // An equal count keeps the running pool instead of rebuilding it.
  if (m_threadPool && static_cast<int>(m_threadPool->getThreadCount()) == count) return;
  m_threadPool = new KyPlatform::ThreadPool(static_cast<uint32_t>(count));
}

}  // namespace Ky
