#pragma once
// Named makers of dynamics extensions, registered process-wide on construction. A factory owns
// the extensions it made while they live: deleting it deletes them.
#include <functional>
#include <string>

#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/util/KySet.h"

namespace Ky {

class KY_CORE_API KyDynamicsExtensionFactory {
 public:
  using ExtensionSet = KySet<KyDynamicsExtension*, CompareKyBaseByCreationIndex>;

  explicit KyDynamicsExtensionFactory(const std::string& name);
  KyDynamicsExtensionFactory(const KyDynamicsExtensionFactory&) = delete;
  KyDynamicsExtensionFactory& operator=(const KyDynamicsExtensionFactory&) = delete;
  // Leaves the registry, then deletes its extensions.
  virtual ~KyDynamicsExtensionFactory();

  const std::string& getName() const { return m_name; }
  const ExtensionSet& getExtensions() const { return m_extensions; }

  // A new extension of the factory's kind, tracked by the factory; null when none is made.
  KyDynamicsExtension* createExtension();
  // Deletes every extension it made (creation order).
  void destroyAll();

 protected:
  // Makes one extension of the factory's kind (or null).
  virtual KyDynamicsExtension* create() = 0;

 private:
  friend class KyDynamicsExtension;
  void onExtensionDestroyed(KyDynamicsExtension* extension) { m_extensions.erase(extension); }

  std::string m_name;
  ExtensionSet m_extensions;
};

class KY_CORE_API KyDynamicsExtensionRegistry {
 public:
  using FactorySet = KySet<KyDynamicsExtensionFactory*, std::less<KyDynamicsExtensionFactory*>>;

  static KyDynamicsExtensionRegistry& instance();

  const FactorySet& getFactories() const { return m_factories; }
  // The first factory of that name in address order; null when none.
  KyDynamicsExtensionFactory* getFactory(const std::string& name) const;
  void registerFactory(KyDynamicsExtensionFactory* factory);
  void unregisterFactory(KyDynamicsExtensionFactory* factory);

 private:
  KyDynamicsExtensionRegistry() = default;
  FactorySet m_factories;
};

}  // namespace Ky
