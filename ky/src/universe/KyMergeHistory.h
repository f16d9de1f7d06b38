#pragma once
// The merge groups of a universe, kept with a saved universe: a part's restore lets go of its
// automatic links and restarts its count of steps since it last let go, which would make the
// steps after a rollback merge later, or unmerge a group the first run carried as one, and a
// group made again from the restored poses has its frame and mass within rounding of the first.
// Saves the automatic links in the order they were made, each group's root, frame and combined
// mass as they were built, the members' bodies, counts and requests, and the mass bits a part
// alone was left with by its last split; put back after the parts' own states and the
// attachments, before the constraints' states.
#include <cstdint>
#include <vector>

#include "Ky/parts/KyMassProperties.h"
#include "Ky/util/KyPointer.h"
#include "KyMath/KyTransform.h"

namespace Ky {

class KyPart;
class KyUniverse;

class KyMergeHistory {
 public:
  KyMergeHistory() = default;
  KyMergeHistory(const KyMergeHistory&) = delete;
  KyMergeHistory& operator=(const KyMergeHistory&) = delete;

  void save(const std::vector<KyPart*>& parts);
  // The groups, after the parts' states (an assembly's too), which let go of them.
  void restoreGroups(const KyUniverse* universe) const;
  // The counts and unmerge requests, last: the other states' restores raise requests.
  void restoreRequests(const KyUniverse* universe) const;

 private:
  struct Member {
    KyPointer<KyPart> part;
    int32_t stepsSinceUnmerge = 0;
    bool shouldAutoUnmerge = false;
    bool requestSticky = false;
    bool merged = false;
    KyPointer<KyPart> root;
    int32_t children = 0;  // a root's other members
    KyTransform rootRelative;
    KyMassProperties mergedMass;
    // A part alone: its own mass model, and the mass its body and merge record were left with,
    // which a part that was the remaining root of a split has within rounding of its own.
    KyMassProperties ownMass;
    bool hadMergeData = false;
    bool inAssembly = false;  // restored by its assembly's state
    KyMassProperties aloneMergedMass;
    double mass = 0.0;
    double inverseMass = 0.0;
    double bodyInertia[3][4];
    double bodyInverseInertia[3][4];
    uint8_t hasOffset = 0;
    double comOffset[16];
    // The own body as the group left it: a root's carries the group.
    double partTransform[16];
    double transform[16];
    double orientation[4];
    double velocity[8];
  };
  // A part alone when saved and now: its saved mass bits and motion, while its own mass model is
  // the saved one.
  static void restoreAlone(const Member& m);
  // The member's body as saved: pose, frame, orientation and velocity.
  static void restoreBody(const Member& m);

  struct Link {
    uint64_t id = 0;
    KyPointer<KyPart> parts[2];
    // Its parts were in two groups (one was unmerged with force): it comes back without merging.
    bool apart = false;
  };
  std::vector<Member> m_members;
  std::vector<Link> m_links;  // by id: the order they were made in
};

}  // namespace Ky
