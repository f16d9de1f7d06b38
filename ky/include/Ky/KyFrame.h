#pragma once
// The process-wide top of the engine: its steppers, time step and thread pool. The only
// instance is reached through the static members; it is made on first use without a lock, so
// the first call must come from one thread.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

class KyFrameStepperOption;

class KY_CORE_API KyFrame : public KyBase {
  KY_DECLARE_CLASS_TYPE(KyFrame, 260)

 public:
  // The frame, made on first use.
  static KyFrame* instance();
  // The frame, or null; never makes one.
  static KyFrame* currentInstance();
  // Deletes the frame when there is one.
  static void release();

  KyFrame(const KyFrame&) = delete;
  KyFrame& operator=(const KyFrame&) = delete;

  bool releasing() const { return m_releasing; }

  // The engine's pool; one thread per processor core when none was set.
  const KySmartPtr<KyPlatform::ThreadPool>& getThreadPool() const;
  int getMaxThreadCount() const;
  // Below 1 counts as 1. A different count replaces the pool; the old one goes with its last
  // holder. Not while a step runs.
  void setMaxThreadCount(int count);

  // The process-wide stepping options.
  KyFrameStepperOption* getStepperOption() const;
  // Raised by a failing step check; the dynamics world then stops solving further partitions.
  bool getStepAborted() const { return m_stepAborted; }
  void setStepAborted(bool aborted) { m_stepAborted = aborted; }

 private:
  KyFrame();
  ~KyFrame() override;

  static KyFrame* s_KyFrame;

  bool m_releasing = false;
  bool m_stepAborted = false;
  mutable KySmartPtr<KyPlatform::ThreadPool> m_threadPool;
};

}  // namespace Ky
