#pragma once
// Numbered class types with type tests that do not rely on the language's type information.
// Every class of the scheme holds one identity array: its own number, then its base's array
// (a class that begins a chain of its own holds its number alone). A class that adds no
// number uses none of this and answers as its base.
//
// In the class body:   KY_DECLARE_CLASS_TYPE(KyUniverse, 262)
// In its .cpp:         KY_DEFINE_CLASS_TYPE(KyUniverse, KyStepperBase)
// A chain root puts KY_DECLARE_ROOT_CLASS_TYPE first in its body (its first three virtuals
// are the identity tests) and uses KY_DEFINE_ROOT_CLASS_TYPE in its .cpp.
#include "KyPlatform/KyArray.h"

namespace Ky {
namespace KyClassIdentity {

inline bool contains(const KyArray<int>& ids, int type) {
  for (int id : ids)
    if (id == type) return true;
  return false;
}

inline KyArray<int> chain(int own, const KyArray<int>& base) {
  KyArray<int> ids;
  ids.reserve(base.size() + 1);
  ids.push_back(own);
  ids.insert(ids.end(), base.begin(), base.end());
  return ids;
}

}  // namespace KyClassIdentity
}  // namespace Ky

// Class name given as a literal, for classes that answer with another name.
#define KY_DECLARE_CLASS_TYPE_NAMED(Number, NameLiteral)                                       \
 public:                                                                                       \
  static const ::Ky::KyArray<int>& getIDVector();                                              \
  static int getStaticClassType() { return (Number); }                                         \
  bool isOfClassType(int type) const override {                                                \
    return ::Ky::KyClassIdentity::contains(getIDVector(), type);                               \
  }                                                                                            \
  bool isOfExactClassType(int type) const override { return type == (Number); }                \
  int getExactClassType() const override { return (Number); }                                  \
  const char* getClassName() const override { return NameLiteral; }

#define KY_DECLARE_CLASS_TYPE(ClassName, Number) KY_DECLARE_CLASS_TYPE_NAMED(Number, #ClassName)

#define KY_DECLARE_ROOT_CLASS_TYPE_NAMED(Number, NameLiteral)                                  \
 public:                                                                                       \
  virtual bool isOfClassType(int type) const {                                                 \
    return ::Ky::KyClassIdentity::contains(getIDVector(), type);                               \
  }                                                                                            \
  virtual bool isOfExactClassType(int type) const { return type == (Number); }                 \
  virtual int getExactClassType() const { return (Number); }                                   \
  virtual const char* getClassName() const { return NameLiteral; }                             \
  static const ::Ky::KyArray<int>& getIDVector();                                              \
  static int getStaticClassType() { return (Number); }

#define KY_DECLARE_ROOT_CLASS_TYPE(ClassName, Number) KY_DECLARE_ROOT_CLASS_TYPE_NAMED(Number, #ClassName)

// The array is filled inside the static's initialiser, which the language guards, so the
// first calls may come from several threads at once.
#define KY_DEFINE_CLASS_TYPE(ClassName, BaseName)                                              \
  const ::Ky::KyArray<int>& ClassName::getIDVector() {                                         \
    static const ::Ky::KyArray<int> ids =                                                      \
        ::Ky::KyClassIdentity::chain(ClassName::getStaticClassType(), BaseName::getIDVector()); \
    return ids;                                                                                \
  }

#define KY_DEFINE_ROOT_CLASS_TYPE(ClassName)                                                   \
  const ::Ky::KyArray<int>& ClassName::getIDVector() {                                         \
    static const ::Ky::KyArray<int> ids{ClassName::getStaticClassType()};                      \
    return ids;                                                                                \
  }
