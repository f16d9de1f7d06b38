#pragma once
// The four response functors the bridge runs for a pair of response ids, and the bridge's
// per-step mark that the pair was handled. A null functor is skipped.
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyResponseModel.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KY_CORE_API KyResponsePair {
 public:
  KyResponsePair();
  // Takes references on the other's functors.
  KyResponsePair(const KyResponsePair& other);
  // Takes the functors over; the source is left empty.
  KyResponsePair(KyResponsePair&& other) noexcept;
  KyResponsePair& operator=(const KyResponsePair& other);
  KyResponsePair& operator=(KyResponsePair&& other) noexcept;
  ~KyResponsePair();

  // Releases the functors and clears processed.
  void reset();

  KySmartPtr<KyResponseHello> hello;
  KySmartPtr<KyResponseActive> active;
  KySmartPtr<KyResponseGoodbye> goodbye;
  KySmartPtr<KyResponseNotify> notify;
  bool processed;
};

}  // namespace Ky
