// The one counting operator new of every test program that links the support library; tests read
// it through KyHeapCount.h.
#include "KyCountingNew.h"
