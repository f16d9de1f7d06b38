#pragma once
// Shared by the metadata tables: one row of what a constraint class declares about itself
// (identity, part slots, equations in declaration order with their row and friction slot, the
// friction slots' reference parts, and the coordinates in list order with their index, kind,
// axis and reference part), and the check of a fresh instance against it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Ky/ConstraintEquation.h"
#include "Ky/KyConstraint.h"
#include "Ky/KyConstraintFriction.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"

namespace ConstraintMetadata {

struct Equation {
  const char* name;
  int row;
  int friction;  // -1: none
};
struct Coordinate {
  const char* name;
  int index;  // the coordinate's own index; the list may hold them in another order
  Ky::KyConstraint::CoordinateTypeEnum kind;
  int axis;
  int referencePart;
};
using IdVector = const Ky::KyArray<int>& (*)();
struct ConstraintClass {
  std::function<Ky::KyConstraint*()> make;
  IdVector ids;
  IdVector baseIds;  // the ID vector of the class it derives from
  int id;
  const char* name;
  int parts;
  std::vector<Equation> equations;
  int frictionReferences[6];  // part reference index of friction slots 0 to 5
  std::vector<Coordinate> coordinates;
};

template <class C>
Ky::KyConstraint* make() {
  return new C();
}

constexpr Ky::KyConstraint::CoordinateTypeEnum kLinear = Ky::KyConstraint::kCoordinateLinear;
constexpr Ky::KyConstraint::CoordinateTypeEnum kAngular = Ky::KyConstraint::kCoordinateAngular;
constexpr Ky::KyConstraint::CoordinateTypeEnum kDistance = Ky::KyConstraint::kCoordinateDistance;
constexpr int kNone = -1;

inline const char* const kP0 = "Primary axis position";
inline const char* const kP1 = "Secondary axis position";
inline const char* const kP2 = "Third axis position";
inline const char* const kA0 = "Primary axis orientation";
inline const char* const kA1 = "Secondary axis orientation";
inline const char* const kA2 = "Third axis orientation";
inline const char* const kW0 = "Primary axis angular velocity";

inline void expectDeclares(const ConstraintClass& j) {
  using namespace Ky;
  SCOPED_TRACE(j.name);
  const std::unique_ptr<KyConstraint> c(j.make());

  EXPECT_STREQ(c->getClassName(), j.name);
  EXPECT_TRUE(c->isOfExactClassType(j.id));
  EXPECT_FALSE(c->isOfExactClassType(267));
  EXPECT_EQ(c->getExactClassType(), j.id);
  EXPECT_TRUE(c->isOfClassType(267));
  EXPECT_FALSE(c->isOfClassType(268));  // a controller number
  // Its own number first, then its base's vector.
  const KyArray<int>& ids = j.ids();
  const KyArray<int>& baseIds = j.baseIds();
  ASSERT_EQ(ids.size(), baseIds.size() + 1);
  EXPECT_EQ(ids[0], j.id);
  for (size_t k = 0; k < baseIds.size(); ++k) EXPECT_EQ(ids[k + 1], baseIds[k]) << k;
  EXPECT_EQ(c->getMaxPartCount(), j.parts);

  ASSERT_EQ(c->getConstraintEquationCount(), j.equations.size());
  const KyConstraintFriction* slots = c->getZanConstraint()->core.friction;
  bool isEquationRow[8] = {};
  for (size_t k = 0; k < j.equations.size(); ++k) {
    const Equation& e = j.equations[k];
    const ConstraintEquation* equation = c->getConstraintEquations()[k];
    EXPECT_STREQ(equation->getName(), e.name) << k;
    EXPECT_STREQ(equation->getEquationName(), e.name) << k;
    EXPECT_EQ(equation->getIndex(), e.row) << k;
    EXPECT_EQ(c->getConstraintEquationFriction(e.row), e.friction == kNone ? nullptr : &slots[e.friction]) << k;
    isEquationRow[e.row] = true;
  }
  // Every other row, and any row out of range, has no equation friction.
  for (int row = -1; row < 8; ++row) {
    if (row < 0 || !isEquationRow[row]) {
      EXPECT_EQ(c->getConstraintEquationFriction(row), nullptr) << row;
    }
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(slots[k].getPartReferenceIndex(), j.frictionReferences[k]) << k;

  ASSERT_EQ(c->getCoordinateCount(), static_cast<int>(j.coordinates.size()));
  const ZandcCoordinate* inner = ZandConstraintGetCoordinates(c->getZanConstraint());
  for (size_t k = 0; k < j.coordinates.size(); ++k) {
    const Coordinate& x = j.coordinates[k];
    SCOPED_TRACE(x.name);
    EXPECT_STREQ(c->getConstraintCoordinates()[k]->getName(), x.name);
    EXPECT_EQ(c->getConstraintCoordinates()[k]->getIndex(), x.index);
    EXPECT_EQ(c->getCoordinateType(x.index), x.kind);
    EXPECT_EQ(inner[x.index].axisIndex, x.axis);
    EXPECT_EQ(c->getCoordinateReferencePartIndex(x.index), x.referencePart);
  }
}

}  // namespace ConstraintMetadata
