#include "Ky/util/DebugGeometryCollection.h"

#include <algorithm>
#include <cmath>

#include "KyPlatform/KyLog.h"

namespace Ky {
namespace KyDebugging {

namespace {

constexpr float c(int n) { return static_cast<float>(n / 29.0); }

constexpr KyColor kPartitionColors[32] = {
    {c(0), c(0), c(29)},   {c(29), c(0), c(0)},   {c(0), c(29), c(0)},   {c(0), c(0), c(5)},
    {c(29), c(3), c(21)},  {c(29), c(24), c(0)},  {c(0), c(10), c(0)},   {c(15), c(15), c(29)},
    {c(18), c(9), c(8)},   {c(0), c(29), c(22)},  {c(0), c(15), c(17)},  {c(0), c(0), c(14)},
    {c(17), c(24), c(9)},  {c(28), c(18), c(25)}, {c(24), c(2), c(29)},  {c(14), c(3), c(12)},
    {c(28), c(2), c(11)},  {c(29), c(22), c(15)}, {c(4), c(4), c(1)},    {c(16), c(19), c(14)},
    {c(28), c(15), c(1)},  {c(15), c(13), c(0)},  {c(13), c(28), c(29)}, {c(18), c(22), c(29)},
    {c(13), c(11), c(14)}, {c(18), c(0), c(0)},   {c(0), c(9), c(29)},   {c(0), c(8), c(17)},
    {c(24), c(29), c(0)},  {c(21), c(9), c(24)},  {c(7), c(0), c(3)},    {c(27), c(29), c(20)},
};

// One hashed component: the product wraps in 32 bits (done unsigned, so it is defined), the
// remainder keeps the sign of the wrapped product.
float hashedComponent(int index, uint32_t factor) {
  const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(index) * factor);
  return static_cast<float>((product % 256) / 320.0 + 0.2);
}

}  // namespace

DebugGeometryCollection::~DebugGeometryCollection() {
  // add refuses duplicates, but delete each distinct drawable once whatever the list holds.
  std::sort(m_geometries.begin(), m_geometries.end());
  Geometry* previous = nullptr;
  for (Geometry* drawable : m_geometries) {
    if (drawable != previous) delete drawable;
    previous = drawable;
  }
}

bool DebugGeometryCollection::add(Geometry* drawable) {
  if (!drawable) return false;
  if (drawable->m_lifetime < 1) {
    LogDebug("DebugGeometryCollection::add: trying to add a drawable with 0 lifetime\n");
    return false;
  }
  // Held twice, it would be deleted twice when it expires.
  if (std::find(m_geometries.begin(), m_geometries.end(), drawable) != m_geometries.end()) {
    LogDebug("DebugGeometryCollection::add: drawable already added\n");
    return false;
  }
  m_geometries.push_back(drawable);
  drawable->transform(m_transform);
  if (drawable->m_followsScale) drawable->scale(m_scale);
  return true;
}

void DebugGeometryCollection::setTransform(const KyTransform& transform) {
  KyTransform change = transform;
  change.preCompoundWithInverse(m_transform);
  for (Geometry* drawable : m_geometries) drawable->transform(change);
  m_transform = transform;
}

void DebugGeometryCollection::setScale(double scale) {
  // Drawables scaled by 0 (or by no number) could never be scaled back: every later factor
  // would divide by it.
  if (scale == 0.0 || !std::isfinite(scale)) {
    LogDebug("DebugGeometryCollection::setScale: the scale must be a finite number other than 0.\n");
    return;
  }
  const double factor = scale / m_scale;
  for (Geometry* drawable : m_geometries) {
    if (drawable->m_followsScale) drawable->scale(factor);
  }
  m_scale = scale;
}

void DebugGeometryCollection::preStep() {
  m_aging.swap(m_geometries);
  m_geometries.clear();
  for (Geometry* drawable : m_aging) {
    if (--drawable->m_lifetime <= 0) {
      delete drawable;
    } else {
      m_geometries.push_back(drawable);
    }
  }
  m_aging.clear();
}

KyColor getPartitionColor(int index) {
  if (index < 0) return KyColor::WHITE;
  if (index < 32) return kPartitionColors[index];
  return KyColor(hashedComponent(index, 3671u), hashedComponent(index, 6337u), hashedComponent(index, 4217u), 1.0f);
}

}  // namespace KyDebugging
}  // namespace Ky
