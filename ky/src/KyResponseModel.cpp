#include "Ky/KyResponseModel.h"

namespace Ky {

// Out of line: the functor bases' type information lives in KyCore.
KyResponseHello::~KyResponseHello() = default;
KyResponseActive::~KyResponseActive() = default;
KyResponseGoodbye::~KyResponseGoodbye() = default;
KyResponseNotify::~KyResponseNotify() = default;

}  // namespace Ky
