#include "Ky/particles/KyPsFiller.h"

#include <climits>
#include <cmath>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

constexpr float kOneThird = 0.33333334f;
// Passes of the settling rule (grow by 1.1, shrink by 0.95) before the spacing only shrinks.
constexpr int kSettlePasses = 100;

// max(1, floor(q)), saturating, with 1 for anything that is not a number of at least 1.
int32_t latticeCount(float q) {
  if (!(q >= 1.0f)) return 1;
  if (q >= 2147483520.0f) return INT_MAX;
  return static_cast<int32_t>(std::floor(q));
}

// Truncation toward zero, at least 1, saturating.
int32_t gridCount(double q) {
  if (!(q >= 1.0)) return 1;
  if (q >= 2147483647.0) return INT_MAX;
  return static_cast<int32_t>(q);
}

double uniformDraw() { return KyRandom(1.0); }

}  // namespace

// ---- base

KyPsFiller::KyPsFiller(int32_t count) : m_count(count), m_fillCount(count) {}

KyPsFiller::KyPsFiller(const KyPsFiller& other)
    : m_count(other.m_count),
      m_fillCount(other.m_fillCount),
      m_particleSystem(other.m_particleSystem),
      m_randomFactor(other.m_randomFactor) {
  takeInitializers(other);
}

KyPsFiller& KyPsFiller::operator=(const KyPsFiller& other) {
  if (this == &other) return *this;
  KyPsFiller old(*this);  // keeps the current initialisers alive until the new ones are held
  releaseInitializers();
  takeInitializers(other);
  m_count = other.m_count;
  m_fillCount = other.m_fillCount;
  m_particleSystem = other.m_particleSystem;
  m_randomFactor = other.m_randomFactor;
  return *this;
}

KyPsFiller::~KyPsFiller() { releaseInitializers(); }

void KyPsFiller::takeInitializers(const KyPsFiller& other) {
  for (int i = 0; i < kMaxInitializers; ++i) {
    KyPsPropertyInitializer* initializer = other.m_initializers[i];
    m_initializers[i] = initializer && initializer->getRefCountData()->addReference() ? initializer : nullptr;
  }
}

void KyPsFiller::releaseInitializers() {
  for (KyPsPropertyInitializer*& slot : m_initializers) KyPsPropertyInitializer::clearSlot(slot);
}

void KyPsFiller::setPropertyInitializer(KyPsPropertyInitializer* initializer, int32_t property) {
  if (property < 0 || property >= kMaxInitializers) return;
  KyPsPropertyInitializer::assignSlot(m_initializers[property], initializer);
}

void KyPsFiller::fill(KyParticleSystem* system) {
  m_particleSystem = system;
  // Particles written with addParticle sit behind the live ones: counted first, they keep their
  // slots and the fill goes after them (the system never passes its capacity).
  if (system && system->isBuilt()) system->initAddedParticles();
  // An unbuilt system has no arrays to fill yet.
  const int32_t room = system && system->isBuilt() ? system->getParticleMaxCount() - system->getParticleCount() : 0;
  const int32_t n = m_count < room ? m_count : room;
  m_fillCount = n > 0 ? n : 0;
}

void KyPsFiller::endFill() {
  KyParticleSystem* const system = m_particleSystem;
  if (!system) return;
  const int32_t first = system->getParticleCount();
  for (int32_t p = 1; p < system->getPropertyCount(); ++p) {
    KyPsPropertyInitializer* initializer = getPropertyInitializer(p);
    if (!initializer) initializer = system->getPropertyInitializer(p);
    system->initBornProperty(initializer, p, first, m_fillCount);
  }
  system->addNewParticles(m_fillCount);
}

void KyPsFiller::addRandom(float* v, const float* a) const {
  if (m_randomFactor == 0.0) return;
  for (int e = 0; e < 3; ++e) {
    const double u = uniformDraw();
    v[e] += static_cast<float>((u * (2.0 * a[e]) - a[e]) * m_randomFactor);
  }
}

// ---- box

KyPsBoxFiller::KyPsBoxFiller(int32_t count) : KyPsFiller(count) {}

KyPsBoxFiller::KyPsBoxFiller(const float* size, const double (*transform)[4], int32_t count) : KyPsFiller(count) {
  for (int e = 0; e < 3; ++e) m_size[e] = size[e];
  if (transform) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m_transform[r][c] = transform[r][c];
    m_hasTransform = true;
  }
}

bool KyPsBoxFiller::settleLattice(int32_t n) {
  bool anyPositive = false;
  for (float e : m_size) {
    if (!std::isfinite(e)) return false;
    anyPositive = anyPositive || e > 0.0f;
  }
  if (!anyPositive) {
    // Every count stays 1 whatever the spacing: only one point fits.
    if (n >= 2) return false;
    m_cellCounts[0] = m_cellCounts[1] = m_cellCounts[2] = 1;
    m_spacing = 0.0f;
    return true;
  }
  float s = std::pow(m_size[1] * m_size[0] * m_size[2] / static_cast<float>(n), kOneThird);
  if (!(s > 0.0f) || !std::isfinite(s)) {
    // A flat or thin box (or a volume past the float range): spread the points over the
    // positive extents alone.
    double extent = 1.0;
    int dimensions = 0;
    for (float e : m_size) {
      if (e > 0.0f) {
        extent *= e;
        ++dimensions;
      }
    }
    s = static_cast<float>(std::pow(extent / n, 1.0 / dimensions));
  }
  const auto countFor = [this](float spacing) {
    double product = 1.0;
    for (int e = 0; e < 3; ++e) {
      m_cellCounts[e] = latticeCount(m_size[e] / spacing);
      product *= m_cellCounts[e];
    }
    return product;
  };
  bool settled = false;
  for (int pass = 0; pass < kSettlePasses && !settled; ++pass) {
    const double lattice = countFor(s);
    if (lattice > 2.0 * n) {
      s = 1.1f * s;
    } else if (lattice < n) {
      s = 0.95f * s;
    } else {
      settled = true;
    }
  }
  // No spacing gives n <= N <= 2n (a cube offers 1, 8, 27 ... points): take the first finer
  // lattice that holds n points and use its first n.
  while (!settled && countFor(s) < n) s = 0.95f * s;
  m_spacing = s;
  return true;
}

void KyPsBoxFiller::fill(KyParticleSystem* system) {
  KyPsFiller::fill(system);
  const int32_t n = m_fillCount;
  if (n == 0) return;
  if (!settleLattice(n)) {
    m_fillCount = 0;
    LogDebug("KyPsBoxFiller::fill: no lattice fits the box.\n");
    return;
  }
  const float s = m_spacing;
  const float h[3] = {0.5f * (m_cellCounts[0] >= 2 ? s : m_size[0]), 0.5f * (m_cellCounts[1] >= 2 ? s : m_size[1]),
                      0.5f * (m_cellCounts[2] >= 2 ? s : m_size[2])};
  const float x0 = m_cellCounts[0] >= 2 ? 0.25f * s - 0.5f * m_size[0] : -0.25f * m_size[0];
  // A single-cell y or z axis keeps the lattice's quarter-step base while its points stay in the
  // box; past twice its extent the spacing would put them beyond the box, so they take x's base.
  const auto base = [this, s](int e) {
    return m_cellCounts[e] >= 2 || !(s > 2.0f * m_size[e]) ? 0.25f * s - 0.5f * m_size[e] : -0.25f * m_size[e];
  };
  const float y0 = base(1);
  const float z0 = base(2);

  const int32_t first = system->getParticleCount();
  VectorAccessor positions;
  VectorAccessor velocities;
  system->getParticlePosition(&positions, first);
  system->getParticleVelocity(&velocities, first);
  int32_t placed = 0;
  float xb = x0;
  for (int32_t i = 0; i < m_cellCounts[0] && placed < n; ++i, xb += s) {
    float y = y0 + static_cast<float>(i % 2) * h[1];
    for (int32_t j = 0; j < m_cellCounts[1] && placed < n; ++j, y += s) {
      float z = z0 + static_cast<float>(j % 2) * h[2];
      for (int32_t k = 0; k < m_cellCounts[2] && placed < n; ++k, z += s) {
        float* p = positions.at(placed);
        float* v = velocities.at(placed);
        p[0] = xb + static_cast<float>(k % 2) * h[0];
        p[1] = y;
        p[2] = z;
        v[0] = v[1] = v[2] = 0.0f;
        addRandom(p, h);
        ++placed;
      }
    }
  }
  if (m_hasTransform) {
    const double(*m)[4] = m_transform;
    for (int32_t i = 0; i < n; ++i) {
      float* p = positions.at(i);
      const double x = p[0], y = p[1], z = p[2];
      for (int e = 0; e < 3; ++e)
        p[e] = static_cast<float>(m[0][e] * x + m[1][e] * y + m[2][e] * z) + static_cast<float>(m[3][e]);
    }
  }
  endFill();
}

// ---- surface

KyPsSurfaceFiller::KyPsSurfaceFiller(const float* origin, float* direction1, double length1, float* direction2,
                                     double length2, int32_t count)
    : KyPsFiller(count), m_length1(length1), m_length2(length2) {
  const auto normaliseInto = [](float* caller, float* mine) {
    KyMath::Vector3T<float> d(caller[0], caller[1], caller[2]);
    d.normalize();
    caller[0] = mine[0] = d.x;
    caller[1] = mine[1] = d.y;
    caller[2] = mine[2] = d.z;
  };
  normaliseInto(direction1, m_direction1);
  normaliseInto(direction2, m_direction2);
  for (int e = 0; e < 3; ++e) m_origin[e] = origin[e];
}

void KyPsSurfaceFiller::fill(KyParticleSystem* system) {
  KyPsFiller::fill(system);
  if (!system) return;
  const int32_t n = m_fillCount;
  const double s = std::sqrt(m_length1 * m_length2 / n);
  const int32_t a = gridCount(m_length1 / s + 0.1);
  const int32_t b = gridCount(m_length2 / s + 0.1);
  // A grid of fewer points than asked fills (and announces) what it holds.
  if (static_cast<int64_t>(a) * b < n) m_fillCount = a * b;
  const int32_t count = m_fillCount;
  const float h1 = static_cast<float>((a - 1) * s * 0.5);
  const float h2 = static_cast<float>((b - 1) * s * 0.5);
  float base[3];
  for (int e = 0; e < 3; ++e) base[e] = (m_origin[e] - h1 * m_direction1[e]) - h2 * m_direction2[e];
  const float jitter[3] = {static_cast<float>(s), static_cast<float>(s), static_cast<float>(s)};

  VectorAccessor positions;
  VectorAccessor velocities;
  const int32_t first = system->getParticleCount();
  system->getParticlePosition(&positions, first);
  system->getParticleVelocity(&velocities, first);
  int32_t placed = 0;
  for (int32_t i = 0; i < a && placed < count; ++i) {
    const double t1 = i * s;
    for (int32_t j = 0; j < b && placed < count; ++j) {
      const double t2 = j * s;
      float* p = positions.at(placed);
      float* v = velocities.at(placed);
      for (int e = 0; e < 3; ++e)
        p[e] = static_cast<float>(m_direction1[e] * t1) + base[e] + static_cast<float>(m_direction2[e] * t2);
      v[0] = v[1] = v[2] = 0.0f;
      addRandom(p, jitter);
      ++placed;
    }
  }
  endFill();
}

}  // namespace Ky
