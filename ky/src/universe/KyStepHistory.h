#pragma once
// What a step reads from the step before it, kept with a saved universe so that a rollback
// replays bit for bit: the broad phase's boxes, the order of its pairs and their sides, the order of the
// world's constraint records and of each body's nodes, the contact chains of the pairs
// (anchors, integrated displacement, sliding, their materials, the rows' forces and states the
// matching and the solvers start from), the rows' results and kept states of the other records, the bodies'
// accelerations, momenta, sleep counters and last forces, the hint a partition's direct solve
// leaves on its first body for the next, and whether the world has stepped yet. Taken after the objects' own states
// and put back after the contacts were rebuilt for the restored positions and saved boxes.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Ky/util/KyPointer.h"

struct ZandBaseConstraint;
struct ZandBody;
struct ZandWorld;
struct ZancModel;
struct ZancModelPair;
struct ZancSpace;

namespace Ky {

class KyCollisionGeometry;
class KyConstraint;
class KyContactMaterial;
class KyPart;

class KyStepHistory {
 public:
  KyStepHistory() = default;
  KyStepHistory(const KyStepHistory&) = delete;
  KyStepHistory& operator=(const KyStepHistory&) = delete;

  void save(ZandWorld* world, ZancSpace* space);
  void restore(ZandWorld* world, ZancSpace* space) const;
  // Gives the space's models the boxes the saved step left them (the rest their boxes at their
  // positions, as update(0) does), within its change phase; false, having done nothing, when
  // the state holds no boxes.
  bool restoreBoxes(ZancSpace* space) const;

 private:
  // One saved record's results; the record itself is matched again only while its owner lives.
  struct Record {
    ZandBaseConstraint* record = nullptr;  // the saved record: compared, never read, on restore
    KyPointer<KyConstraint> owner;
    bool hadOwner = false;
    int32_t innerType = -1;
    int32_t contact = -1;  // 1 for a contact of a saved chain
    std::vector<unsigned char> image;  // the record's bytes, up to the union size
    // A contact's embedded material, which its pair's response fills each step, but not while
    // its bodies sleep: the first step after a wake solves with the material they fell asleep on.
    std::shared_ptr<const KyContactMaterial> material;
  };
  struct Chain {
    ZancModel* models[2] = {nullptr, nullptr};
    KyPointer<KyCollisionGeometry> geometries[2];
    int32_t first = 0;  // into m_chainContacts
    int32_t count = 0;
  };
  struct NodeRef {
    int32_t record;  // into m_records
    int32_t slot;    // the record's body slot the node stands for
  };
  struct Body {
    ZandBody* body = nullptr;
    KyPointer<KyPart> part;
    bool active = false;
    int32_t stillCounter = -1;
    uint8_t filledAfterDeferring = 0;  // the direct solver's hint of the partition it keys
    double acceleration[8];
    double previousAcceleration[8];
    double momentum[8];
    double constraintForce[8];
    double worldInertia[3][4];
    double worldInverseInertia[3][4];
    double stabilizedInverseMass[3][4];
    double lastAppliedForce[3];
    double lastAppliedTorque[3];
    uint8_t hasOffset = 0;
    double comOffset[16];  // the frame the constraints' attachment frames are kept in
    std::vector<NodeRef> nodeOrder;  // the body's nodes
  };

  std::vector<Record> m_records;  // the world's list, in its order
  std::vector<Chain> m_chains;
  std::vector<int32_t> m_chainContacts;  // indices into m_records, chain by chain
  std::vector<Body> m_bodies;            // the world's bodies with parts
  std::vector<ZandBody*> m_activeOrder;
  // The broad phase's current pairs, then its new ones: the order the next step walks them in,
  // which orders the contacts it makes, their sides, which orient them, and whether they touched.
  struct Pair {
    ZancModel* models[2];
    uint32_t touching;
    // Made since the step before the save and not yet met by the bridge: the next step sets it
    // up and walks it with the new pairs.
    bool fresh;
  };
  std::vector<Pair> m_pairs;
  // The broad phase's boxes as the saved step's update made them, over its motion: from the
  // positions alone a restore would miss the pairs that motion made, and the next update would
  // make them again, in another order.
  struct Box {
    ZancModel* model = nullptr;  // compared, never read, on restore
    KyPointer<KyCollisionGeometry> geometry;
    int32_t id = -1;
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
  };
  std::vector<Box> m_boxes;
  // The coupling's step count: its first step starts every row cold. -1 before any step.
  int32_t m_stepCounter = -1;
};

}  // namespace Ky
