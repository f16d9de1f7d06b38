#pragma once
// Keeps one point of each of two parts together; all rotation stays free. The three angular
// friction slots answer to one object, so rotation gets a friction with one set of calls.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyBallAndSocket : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyBallAndSocket, 280)

 public:
  // The axes of the three position equations: the world's, or the attachment axes of a part.
  enum LinearAxisReferencePartIndex : int32_t {
    kLinearAxisReferenceWorld = -1,
    kLinearAxisReferencePart0 = 0,
    kLinearAxisReferencePart1 = 1,
  };

  // Setters go to the three angular frictions; getters read the first, the maximum force the
  // largest of the three.
  class KY_CORE_API AngularFriction : public KyConstraintFriction {
   public:
    ~AngularFriction() override;
    void setEnabled(bool enabled) override;
    bool getEnabled() const override;
    void setMaxForce(double force) override;
    double getMaxForce() const override;
    void setLoss(double loss) override;
    double getLoss() const override;
    void setCoefficient(double coefficient) override;
    double getCoefficient() const override;
    void setStaticFrictionScale(double scale) override;
    double getStaticFrictionScale() const override;
    void setProportional(bool proportional) override;
    bool isProportional() const override;
    void setPartReferenceIndex(int index) override;
    int getPartReferenceIndex() const override;

   private:
    friend class KyBallAndSocket;
    KyConstraintFriction* m_axes[3] = {nullptr, nullptr, nullptr};  // not owned
  };

  // No parts; identity attachment frames.
  KyBallAndSocket();
  // position (and axis, when given) in world coordinates.
  KyBallAndSocket(KyPart* part1, KyPart* part2, const double* position, const double* axis);
  ~KyBallAndSocket() override;
  KyBallAndSocket(const KyBallAndSocket&) = delete;
  KyBallAndSocket& operator=(const KyBallAndSocket&) = delete;

  void setAxis(const double* axis);
  void setAttachmentPosition(const double* position);
  // -1, 0 or 1; anything else is refused.
  void setLinearAxisReferencePartIndex(LinearAxisReferencePartIndex index);
  LinearAxisReferencePartIndex getLinearAxisReferencePartIndex() const;
  KyConstraintFriction* getAngularFriction() const { return m_angularFriction; }

  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;

 protected:
  void _reset() override;

 private:
  void init();
  AngularFriction* m_angularFriction;
};

}  // namespace Ky
