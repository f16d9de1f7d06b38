#pragma once
// Lookup of engine objects by name: the first object, in creation order, whose name equals the
// given one byte for byte. The forms without a universe search every universe of the frame (and
// so create the frame's default universe when it has none). A null universe, part or assembly
// finds nothing.
#include <string>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;
class KyAttachment;
class KyAttachmentPoint;
class KyCollisionGeometry;
class KyConstraint;
class KyDynamicsExtension;
class KyPart;
class KyUniverse;

namespace Find {

KY_CORE_API KyCollisionGeometry* collisionGeometry(const std::string& name);
KY_CORE_API KyCollisionGeometry* collisionGeometry(const std::string& name, const KyUniverse* universe);
KY_CORE_API KyCollisionGeometry* collisionGeometry(const std::string& name, const KyPart* part);

KY_CORE_API KyPart* part(const std::string& name);
KY_CORE_API KyPart* part(const std::string& name, const KyUniverse* universe);
KY_CORE_API KyPart* part(const std::string& name, const KyAssembly* assembly);

KY_CORE_API KyConstraint* constraint(const std::string& name);
KY_CORE_API KyConstraint* constraint(const std::string& name, const KyUniverse* universe);
KY_CORE_API KyConstraint* constraint(const std::string& name, const KyAssembly* assembly);

KY_CORE_API KyAttachment* attachment(const std::string& name);
KY_CORE_API KyAttachment* attachment(const std::string& name, const KyUniverse* universe);

// Attachment points live in assemblies: a universe's are those of its assemblies, in order.
KY_CORE_API KyAttachmentPoint* attachmentPoint(const std::string& name);
KY_CORE_API KyAttachmentPoint* attachmentPoint(const std::string& name, const KyUniverse* universe);
KY_CORE_API KyAttachmentPoint* attachmentPoint(const std::string& name, const KyAssembly* assembly);

// With an assembly: its direct sub-assemblies only.
KY_CORE_API KyAssembly* assembly(const std::string& name);
KY_CORE_API KyAssembly* assembly(const std::string& name, const KyUniverse* universe);
KY_CORE_API KyAssembly* assembly(const std::string& name, const KyAssembly* assembly);

KY_CORE_API KyDynamicsExtension* extension(const std::string& name);
KY_CORE_API KyDynamicsExtension* extension(const std::string& name, const KyUniverse* universe);
KY_CORE_API KyDynamicsExtension* extension(const std::string& name, const KyAssembly* assembly);

// Depth first: an assembly's own objects, then each sub-assembly in creation order.
namespace Recursive {

KY_CORE_API KyCollisionGeometry* collisionGeometry(const std::string& name, const KyAssembly* assembly);
KY_CORE_API KyPart* part(const std::string& name, const KyAssembly* assembly);
KY_CORE_API KyConstraint* constraint(const std::string& name, const KyAssembly* assembly);
KY_CORE_API KyAttachmentPoint* attachmentPoint(const std::string& name, const KyAssembly* assembly);
KY_CORE_API KyDynamicsExtension* extension(const std::string& name, const KyAssembly* assembly);
// Pre-order: a matching sub-assembly, else a match inside it, before its next sibling.
KY_CORE_API KyAssembly* assembly(const std::string& name, const KyAssembly* assembly);

}  // namespace Recursive
}  // namespace Find
}  // namespace Ky
