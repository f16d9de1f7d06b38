#pragma once
// The contact functions of position-based particles: a part contact, a one-sided particle
// contact (moves particle 1 only) and a two-sided one, in the current generation and, in
// Ky::Deprecated, the first one. Each is a small functor bound to its particle system, called
// with the constraint-function arguments of KyPsPBConstraintFunction.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyPsPBConstraint;
class KyPsPBParticleSystem;

#define KY_PS_PB_CONTACT_FUNCTOR(Name)                                                                      \
  class KY_CORE_API Name {                                                                                  \
   public:                                                                                                  \
    explicit Name(KyPsPBParticleSystem* system) : system(system) {}                                         \
    Name(const Name&) = default;                                                                            \
    Name& operator=(const Name&) = default;                                                                 \
    Name(Name&&) = default;                                                                                 \
    Name& operator=(Name&&) = default;                                                                      \
    unsigned char operator()(int particle1, int particle2, KyPsPBConstraint* constraint, unsigned iteration, \
                             double timeStep, float* position1, float* position2, float* correction1,       \
                             float* correction2) const;                                                     \
                                                                                                            \
   private:                                                                                                 \
    KyPsPBParticleSystem* system;                                                                           \
  };

// Factors from the iterations left when a contact first needs them; adhesion through a budgeted
// water bridge; corrections added to the buffers; the result counts the bridge and the contact.
KY_PS_PB_CONTACT_FUNCTOR(KyPsPBPartContactConstraintFn_Version2018c)
KY_PS_PB_CONTACT_FUNCTOR(KyPsPBUnidirectionalContactConstraintFn_Version2018c)
KY_PS_PB_CONTACT_FUNCTOR(KyPsPBBidirectionalContactConstraintFn_Version2018c)

namespace Deprecated {
// Factors from all iterations; adhesion widens the friction limit; corrections set the buffers
// and every penetrating contact counts 1.
KY_PS_PB_CONTACT_FUNCTOR(KyPsPBPartContactConstraintFn_Version1)
KY_PS_PB_CONTACT_FUNCTOR(KyPsPBUnidirectionalContactConstraintFn_Version1)
KY_PS_PB_CONTACT_FUNCTOR(KyPsPBBidirectionalContactConstraintFn_Version1)
}  // namespace Deprecated

#undef KY_PS_PB_CONTACT_FUNCTOR

// The stiffness-damping factors of a particle of mass m over the step h with nu iterations to go:
// fp scales the separation, fv the normal displacement of the step.
KY_CORE_API void KyPsPBComputeFactors(double mass, double timeStep, double stiffness, double damping,
                                      unsigned iterations, double* positionFactor, double* velocityFactor);

}  // namespace Ky
