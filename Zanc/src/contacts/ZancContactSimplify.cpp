// Contact simplification: merge, deepest contact, polygon corners, collinear pruning, group areas.
#include "ZancContactSimplify.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "KyPlatform/KyHybridArray.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyLog.h"
#include "ZancPointSetHullVolume.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

double gZancContactMergeDistanceSquared = 0.0001;
double gZancContactCollinearTolerance = 0.0001;
double gZancContactMergeCosine = 0.99;

namespace {

const double kPi = 3.14159265358979323846;
// Depths closer than this count as equal where the reduction picks between contacts by depth.
const double kDepthTie = 1e-7;
// A kept corner sunk this share of the deepest contact's depth or more, and short of it by no
// more than kDepthShortfall, stands for it.
const double kDepthShare = 0.9;
const double kDepthShortfall = 1e-5;

// Scalars throughout: small arrays in these helpers were kept in memory, and the ring's tests are
// the reduction's inner loop. The operations and their order are those of sub3, cross3 and dot3.
inline void sub3(const double* a, const double* b, double* out) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The difference a - b with its component along n removed.
inline void inPlane(const double* a, const double* b, const double* n, double* out) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  const double along = x * n[0] + y * n[1] + z * n[2];
  out[0] = x - along * n[0];
  out[1] = y - along * n[1];
  out[2] = z - along * n[2];
}

inline double squaredLength(const double* v) { return dot3(v, v); }

// Twice the signed area of p q r projected on the plane of n, positive counter-clockwise about n.
inline double area2(const double* n, const double* p, const double* q, const double* r) {
  const double ax = q[0] - p[0], ay = q[1] - p[1], az = q[2] - p[2];
  const double bx = r[0] - p[0], by = r[1] - p[1], bz = r[2] - p[2];
  const double cx = ay * bz - az * by;
  const double cy = az * bx - ax * bz;
  const double cz = ax * by - ay * bx;
  return n[0] * cx + n[1] * cy + n[2] * cz;
}

const ZancRequest& fallbackRequest() {
  static const ZancRequest r = [] {
    ZancRequest q{};
    q.contactMaxCount = 4;
    q.collinearThreshold = 0.1;
    q.groupMaxCount = 4;
    q.groupAngleCosineTolerance = 0.5;
    q.reductionMode = 2;
    q.normalizeVolume = 1;
    return q;
  }();
  return r;
}

const ZancRequest& pairRequest(const ZancIntersectResult* result) {
  if (result->pair && result->pair->request) return *result->pair->request;
  if (gZancDefaultRequest) return *gZancDefaultRequest;
  return fallbackRequest();
}

// Replaces a normal that is not of unit length by the first contact's.
void checkNormal(double normal[3], const ZancContact* first) {
  const double l = squaredLength(normal);
  // Written so that a NaN length counts as not unit: it would void every corner's area.
  if (!(l >= 0.9 && l <= 1.1))
    for (int i = 0; i < 3; ++i) normal[i] = first->normal[i];
}

// Which of two coincident contacts survives in slot i.
enum class MergeRule { kNormalDeeper, kDeeper, kShallower, kPatch };

inline bool replaces(MergeRule rule, const ZancContact& i, const ZancContact& j) {
  switch (rule) {
    case MergeRule::kNormalDeeper:
      // On the same surface the deeper stays; across surfaces, one whose position lies on a surface
      // wins over one on neither. Letting any set index win would drop the depth of a face contact
      // for a shallow duplicate from the neighbouring triangle of a flat mesh.
      if (i.surfaceIndex == j.surfaceIndex) return j.separation < i.separation;
      return j.surfaceIndex != -1;
    case MergeRule::kDeeper:
      return j.separation < i.separation;
    case MergeRule::kShallower:
      return j.separation > i.separation;
    case MergeRule::kPatch:
      return i.surfaceIndex != -1 && j.surfaceIndex == -1;
  }
  return false;
}

// Merges pairs that `same` accepts; the last contact moves into the freed slot, which is tested
// again. Returns the new count.
template <typename Same>
int32_t mergePass(ZancContact* contacts, int32_t count, MergeRule rule, Same same) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t j = i + 1;
    while (j < count) {
      if (same(contacts[i], contacts[j])) {
        --count;
        if (replaces(rule, contacts[i], contacts[j])) contacts[i] = contacts[j];
        contacts[j] = contacts[count];
      } else {
        ++j;
      }
    }
  }
  return count;
}

// Whether b coincides with a: in-plane distance (about n) and normals. Symmetric in a and b, bit
// for bit: swapping them negates every difference exactly.
inline bool coincident(const ZancContact& a, const ZancContact& b, const double* n, double tolerance,
                       double cosine) {
  const double dx = b.position[0] - a.position[0], dy = b.position[1] - a.position[1],
               dz = b.position[2] - a.position[2];
  const double along = dx * n[0] + dy * n[1] + dz * n[2];
  const double ex = dx - along * n[0], ey = dy - along * n[1], ez = dz - along * n[2];
  return ex * ex + ey * ey + ez * ez < tolerance && dot3(a.normal, b.normal) > cosine;
}

// The merge by its definition: every slot against every later one. Slot i keeps its place while
// later slots merge into it; the last contact fills a freed slot, which is tested again.
int32_t mergeAllPairs(ZancContact* contacts, int32_t count, const double* n, double tolerance, MergeRule rule) {
  const double cosine = gZancContactMergeCosine;
  for (int32_t i = 0; i < count; ++i) {
    int32_t j = i + 1;
    while (j < count) {
      if (coincident(contacts[i], contacts[j], n, tolerance, cosine)) {
        --count;
        if (replaces(rule, contacts[i], contacts[j])) contacts[i] = contacts[j];
        contacts[j] = contacts[count];
      } else {
        ++j;
      }
    }
  }
  return count;
}

// A unit vector across the unit-length normal n; false when n is too far from unit length. Taken
// off a skew direction rather than a coordinate axis: contacts of shapes set along the axes then
// seldom share their projection.
bool acrossNormal(const double* n, double u[3]) {
  const double l2 = dot3(n, n);
  if (!(l2 >= 0.9 && l2 <= 1.1)) return false;
  static const double kSkew[2][3] = {{0.36, 0.48, 0.8}, {0.8, -0.6, 0.0}};  // unit, at right angles
  cross3(n, kSkew[0], u);
  double l = std::sqrt(dot3(u, u));
  if (l < 0.5) {  // n lies within 30 degrees of the first: the second is nearly across it
    cross3(n, kSkew[1], u);
    l = std::sqrt(dot3(u, u));
  }
  for (int c = 0; c < 3; ++c) u[c] /= l;
  return true;
}

// Same result as mergeAllPairs, contact for contact and in the same order, without testing every
// pair: only pairs whose positions lie within the merge distance along a direction u across the
// normal can coincide (the in-plane distance bounds that one), so a cheap comparison of p . u finds
// the coincident pairs first. The slot moves of the full merge are then replayed on those pairs.
int32_t mergeCoincident(ZancContact* contacts, int32_t count, const double* n, double tolerance, MergeRule rule) {
  if (count < 2 || !(tolerance > 0.0)) return count;  // nothing is closer than a non-positive tolerance
  double u[3];
  if (count > 64 || !acrossNormal(n, u)) return mergeAllPairs(contacts, count, n, tolerance, rule);
  // Contacts in order of p . u; a pair can coincide only within the window of each other.
  struct Key {
    double s;
    int32_t contact;
  };
  Key order[64];
  double largest = 0.0;
  bool finite = true;  // a coordinate that is not finite makes p . u not finite
  for (int32_t i = 0; i < count; ++i) {
    const double* p = contacts[i].position;
    const Key key{p[0] * u[0] + p[1] * u[1] + p[2] * u[2], i};
    finite = finite && std::fabs(key.s) <= 1e300;
    largest = std::max(largest, std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]));  // bounds each coordinate
    int32_t k = i;
    for (; k > 0 && order[k - 1].s > key.s; --k) order[k] = order[k - 1];
    order[k] = key;
  }
  if (!finite || !(largest <= 1e300)) return mergeAllPairs(contacts, count, n, tolerance, rule);
  // The window covers the rounding of both the projections and the exact test many times over.
  const double window = std::sqrt(tolerance) * (1.0 + 1e-9) + 1e-10 * largest;
  const double cosine = gZancContactMergeCosine;
  uint64_t near[64];
  uint64_t any = 0;
  for (int32_t i = 0; i < count; ++i) near[i] = 0;
  for (int32_t a = 0; a < count; ++a) {
    const int32_t i = order[a].contact;
    const double reach = order[a].s + window;
    for (int32_t b = a + 1; b < count && order[b].s <= reach; ++b) {
      const int32_t j = order[b].contact;
      if (coincident(contacts[i], contacts[j], n, tolerance, cosine)) {
        near[i] |= uint64_t{1} << j;
        near[j] |= uint64_t{1} << i;
        any = 1;
      }
    }
  }
  if (!any) return count;

  // Replay: which original contact each slot holds, the slot of each, the originals after slot i.
  int32_t held[64], slotOf[64];
  for (int32_t i = 0; i < count; ++i) held[i] = slotOf[i] = i;
  uint64_t later = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t x = held[i];
    later &= ~(uint64_t{1} << x);
    int32_t j = i + 1;
    for (;;) {
      // The first slot from j on whose contact coincides with slot i's.
      int32_t found = count;
      for (uint64_t m = near[x] & later; m; m &= m - 1) {
        const int32_t at = slotOf[__builtin_ctzll(m)];
        if (at >= j && at < found) found = at;
      }
      if (found == count) break;
      j = found;
      const int32_t y = held[j];
      later &= ~(uint64_t{1} << y);
      --count;
      if (replaces(rule, contacts[i], contacts[j])) {
        contacts[i] = contacts[j];
        held[i] = x = y;
        slotOf[y] = i;
      }
      contacts[j] = contacts[count];
      held[j] = held[count];
      slotOf[held[j]] = j;
    }
  }
  return count;
}

struct Corner {
  int32_t contact;
  const double* position;  // the contact's
  double area;             // area2(previous, this, next)
  int32_t next;
  int32_t prev;
};

// The polygon ring, counter-clockwise about the normal, its corners drawn from a free list of
// limit + 1 records.
class Ring {
 public:
  Ring(const ZancContact* contacts, const double* normal, int32_t limit) : contacts_(contacts), n_(normal) {
    corners_.resize(static_cast<size_t>(limit) + 1);
    for (size_t k = 0; k < corners_.size(); ++k)
      corners_[k].next = k + 1 < corners_.size() ? static_cast<int32_t>(k + 1) : -1;
    free_ = 0;
  }

  int32_t size() const { return size_; }
  int32_t head() const { return head_; }
  const Corner& operator[](int32_t k) const { return corners_[static_cast<size_t>(k)]; }
  const double* position(int32_t k) const { return corners_[static_cast<size_t>(k)].position; }
  int32_t next(int32_t k) const { return corners_[static_cast<size_t>(k)].next; }
  int32_t prev(int32_t k) const { return corners_[static_cast<size_t>(k)].prev; }

  double area2Of(int32_t a, int32_t b, int32_t c) const { return area2(n_, position(a), position(b), position(c)); }
  void refreshArea(int32_t k) { at(k).area = area2Of(prev(k), k, next(k)); }

  // A ring of one corner.
  int32_t start(int32_t contact) {
    const int32_t k = take(contact);
    at(k).next = at(k).prev = k;
    head_ = k;
    size_ = 1;
    return k;
  }

  // A new corner after `after`.
  int32_t insertAfter(int32_t after, int32_t contact) {
    const int32_t k = take(contact);
    const int32_t b = next(after);
    at(k).prev = after;
    at(k).next = b;
    at(after).next = k;
    at(b).prev = k;
    ++size_;
    return k;
  }

  void setContact(int32_t k, int32_t contact) {
    at(k).contact = contact;
    at(k).position = contacts_[contact].position;
  }
  void setArea(int32_t k, double area) { at(k).area = area; }

  // Unlinks k; the head moves on when it was k.
  void remove(int32_t k) {
    const int32_t p = prev(k), q = next(k);
    at(p).next = q;
    at(q).prev = p;
    if (head_ == k) head_ = q;
    at(k).next = free_;
    free_ = k;
    --size_;
  }

  void setHead(int32_t k) { head_ = k; }

  int32_t holding(int32_t contact) const {
    int32_t k = head_;
    for (int32_t i = 0; i < size_; ++i, k = next(k))
      if (corners_[static_cast<size_t>(k)].contact == contact) return k;
    return -1;
  }

 private:
  Corner& at(int32_t k) { return corners_[static_cast<size_t>(k)]; }
  int32_t take(int32_t contact) {
    const int32_t k = free_;
    free_ = at(k).next;
    at(k).contact = contact;
    at(k).position = contacts_[contact].position;
    at(k).area = 0.0;
    return k;
  }

  const ZancContact* contacts_;
  const double* n_;
  Ky::KyHybridArray<Corner, 32> corners_;
  int32_t free_ = -1;
  int32_t head_ = -1;
  int32_t size_ = 0;
};

// The first triangle from contacts 0 and 1 and the next contact off their line. Collinear ones
// stretch the segment. Returns the index of the first contact not yet used.
int32_t buildFirstPolygon(Ring& ring, const ZancContact* contacts, int32_t count, const double* n) {
  int32_t p = 0, q = 1;
  const int32_t kp = ring.start(p);
  const int32_t kq = ring.insertAfter(kp, q);
  int32_t i = 2;
  for (; i < count; ++i) {
    const double* tp = contacts[i].position;
    const double a = area2(n, contacts[p].position, contacts[q].position, tp);
    if (a > gZancContactCollinearTolerance || a < -gZancContactCollinearTolerance) {
      const int32_t kt = ring.insertAfter(a > 0.0 ? kq : kp, i);
      const double area = std::fabs(a);
      ring.setArea(kp, area);
      ring.setArea(kq, area);
      ring.setArea(kt, area);
      return i + 1;
    }
    double toP[3], toQ[3], pq[3];
    inPlane(contacts[p].position, tp, n, toP);
    inPlane(contacts[q].position, tp, n, toQ);
    if (dot3(toP, toQ) > 0.0) {
      inPlane(contacts[q].position, contacts[p].position, n, pq);
      if (dot3(pq, toQ) < 0.0) {
        q = i;
        ring.setContact(kq, q);
      } else {
        p = i;
        ring.setContact(kp, p);
      }
    }
  }
  return i;
}

// Adds a contact outside the ring between the ends of the chain of edges that see it.
void insertIntoRing(Ring& ring, int32_t contact, const double* n, const ZancContact* contacts) {
  const double* p = contacts[contact].position;
  auto sees = [&](int32_t k) { return area2(n, ring.position(k), ring.position(ring.next(k)), p) <= 0.0; };
  int32_t k = ring.head();
  for (int32_t i = 0; sees(k); ++i, k = ring.next(k))
    if (i == ring.size()) return;  // a degenerate ring seen from everywhere
  // k does not see p: the search for the first edge that does stops there (p is inside).
  int32_t s = ring.next(k);
  for (;; s = ring.next(s)) {
    if (s == k) return;
    if (sees(s)) break;
  }
  int32_t e = ring.next(s);
  while (sees(e)) e = ring.next(e);
  for (int32_t x = ring.next(s); x != e;) {
    const int32_t after = ring.next(x);
    ring.remove(x);
    x = after;
  }
  const int32_t added = ring.insertAfter(s, contact);
  ring.refreshArea(added);
  ring.refreshArea(s);
  ring.refreshArea(e);
}

void removeOneCorner(Ring& ring, const ZancContact* contacts, bool smallestAreaOnly) {
  int32_t chosen = -1;
  int32_t k = ring.head();
  if (smallestAreaOnly) {
    for (int32_t i = 0; i < ring.size(); ++i, k = ring.next(k))
      if (chosen < 0 || ring[k].area < ring[chosen].area) chosen = k;
  } else {
    // The smallest corner that does not penetrate, unless a penetrating corner is smaller still;
    // else the largest product of separation and area among those that penetrate. A corner across
    // a gap within the threshold holds up its side of the polygon: a box tilted on another keeps
    // its raised corner rather than a second point at a sunk one. One pass finds them.
    int32_t byProduct = -1;
    double largest = 0.0, smallestPenetrating = DBL_MAX;
    for (int32_t i = 0; i < ring.size(); ++i, k = ring.next(k)) {
      const Corner& c = ring[k];
      const double separation = contacts[c.contact].separation;
      if (!(separation <= -1e-7)) {
        if (chosen < 0 || c.area < ring[chosen].area) chosen = k;
      } else {
        smallestPenetrating = std::min(smallestPenetrating, c.area);
        const double product = separation * c.area;
        if (byProduct < 0 || product > largest) {
          byProduct = k;
          largest = product;
        }
      }
    }
    if (chosen < 0 || (byProduct >= 0 && smallestPenetrating < ring[chosen].area)) chosen = byProduct;
  }
  const int32_t before = ring.prev(chosen), after = ring.next(chosen);
  ring.remove(chosen);
  ring.setHead(after);
  ring.refreshArea(before);
  ring.refreshArea(after);
}

// Whether contact c lies inside the ring and a corner of the ring lies as deep, give or take a
// tenth of a micrometre. Which of equally deep contacts comes first is the order the pair routine
// found them in, and that changes as the body barely moves: a contact inside the polygon (a point
// of the terrain under a box's face) written in place of a corner leaves one side of the face
// without support.
bool ringCovers(const Ring& ring, const ZancContact* contacts, const double* n, int32_t c) {
  if (ring.size() < 3) return false;
  const double* p = contacts[c].position;
  bool asDeep = false;
  int32_t k = ring.head();
  for (int32_t i = 0; i < ring.size(); ++i, k = ring.next(k)) {
    if (!(area2(n, ring.position(k), ring.position(ring.next(k)), p) > 0.0)) return false;
    const ZancContact& corner = contacts[ring[k].contact];
    asDeep = asDeep || (corner.separation <= contacts[c].separation + kDepthTie &&
                        dot3(corner.normal, contacts[c].normal) > gZancContactMergeCosine);
  }
  return asDeep;
}

// Whether a corner of the ring sinks nearly as deep as the penetrating contact c. Where the patch
// is nearly level (a fine face resting on a floor), which contact is the deepest follows the
// body's tilt from step to step: written in place of a corner, it moves the support round the
// rim with the tilt, and the body rocks.
bool ringNearlyAsDeep(const Ring& ring, const ZancContact* contacts, int32_t c) {
  const double separation = contacts[c].separation;
  if (!(separation < 0.0)) return false;
  int32_t k = ring.head();
  for (int32_t i = 0; i < ring.size(); ++i, k = ring.next(k))
    if (contacts[ring[k].contact].separation <= std::min(kDepthShare * separation, separation + kDepthShortfall) &&
        dot3(contacts[ring[k].contact].normal, contacts[c].normal) > gZancContactMergeCosine)
      return true;
  return false;
}

// Moves to the front the contacts farthest out along eight directions across the normal, in the
// order of the directions, so that the ring starts from the patch's outline. The ring drops a
// corner whenever it is full, so from many contacts taken in the order a pair routine found them
// (terrain vertices under a box's face, a flood round a fine face from its deepest vertex) it can
// drop a corner of the outline early for good, and which it keeps then changes with that order as
// the body barely moves; the directions do not.
void outlineFirst(ZancContact* contacts, int32_t count, const double* n) {
  double u[3], v[3];
  if (!acrossNormal(n, u)) return;
  cross3(n, u, v);
  int32_t front = 0;
  for (int d = 0; d < 8; ++d) {
    const double a = d * kPi / 4.0, ca = std::cos(a), sa = std::sin(a);
    const double w[3] = {ca * u[0] + sa * v[0], ca * u[1] + sa * v[1], ca * u[2] + sa * v[2]};
    int32_t best = 0;
    double farthest = dot3(contacts[0].position, w);
    for (int32_t i = 1; i < count; ++i) {
      const double t = dot3(contacts[i].position, w);
      if (t > farthest) {
        best = i;
        farthest = t;
      }
    }
    if (!(std::fabs(farthest) <= 1e300)) return;  // not finite: the order stays
    if (best >= front) std::swap(contacts[front++], contacts[best]);
  }
}

// Drops corners nearly on the line of their neighbours. keepAreas: the corner areas are read later.
void pruneCollinear(Ring& ring, double threshold, bool keepAreas) {
  while (ring.size() >= 3) {
    bool dropped = false;
    int32_t pk = ring.head();
    for (int32_t visit = 0; visit < ring.size(); ++visit, pk = ring.next(pk)) {
      const int32_t qk = ring.next(pk), rk = ring.next(qk);
      const double *p = ring.position(pk), *q = ring.position(qk), *r = ring.position(rk);
      double ux = r[0] - p[0], uy = r[1] - p[1], uz = r[2] - p[2];
      const double qx = q[0] - p[0], qy = q[1] - p[1], qz = q[2] - p[2];
      const double length = std::sqrt(ux * ux + uy * uy + uz * uz);
      if (length > 0.0) {
        ux /= length;
        uy /= length;
        uz /= length;
      } else {
        ux = 1.0;
        uy = uz = 0.0;
      }
      const double t = qx * ux + qy * uy + qz * uz;
      if (t <= 1e-14 || t > length) continue;
      const double offLine = (qx * qx + qy * qy + qz * qz) - t * t;
      const double margin = std::min(t, length - t) * threshold;
      if (margin * margin <= offLine) continue;
      ring.remove(qk);
      ring.setHead(rk);
      if (keepAreas && ring.size() >= 3) {
        ring.refreshArea(pk);
        ring.refreshArea(rk);
      }
      dropped = true;
      break;
    }
    if (!dropped) break;
  }
}

// Half the sum of the ears (every second corner from the head) and of the fan over the corners
// between them.
double ringArea(const Ring& ring) {
  const int32_t n = ring.size();
  if (n <= 1) return 0.0;
  if (n == 2) return 0.5 * ring[ring.head()].area;
  double sum = 0.0;
  int32_t fanFirst = -1, fanPrev = -1;
  int32_t k = ring.head();
  for (int32_t i = 0; i < n; ++i, k = ring.next(k)) {
    if (i % 2 == 0 && i + 1 < n) {
      sum += ring[k].area;
      continue;
    }
    if (n <= 4) continue;
    if (fanFirst < 0) {
      fanFirst = k;
    } else if (fanPrev >= 0) {
      sum += ring.area2Of(fanFirst, fanPrev, k);
    }
    if (k != fanFirst) fanPrev = k;
  }
  return 0.5 * sum;
}

void copyContacts(const ZancContact* from, int32_t count, ZancContact* to) {
  for (int32_t i = 0; i < count; ++i) to[i] = from[i];
}

void formGroupNormal(const ZancRequest& request, ZancContactGroup& group, const ZancContact* contacts,
                     int32_t count) {
  const int32_t method = request.groupNormalMethod;
  if (method == 2) {
    Ky::LogDebug("Not implemented\n");
    return;
  }
  if (method != 1 && method != 3) return;
  double sum[3] = {group.normal[0], group.normal[1], group.normal[2]};
  for (int32_t i = 0; i < count; ++i) {
    const ZancContact& c = contacts[i];
    if (method == 1) {
      for (int k = 0; k < 3; ++k) sum[k] += c.normal[k];
    } else if (c.separation < 0.0) {
      for (int k = 0; k < 3; ++k) sum[k] -= c.separation * c.normal[k];
    }
  }
  const double l = std::sqrt(squaredLength(sum));
  if (l > 0.0) {
    for (int k = 0; k < 3; ++k) group.normal[k] = sum[k] / l;
  } else {
    group.normal[0] = 1.0;
    group.normal[1] = group.normal[2] = 0.0;
  }
}

// Area and depth of a group from its kept contacts, when the area is measured.
void finishGroup(ZancContactGroup& group, const ZancContact* kept, int32_t k, double tolerance, double area,
                 bool measured) {
  if (!measured || k == 0) {
    group.surface = 1.0;
    return;
  }
  if (k == 1) {
    for (int i = 0; i < 3; ++i) group.normal[i] = kept[0].normal[i];
    const double r = std::max(tolerance, std::fabs(kept[0].separation));
    group.surface = kPi * r * r;
    return;
  }
  if (k == 2) {
    double sum[3];
    for (int i = 0; i < 3; ++i) sum[i] = kept[0].normal[i] + kept[1].normal[i];
    const double l = std::sqrt(squaredLength(sum));
    if (l > 0.0)
      for (int i = 0; i < 3; ++i) group.normal[i] = sum[i] / l;
    double d[3];
    sub3(kept[1].position, kept[0].position, d);
    const double depth = std::max({tolerance, std::fabs(kept[0].separation), std::fabs(kept[1].separation)});
    group.surface = 2.0 * depth * std::max(tolerance, std::sqrt(squaredLength(d)));
  } else {
    group.surface = std::max(tolerance, area);
  }
  double deepest = 0.0;
  for (int32_t i = 0; i < k; ++i) deepest = std::min(deepest, kept[i].separation);
  group.depth = deepest;
}

}  // namespace

int32_t ZancContactReduce(const double normal[3], ZancContact* contacts, int32_t count, ZancContact* out,
                          int32_t capacity, ZancRequest* request, double* area, int32_t strictMerge) {
  int32_t limit = std::min(request->contactMaxCount, capacity);
  if (count <= 0 || limit <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) contacts[i].volume = 0.0;
  if (count == 1) {
    out[0] = contacts[0];
    if (area) *area = 0.0;
    return 1;
  }
  if (request->reductionMode == 1 && limit < 3) request->reductionMode = 2;
  const bool patchMode = request->reductionMode == 1;
  const bool keepDeeper = !patchMode;
  if (strictMerge) {
    count = mergeCoincident(contacts, count, normal, 1e-7, keepDeeper ? MergeRule::kDeeper : MergeRule::kShallower);
  } else {
    count = mergeCoincident(contacts, count, normal, gZancContactMergeDistanceSquared,
                            keepDeeper ? MergeRule::kNormalDeeper : MergeRule::kShallower);
  }

  if (request->contactMaxCount > 8 || count <= request->contactMaxCount) {
    const int32_t n = std::min(limit, count);
    copyContacts(contacts, n, out);
    if (keepDeeper && n < count) {
      // A cut to a small room keeps the deepest contact: the first ones may all lie across the gap,
      // and a group of those is taken for no touch at all.
      int32_t deepest = 0;
      for (int32_t i = 1; i < count; ++i)
        if (contacts[i].separation < contacts[deepest].separation) deepest = i;
      if (deepest >= n) out[n - 1] = contacts[deepest];
    }
    if (area) *area = 1.0;
    return n;
  }

  // Box pairs (strict merging) give only points of their clipped outline and keep their order.
  if (strictMerge == 0 && limit >= 3 && count > 2 * limit) outlineFirst(contacts, count, normal);

  int32_t deepest = -1;
  if (!patchMode) {
    deepest = 0;
    for (int32_t i = 1; i < count; ++i)
      if (contacts[i].separation < contacts[deepest].separation) deepest = i;
    if (limit == 1) {
      out[0] = contacts[deepest];
      if (area) *area = 0.0;
      return 1;
    }
  }

  Ring ring(contacts, normal, limit);
  if (limit == 2) {
    int32_t second = -1;
    for (int32_t i = 0; i < count; ++i)
      if (i != deepest && (second < 0 || contacts[i].separation < contacts[second].separation)) second = i;
    ring.insertAfter(ring.start(deepest), second);
  } else {
    for (int32_t i = buildFirstPolygon(ring, contacts, count, normal); i < count; ++i) {
      insertIntoRing(ring, i, normal, contacts);
      if (ring.size() > limit) removeOneCorner(ring, contacts, request->removeSmallestAreaOnly != 0);
    }
  }

  if (request->collinearThreshold > 0.0) pruneCollinear(ring, request->collinearThreshold, area != nullptr);
  if (area) *area = ringArea(ring);

  int32_t written = 0;
  // Box pairs (strict merging) give only points of their clipped outline and keep their deepest
  // first: their settled piles converge in fewer passes so.
  const bool covered = strictMerge == 0 && deepest >= 0 &&
                       (ringCovers(ring, contacts, normal, deepest) || ringNearlyAsDeep(ring, contacts, deepest));
  if (deepest >= 0 && ring.holding(deepest) < 0 && !covered) {
    out[written++] = contacts[deepest];
    if (ring.size() == limit) {
      int32_t nearest = -1;
      double best = 0.0;
      int32_t k = ring.head();
      for (int32_t i = 0; i < ring.size(); ++i, k = ring.next(k)) {
        double d[3];
        sub3(ring.position(k), contacts[deepest].position, d);
        const double d2 = squaredLength(d);
        if (nearest < 0 || d2 < best) {
          nearest = k;
          best = d2;
        }
      }
      ring.remove(nearest);  // the corner areas are not read again
    }
  }
  int32_t k = ring.head();
  for (int32_t i = 0; i < ring.size(); ++i, k = ring.next(k)) out[written++] = contacts[ring[k].contact];
  return written;
}

namespace {

// Several groups: gathered group by group into a work buffer, each reduced with its own normal
// into the room the earlier groups left. Apart, so that the buffer (some 50 kB) is on the stack
// only when there are several groups, not in every simplification's frame.
[[gnu::noinline]] int32_t simplifyGroups(const ZancRequest& req, const ZancContact* contacts, int32_t count,
                                         const uint8_t* groupOf, int32_t groups,
                                         const double (*groupNormal)[3], const int32_t* groupCounts,
                                         ZancIntersectResult* result, double tolerance, bool measured,
                                         int32_t strictMerge) {
  const int32_t capacity = result->contactMaxCount;
  double area = 1.0;
  Ky::KyHybridArray<ZancContact, 512> work;
  work.resize(static_cast<size_t>(count));
  int32_t first[kZancContactGroupCount];
  for (int32_t g = 0, at = 0; g < groups; ++g) {
    first[g] = at;
    for (int32_t i = 0; i < count; ++i)
      if (groupOf[i] == g) work[static_cast<size_t>(at++)] = contacts[i];
  }
  int32_t written = 0;
  for (int32_t g = 0; g < groups; ++g) {
    ZancContactGroup& group = result->groups[g];
    for (int k = 0; k < 3; ++k) group.normal[k] = groupNormal[g][k];
    ZancContact* mine = work.data() + first[g];
    formGroupNormal(req, group, mine, groupCounts[g]);
    area = 1.0;
    ZancRequest groupRequest = req;
    const int32_t n = ZancContactReduce(group.normal, mine, groupCounts[g], result->contacts + written,
                                        capacity - written, &groupRequest, measured ? &area : nullptr, strictMerge);
    group.contactCount = n;
    group.volume = 0.0;
    group.surface = measured ? area : 1.0;
    finishGroup(group, result->contacts + written, n, tolerance, area, measured);
    written += n;
  }
  result->groupCount = groups;
  result->contactCount = written;
  return written;
}

}  // namespace

int32_t ZancContactSimplify(double normal[3], ZancContact* contacts, int32_t count, ZancIntersectResult* result,
                            const ZancRequest* request, int32_t strictMerge) {
  if (!result->pair) {
    Ky::LogError("ZancContactSimplify: result with a valid pair required.\n");
    return 0;
  }
  if (count <= 0) return 0;
  checkNormal(normal, &contacts[0]);

  // The reduction may switch a patch-mode request to the normal mode: it works on a copy.
  ZancRequest req = request ? *request : pairRequest(result);
  const bool measured = req.groupMaxCount > 0 && req.computeGroupSurface != 0;
  double tolerance = 0.0;
  for (ZancModel* m : result->pair->model)
    if (m) tolerance += m->contactTolerance;
  const int32_t capacity = result->contactMaxCount;
  double area = 1.0;

  if (req.groupMaxCount < 2 || count == 1) {
    const int32_t n =
        ZancContactReduce(normal, contacts, count, result->contacts, capacity, &req, measured ? &area : nullptr,
                          strictMerge);
    result->contactCount = n;
    if (req.groupMaxCount < 1 || n == 0) {
      result->groupCount = 0;
      return n;
    }
    result->groupCount = 1;
    ZancContactGroup& g = result->groups[0];
    g.contactCount = n;
    for (int i = 0; i < 3; ++i) g.normal[i] = normal[i];
    g.surface = measured ? area : 1.0;
    finishGroup(g, result->contacts, n, tolerance, area, measured);
    return n;
  }

  // Groups by normal, in array order.
  const int32_t groupLimit = std::min<int32_t>(req.groupMaxCount, kZancContactGroupCount);
  Ky::KyHybridArray<uint8_t, 512> groupOf;
  groupOf.resize(static_cast<size_t>(count));
  double groupNormal[kZancContactGroupCount][3];
  int32_t groupCounts[kZancContactGroupCount] = {0};
  int32_t groups = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double* n = contacts[i].normal;
    int32_t g = 0;
    while (g < groups && dot3(groupNormal[g], n) <= req.groupAngleCosineTolerance) ++g;
    if (g == groups) {
      if (groups == groupLimit) {
        g = groups - 1;
      } else {
        for (int k = 0; k < 3; ++k) groupNormal[g][k] = n[k];
        ++groups;
      }
    }
    groupOf[static_cast<size_t>(i)] = static_cast<uint8_t>(g);
    ++groupCounts[g];
  }

  if (groups == 1) {
    ZancContactGroup& g = result->groups[0];
    for (int k = 0; k < 3; ++k) g.normal[k] = groupNormal[0][k];
    formGroupNormal(req, g, contacts, count);
    const int32_t n =
        ZancContactReduce(normal, contacts, count, result->contacts, capacity, &req, measured ? &area : nullptr,
                          strictMerge);
    result->contactCount = n;
    result->groupCount = 1;
    g.contactCount = n;
    g.surface = measured ? area : 1.0;
    finishGroup(g, result->contacts, n, tolerance, area, measured);
    return n;
  }

  return simplifyGroups(req, contacts, count, groupOf.data(), groups, groupNormal, groupCounts, result, tolerance,
                        measured, strictMerge);
}

void ZancContactSimplifyResult(ZancIntersectResult* result, const ZancRequest* request) {
  if (!result->contactPool) return;
  ZancScopedContactBuffer buffer(result->contactPool);
  if (!buffer.get()) return;
  const int32_t room = result->contactPool->record_size / static_cast<int32_t>(sizeof(ZancContact));
  int32_t count = result->contactCount;
  if (count > room) {
    Ky::LogDebug("ZancContactSimplifyResult: pool contact count too small. Some contacts may be lost.\n");
    count = room;
  }
  copyContacts(result->contacts, count, buffer.get());
  double normal[3] = {result->contactsNormal[0], result->contactsNormal[1], result->contactsNormal[2]};
  ZancContactSimplify(normal, buffer.get(), count, result, request, 0);
  for (int i = 0; i < 3; ++i) result->contactsNormal[i] = normal[i];
}

namespace {

struct PatchPoint {
  double v[3];
};

// Measure (overlap volume or depth) and centre of a patch's contacts.
double patchMeasure(const ZancContact* contacts, int32_t n, double centre[3]) {
  if (n == 1) {
    for (int i = 0; i < 3; ++i) centre[i] = contacts[0].position[i];
    return 1e-14;
  }
  double mean[3] = {0.0, 0.0, 0.0};
  for (int32_t k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) mean[i] += contacts[k].position[i] / n;
  if (n <= 3) {
    double s = 0.0, weighted[3] = {0.0, 0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) {
      s += contacts[k].separation;
      for (int i = 0; i < 3; ++i) weighted[i] += contacts[k].separation * contacts[k].position[i];
    }
    if (s >= 0.0) {
      for (int i = 0; i < 3; ++i) centre[i] = mean[i];
      return 1e-14;
    }
    for (int i = 0; i < 3; ++i) centre[i] = weighted[i] / s;
    return -s;
  }
  if (n == 4) {
    double a[3], b[3], c[3], bc[3];
    sub3(contacts[1].position, contacts[0].position, a);
    sub3(contacts[2].position, contacts[0].position, b);
    sub3(contacts[3].position, contacts[0].position, c);
    cross3(b, c, bc);
    for (int i = 0; i < 3; ++i) centre[i] = mean[i];
    return std::fabs(dot3(a, bc)) / 6.0;
  }
  Ky::KyHybridArray<PatchPoint, 32> points;
  points.resize(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) points[static_cast<size_t>(k)].v[i] = contacts[k].position[i] - mean[i];
  const double volume = ZancPointSetHullVolume(points.data()->v, n, centre);
  for (int i = 0; i < 3; ++i) centre[i] += mean[i];
  return volume;
}

// Distance from centre to the contact's position, without the component along its own normal.
double inPlaneDistance(const ZancContact& c, const double centre[3]) {
  double d[3];
  inPlane(c.position, centre, c.normal, d);
  return std::sqrt(squaredLength(d));
}

// Splits `total` over the listed contacts inversely to their in-plane distances from centre; the
// shares add up to total. A contact at the centre gets the first contact's share.
template <typename At>
void inverseDistanceShares(int32_t m, At at, const double centre[3], double total, double* shares) {
  const double d0 = inPlaneDistance(at(0), centre);
  double weights = 1.0;
  for (int32_t i = 1; i < m; ++i) {
    const double di = inPlaneDistance(at(i), centre);
    weights += di > 1e-14 ? d0 / di : 1.0;
  }
  shares[0] = total / weights;
  for (int32_t i = 1; i < m; ++i) {
    const double di = inPlaneDistance(at(i), centre);
    shares[i] = di > 1e-14 ? d0 * shares[0] / di : shares[0];
  }
}

struct PatchEntry {
  int32_t contact;
  double x, y;
  double angle;
  double half;    // half the cross product with the next entry
  double weight;  // corner weight
  double share;
};

// Shares of the kept contacts (summing to 1): from the polygon's corner weights when the kept
// contacts turn strictly around the centre, else inversely to their distances from it.
void patchShares(const ZancContact* kept, int32_t m, const double centre[3], double* shares) {
  if (m > 2) {
    KyMath::Vector3T<double> u(kept[0].normal[0], kept[0].normal[1], kept[0].normal[2]);
    u.normalize();
    KyMath::Vector3T<double> e1, e2;
    u.planeSpace(e1, e2);
    const double un[3] = {u.x, u.y, u.z}, a[3] = {e1.x, e1.y, e1.z}, b[3] = {e2.x, e2.y, e2.z};
    Ky::KyHybridArray<PatchEntry, 16> entries;
    entries.resize(static_cast<size_t>(m));
    for (int32_t k = 0; k < m; ++k) {
      double r[3];
      inPlane(kept[k].position, centre, un, r);
      PatchEntry& e = entries[static_cast<size_t>(k)];
      e.contact = k;
      e.x = dot3(r, a);
      e.y = dot3(r, b);
      e.angle = std::atan2(e.y, e.x);
    }
    std::sort(entries.begin(), entries.end(),
              [](const PatchEntry& p, const PatchEntry& q) { return p.angle < q.angle; });
    bool turning = true;
    for (int32_t k = 0; k < m; ++k) {
      PatchEntry& e = entries[static_cast<size_t>(k)];
      const PatchEntry& f = entries[static_cast<size_t>((k + 1) % m)];
      const double cross = e.x * f.y - e.y * f.x;
      turning = turning && cross >= 1e-7;
      e.half = cross * 0.5;
    }
    if (turning) {
      double total = 0.0;
      for (int32_t k = 0; k < m; ++k) {
        PatchEntry& e = entries[static_cast<size_t>(k)];
        e.weight = (e.half + entries[static_cast<size_t>((k + m - 1) % m)].half) * 0.5;
        total += e.weight;
      }
      double norm = 0.0;
      for (const PatchEntry& e : entries) norm += total - e.weight;
      for (PatchEntry& e : entries) shares[e.contact] = (total - e.weight) / norm;
      return;
    }
  }
  inverseDistanceShares(
      m, [&](int32_t i) -> const ZancContact& { return kept[i]; }, centre, 1.0, shares);
}

}  // namespace

void ZancContactPatchReduce(ZancContact* contacts, int32_t count, ZancIntersectResult* result, double pairDepth) {
  if (count <= 0) return;
  const ZancRequest& request = pairRequest(result);
  if (request.contactMaxCount > 2) {
    const double tolerance = (pairDepth / 10.0) * (pairDepth / 10.0);
    count = mergePass(contacts, count, MergeRule::kPatch, [&](const ZancContact& a, const ZancContact& b) {
      double d[3];
      sub3(a.position, b.position, d);
      return squaredLength(d) < tolerance;
    });
  }
  double centre[3];
  double measure = patchMeasure(contacts, count, centre);
  if (measure <= 0.0) measure = 1e-14;

  if (count > request.contactMaxCount) {
    auto key = [&](const ZancContact& c) {
      const double d = inPlaneDistance(c, centre);
      return d * d;
    };
    std::sort(contacts, contacts + count,
              [&](const ZancContact& a, const ZancContact& b) { return key(a) < key(b); });
  }

  ZancContactGroup& group = result->groups[0];
  if (request.contactMaxCount == 1 && result->contactMaxCount >= 1) {
    ZancContact& c = result->contacts[0];
    c = contacts[0];
    for (int i = 0; i < 3; ++i) c.position[i] = centre[i];
    c.separation = pairDepth;
    c.volume = request.normalizeVolume ? 0.0 : measure;
    c.surfaceIndex = -1;
    c.dimension0 = c.dimension1 = 0;
    c.index1 = c.index2 = 0;
    result->contactCount = 1;
    result->groupCount = 1;
    group.contactCount = 1;
    for (int i = 0; i < 3; ++i) {
      group.normal[i] = c.normal[i];
      group.volumeCenter[i] = centre[i];
    }
    group.volume = measure;
    group.surface = 1.0;
    group.depth = pairDepth;
    return;
  }

  ZancRequest patch = request;
  if (patch.reductionMode == 2) patch.reductionMode = 1;
  patch.removeSmallestAreaOnly = 1;
  checkNormal(result->contactsNormal, &contacts[0]);
  const int32_t m = ZancContactReduce(result->contactsNormal, contacts, count, result->contacts,
                                      result->contactMaxCount, &patch, nullptr, 1);
  result->contactCount = m;
  result->groupCount = 1;
  group.contactCount = m;
  for (int i = 0; i < 3; ++i) {
    group.normal[i] = result->contactsNormal[i];
    group.volumeCenter[i] = centre[i];
  }
  group.volume = measure;
  group.surface = 1.0;
  group.depth = pairDepth;
  if (m <= 0) return;

  Ky::KyHybridArray<double, 16> shares;
  shares.resize(static_cast<size_t>(m));
  patchShares(result->contacts, m, centre, shares.data());
  for (int32_t k = 0; k < m; ++k) {
    ZancContact& c = result->contacts[k];
    if (request.normalizeVolume) {
      c.separation = pairDepth * shares[static_cast<size_t>(k)];
      c.volume = 0.0;
    } else {
      c.volume = measure * shares[static_cast<size_t>(k)];
    }
  }
}

void ZancContactSimplifyWithCentroid(ZancContact* contacts, int32_t count, ZancIntersectResult* result,
                                     double referenceSeparation) {
  const double r = referenceSeparation;
  double w = 0.0, s[3] = {0.0, 0.0, 0.0};
  bool deeper = false;
  for (int32_t i = 0; i < count; ++i) {
    const ZancContact& c = contacts[i];
    if (c.surfaceIndex == -1) continue;
    w += c.separation;
    for (int k = 0; k < 3; ++k) s[k] += c.separation * c.position[k];
    deeper = deeper || c.separation < 0.999 * r;
  }
  const int32_t kept = ZancContactSimplify(result->contactsNormal, contacts, count, result, nullptr, 0);
  ZancContact* out = result->contacts;
  if (!deeper) {
    for (int32_t i = 0; i < kept; ++i)
      if (out[i].surfaceIndex == -1) out[i].separation = r;
    return;
  }
  double wKept = 0.0, sKept[3] = {0.0, 0.0, 0.0};
  int32_t inner = 0, surface = 0;
  for (int32_t i = 0; i < kept; ++i) {
    if (out[i].surfaceIndex == -1) {
      ++inner;
      continue;
    }
    ++surface;
    wKept += out[i].separation;
    for (int k = 0; k < 3; ++k) sKept[k] += out[i].separation * out[i].position[k];
  }
  if (inner == 0) return;
  // The weight the kept surface contacts do not carry, and its centre. When they carry all of it,
  // half the total remains, centred on the surface contacts' depth-weighted centroid.
  double remaining, centre[3];
  if (wKept != w) {
    remaining = w - wKept;
    for (int k = 0; k < 3; ++k) centre[k] = (s[k] - sKept[k]) / remaining;
  } else {
    remaining = w - wKept / 2.0;
    for (int k = 0; k < 3; ++k) centre[k] = w != 0.0 ? s[k] / w : 0.0;
  }
  if (kept >= 128) {
    for (int32_t i = 0; i < kept; ++i)
      if (out[i].surfaceIndex == -1) out[i].separation = r / inner / (surface + 1);
    return;
  }
  Ky::KyHybridArray<int32_t, 128> innerIndex;
  for (int32_t i = 0; i < kept; ++i)
    if (out[i].surfaceIndex == -1) innerIndex.push_back(i);
  Ky::KyHybridArray<double, 128> shares;
  shares.resize(innerIndex.size());
  inverseDistanceShares(
      inner, [&](int32_t i) -> const ZancContact& { return out[innerIndex[static_cast<size_t>(i)]]; }, centre,
      remaining, shares.data());
  for (int32_t i = 0; i < inner; ++i) out[innerIndex[static_cast<size_t>(i)]].separation = shares[static_cast<size_t>(i)];
}

namespace {

double groupDepth(const ZancIntersectResult* result, int32_t first, int32_t count) {
  double depth = 0.0;
  for (int32_t i = first; i < first + count; ++i) depth = std::min(depth, result->contacts[i].separation);
  return depth;
}

// Takes out the groups none of whose contacts penetrates.
void dropShallowGroups(ZancIntersectResult* result) {
  int32_t read = 0, write = 0, groupsKept = 0;
  for (int32_t g = 0; g < result->groupCount; ++g) {
    const ZancContactGroup group = result->groups[g];
    const int32_t n = group.contactCount;
    if (groupDepth(result, read, n) < 0.0) {
      for (int32_t i = 0; i < n; ++i) result->contacts[write + i] = result->contacts[read + i];
      result->groups[groupsKept++] = group;
      write += n;
    }
    read += n;
  }
  result->groupCount = groupsKept;
  result->contactCount = write;
  if (groupsKept > 0)
    for (int i = 0; i < 3; ++i) result->contactsNormal[i] = result->groups[0].normal[i];
}

struct GroupView {
  int32_t first;
  int32_t count;
  double normal[3];  // the first contact's normal on the list's axes
  double centroid[3];
  bool hasTriangle;
};

GroupView viewOf(const ZancIntersectResult* result, int32_t g, int32_t first, const double* t,
                 const ZancTriangleList* list) {
  GroupView v{};
  v.first = first;
  v.count = result->groups[g].contactCount;
  if (v.count <= 0) return v;
  const ZancContact& c = result->contacts[first];
  for (int k = 0; k < 3; ++k) v.normal[k] = dot3(c.normal, t + 4 * k);
  const int32_t index = c.index2;
  if (list && list->triangles && index >= 0 && index < list->triangleCount) {
    const ZancUserTriangle& tri = list->triangles[index];
    for (int k = 0; k < 3; ++k) v.centroid[k] = (tri.vertex[0][k] + tri.vertex[1][k] + tri.vertex[2][k]) / 3.0;
    v.hasTriangle = true;
  }
  return v;
}

void clearSeparations(ZancIntersectResult* result, const GroupView& v) {
  for (int32_t i = v.first; i < v.first + v.count; ++i) result->contacts[i].separation = 0.0;
}

}  // namespace

void ZancBoxTriangleListResolveContacts(ZancIntersectResult* result, const double transform[16],
                                        const ZancTriangleList* list) {
  if (result->groupCount < 2) return;
  dropShallowGroups(result);
  int32_t firstA = 0;
  for (int32_t a = 0; a + 1 < result->groupCount; firstA += result->groups[a].contactCount, ++a) {
    const GroupView va = viewOf(result, a, firstA, transform, list);
    double dA = groupDepth(result, firstA, va.count);
    int32_t firstB = firstA + va.count;
    for (int32_t b = a + 1; b < result->groupCount && dA < 0.0; firstB += result->groups[b].contactCount, ++b) {
      const GroupView vb = viewOf(result, b, firstB, transform, list);
      const double dB = groupDepth(result, firstB, vb.count);
      if (!(dB < 0.0) || !va.hasTriangle || !vb.hasTriangle) continue;
      double e[3];
      cross3(va.normal, vb.normal, e);
      const double el = std::sqrt(squaredLength(e));
      if (el <= 1e-14) continue;
      for (double& x : e) x /= el;
      double v[3];
      sub3(va.centroid, vb.centroid, v);
      const double along = dot3(v, e);
      for (int k = 0; k < 3; ++k) v[k] -= along * e[k];
      const double vl = std::sqrt(squaredLength(v));
      if (vl <= 1e-14) continue;
      for (double& x : v) x /= vl;
      if (!(dot3(va.normal, v) > 0.0 || dot3(vb.normal, v) < 0.0)) continue;
      if (!(dot3(va.normal, vb.normal) < 0.5)) continue;
      if (dB > dA) {
        clearSeparations(result, va);
        dA = 0.0;
      } else {
        clearSeparations(result, vb);
      }
    }
  }
  dropShallowGroups(result);
}
