// The one counting operator new of the test_ky program; tests read it through KyHeapCount.h.
#include "KyCountingNew.h"
