#pragma once
// Engine classes named by other headers before their own headers exist.
namespace Ky {

class KyAssembly;
class KyPart;
class KyCollisionGeometry;
class KyConstraint;
class KyAttachment;
class KyAttachmentPoint;

}  // namespace Ky
