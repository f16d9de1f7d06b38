// Weak stand-ins for the contact-merging tuning values, so the library links before contact
// simplification brings the real (strong) definitions, which then take their place.
#include "Ky/KyCoreExport.h"

extern "C" {
__attribute__((weak, visibility("default"))) double gZancContactMergeDistanceSquared = 0.0001;
__attribute__((weak, visibility("default"))) double gZancContactCollinearTolerance = 0.0001;
__attribute__((weak, visibility("default"))) double gZancContactMergeCosine = 0.99;
}
