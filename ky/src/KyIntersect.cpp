/*
 * Holds the out-of-line destructor of the intersect subscriber, which is defaulted.
 */
#include "Ky/KyIntersect.h"

namespace Ky {

KyIntersect::IntersectSubscriber::~IntersectSubscriber() = default;

}  // namespace Ky
