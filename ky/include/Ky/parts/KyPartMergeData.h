#pragma once
// Merge groups of parts. A group moves as one rigid body: the inner body of its root part, which
// carries the group's combined mass model. The other members are only carried along and follow
// the root after every step. Groups are flat: the root lists every other member as its child.
// Merge links hold groups together; removing the last link between two parts splits them.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/parts/KyMassProperties.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyPart;
class KyPartMergeData;

// A point given in a part's frame; the point itself in the world frame when the part is null.
class KY_CORE_API KyPartAttachmentPosition {
 public:
  KyPartAttachmentPosition() = default;
  KyPartAttachmentPosition(KyPart* part, const KyMath::Vector3T<double>& position)
      : m_part(part), m_position(position) {}
  KyPartAttachmentPosition(const KyPartAttachmentPosition&) = default;
  KyPartAttachmentPosition& operator=(const KyPartAttachmentPosition&) = default;
  KyPartAttachmentPosition& operator=(KyPartAttachmentPosition&&) = default;

  KyPart* getPart() const { return m_part; }
  const KyMath::Vector3T<double>& getPosition() const { return m_position; }
  // The world point.
  KyMath::Vector3T<double> getAttachmentPosition() const;

 private:
  KyPart* m_part = nullptr;
  KyMath::Vector3T<double> m_position;
};

struct KY_CORE_API KyPartMerging {
  // A link between two parts of one merge group. Ids are process-wide and never reused;
  // comparisons look at the id only.
  struct Link {
    uint64_t id = 0;
    KyPart* part1 = nullptr;
    KyPart* part2 = nullptr;

    Link() = default;
    Link(uint64_t i, KyPart* p1, KyPart* p2) : id(i), part1(p1), part2(p2) {}
    bool operator<(const Link& o) const { return id < o.id; }
    bool operator==(const Link& o) const { return id == o.id; }
    bool operator!=(const Link& o) const { return id != o.id; }
    KyPart* getPart1() const { return part1; }
    KyPart* getPart2() const { return part2; }
  };

  static const Link kInvalidLink;

  // Merges the two parts and records the link in both; kInvalidLink for null or equal parts or
  // when the merge is refused.
  static Link addLink(KyPart* p1, KyPart* p2);
  // False for kInvalidLink and for a link not held by both parts. Splits the group when the
  // link was the last connection between its two sides.
  static bool removeLink(const Link& link);

 private:
  friend class KyMergeHistory;

  // Records a link in both parts without merging them: a link kept between two groups by a part
  // unmerged with force, as a restore puts it back.
  static Link keepLink(KyPart* p1, KyPart* p2);
  // 0 when m1 and m2 are still connected, else the side (1 or 2) whose component is cut off.
  static int splitSearch(KyPartMergeData* m1, KyPartMergeData* m2);
  static bool expand(const std::vector<Link>& frontier, int32_t label, std::vector<Link>& next);
  static void splitOff(KyPartMergeData* x, KyPartMergeData* m1, KyPartMergeData* m2);
  static void moveComponent(KyPartMergeData* moved, KyPartMergeData* other, bool rootOnMovedSide);
};

class KY_CORE_API KyPartMergeData {
 public:
  // Control priorities when groups join: Static over Animated over Dynamic.
  static int controlPriority(int control);

  explicit KyPartMergeData(KyPart* part);
  // A copy would share the original's links and tree edges, and its destruction would break
  // the original's group.
  KyPartMergeData(const KyPartMergeData&) = delete;
  KyPartMergeData& operator=(const KyPartMergeData&) = delete;
  // Removes the links and unmerges with force.
  ~KyPartMergeData();

  // Joins other's group into this one's group; this group's root stays the root.
  bool merge(KyPartMergeData* other);
  // Takes this part out of its group; the remaining group's root. Without force a part that
  // still has links stays.
  KyPartMergeData* unMerge(bool force);
  // This member becomes its group's root; the group keeps its place, mass and motion.
  void becomeRoot();

  // out = the relative transform, then the root's current part transform.
  void compoundPartTransform(KyTransform& out) const;

  // The merge side of the part's mass change protocol.
  void preMassPropertiesChange();
  void postMassPropertiesChange();

  int computeEffectiveControlType() const;
  int computeEffectiveSolverGroup() const;
  void recomputeMergeControlState();
  void recomputeMergeSolverGroup();
  void removeLinks();

  bool isRoot() const { return m_root == this; }
  bool isMerged() const { return !isRoot() || m_firstChild != nullptr; }
  KyPart* getPart() const { return m_part; }
  KyPartMergeData* getRoot() const { return m_root; }
  KyPartMergeData* getFirstChild() const { return m_firstChild; }
  KyPartMergeData* getNextSibling() const { return m_nextSibling; }
  KyPartMergeData* getPreviousSibling() const { return m_previousSibling; }
  const KyTransform& getMergeRootRelativeTransform() const { return m_rootRelativeTransform; }
  const KyMassProperties& getMergedMassProperties() const { return m_mergedMassProperties; }
  bool hasLinks() const { return !m_edges.empty(); }
  const std::vector<KyPartMerging::Link>& getEdges() const { return m_edges; }

  // P's own body moves with the rigid motion (g, v, w): linear v + w x (y - g) at its group's
  // centre of mass y, angular w.
  static void applyRigidMotionVelocity(KyPart* p, const KyMath::Vector3T<double>& g,
                                       const KyMath::Vector3T<double>& v, const KyMath::Vector3T<double>& w);

 private:
  friend struct KyPartMerging;
  friend class KyMergeHistory;

  void setRoot(KyPartMergeData* newRoot);
  void isolate();
  void updateToNewRootParent();
  void addChild(KyPartMergeData* child);
  void removeChild(KyPartMergeData* child);
  void setMergeControlState(int type);
  // The root's part gets the merged mass properties.
  void applyMergedMass();
  // The part gets its own mass model back.
  void applyOwnMass();

  KyPart* m_part;
  KyPartMergeData* m_root;
  KyPartMergeData* m_firstChild = nullptr;
  KyPartMergeData* m_nextSibling = nullptr;
  KyPartMergeData* m_previousSibling = nullptr;
  KyTransform m_rootRelativeTransform;
  KyMassProperties m_mergedMassProperties;
  int32_t m_label = 0;
  std::vector<KyPartMerging::Link> m_edges;
};

}  // namespace Ky
