#pragma once
// The services the engine hands its inner libraries (ZanServices.h). A universe owns one record
// whose context is this object: the frame it was made under lends its pool, its step-aborted flag
// and its stepper options' force checks, read through the frame the object holds; a host's own pool,
// when it gives one, takes the frame pool's place. The process-wide record of getFrameServices
// serves work outside any universe (the collision library's own, in-tree tests and benchmarks):
// it reads the frame of the moment and is also the inner libraries' default timeline.
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyRefCount.h"
#include "ZanServices.h"

namespace KyPlatform {
class ThreadPool;
}

namespace Ky {

class KyFrame;

class KY_CORE_API KyFrameServices : public KyBase::Subscriber {
 public:
  // The frame may be null: the library's defaults then serve.
  explicit KyFrameServices(KyFrame* frame);
  ~KyFrameServices() override;
  KyFrameServices(const KyFrameServices&) = delete;
  KyFrameServices& operator=(const KyFrameServices&) = delete;

  const ZanServices* get() const { return &m_record; }
  KyFrame* getFrame() const { return m_frame; }
  // The frame that now steps the universe: one that outlived the frame it was made under and joins
  // the next must get that frame's flag, checks and pool. Not while a step runs.
  void setFrame(KyFrame* frame);
  // The host's pool in place of the frame's; null gives the frame's back.
  void setThreadPool(const KySmartPtr<KyPlatform::ThreadPool>& pool) { m_hostPool = pool; }
  const KySmartPtr<KyPlatform::ThreadPool>& getHostThreadPool() const { return m_hostPool; }
  // The pool the work runs on now: the host's, else the frame's (which it replaces when its thread
  // count changes), else the library's default once the frame is gone.
  KyPlatform::ThreadPool* threadPool() const;

  // The frame's deletion: nothing is read through it afterwards.
  void notify(int event, KyBase* object) override;

 private:
  ZanServices m_record;
  KyFrame* m_frame;
  KySmartPtr<KyPlatform::ThreadPool> m_hostPool;
};

// Exported for the in-tree tests and benchmarks that make a world or space as a universe does.
KY_CORE_API const ZanServices* getFrameServices();

}  // namespace Ky
