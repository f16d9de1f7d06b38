#pragma once
// A collision shape whose surface is the iso-surface of distance values held at the vertices of
// a hashed 3-D grid. Several distance fields may share the grid; a tree of boolean nodes combines
// them into the field that is triangulated. The collision library sees a triangle list whose
// triangles are made on demand per micro cell and per collision thread, and kept in that
// thread's cache until a vertex of the cell changes. Deformations are stamped per vertex and
// published per macro cell; observers can collect the deformed vertices.
//
// Subclasses provide the distance fields and the triangulation of one micro cell.
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "Ky/constraints/KyCoord3D.h"
#include "Ky/KyCoreExport.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/particles/KyHashGrid3D.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

struct ZancTriangleList;

namespace Ky {

class KyMemoryPool;

class KY_CORE_API KyLevelSet : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyLevelSet, 411)

 public:
  typedef KyMath::Vector3T<double> Vector3;
  typedef KyHashGrid3D::MicroCell MicroCell;
  typedef KyHashGrid3D::MacroCell MacroCell;

  // a is child 0's value, b child 1's.
  enum eBooleanOpType : int {
    kBooleanUnion = 0,         // min(a, b)
    kBooleanSubtraction = 1,   // max(a, -b)
    kBooleanIntersection = 2,  // max(a, b)
    kBooleanReplace = 3,       // b; distance-field updates only
  };

  // The largest float: "no surface anywhere near".
  static const float kMaxDistanceFieldValue;
  // The smallest normal float.
  static const float kMinDistanceFieldValue;
  static const uint32_t kMaxTriangleCountPerCell;

  // ---- the tree of boolean nodes ----

  class CSGBoolean;

  class KY_CORE_API CSGNode {
   public:
    enum NodeType : int { kBoolean = 0, kGeometry = 1 };

    explicit CSGNode(NodeType type) : m_type(type), m_parent(nullptr) {}
    CSGNode(const CSGNode& other) = default;
    CSGNode& operator=(const CSGNode& other) = default;
    virtual ~CSGNode() {}

    // The field's value at one vertex of the micro cell.
    virtual float traverse(const MicroCell& cell, uint32_t vertexID) const = 0;
    // The values at the micro cell's eight vertices, in vertex-id order.
    virtual void traverse(const MicroCell& cell, float values[8]) const = 0;

    NodeType getNodeType() const { return m_type; }
    CSGNode* getParent() const { return m_parent; }

   protected:
    friend class CSGBoolean;
    NodeType m_type;
    CSGNode* m_parent;
  };

  // A leaf: one distance field (a float vertex array of the grid).
  class KY_CORE_API CSGGeometry : public CSGNode {
   public:
    explicit CSGGeometry(uint32_t dataID) : CSGNode(kGeometry), m_dataID(dataID) {}
    CSGGeometry(const CSGGeometry& other) = default;
    CSGGeometry& operator=(const CSGGeometry& other) = default;

    float traverse(const MicroCell& cell, uint32_t vertexID) const override;
    void traverse(const MicroCell& cell, float values[8]) const override;

    uint32_t getDistanceFieldDataID() const { return m_dataID; }

   private:
    uint32_t m_dataID;
  };

  // Combines its two children; owns them. A node without an operation (built with an invalid
  // one) or without a child stands for the empty solid (kMaxDistanceFieldValue) on that side.
  class KY_CORE_API CSGBoolean : public CSGNode {
   public:
    typedef float (*CombineFn)(float a, float b);
    typedef void (*CombineEightFn)(const float a[8], float b[8]);

    explicit CSGBoolean(eBooleanOpType operation);
    ~CSGBoolean() override;
    CSGBoolean(const CSGBoolean&) = delete;
    CSGBoolean& operator=(const CSGBoolean&) = delete;

    float traverse(const MicroCell& cell, uint32_t vertexID) const override;
    void traverse(const MicroCell& cell, float values[8]) const override;

    // An invalid operation is reported and the previous one kept.
    void setOperationType(eBooleanOpType operation);
    eBooleanOpType getOperationType() const { return m_operation; }
    bool hasOperation() const { return m_combine != nullptr; }

    // Refuses (false) a node that already hangs under a boolean node; the child it replaces is
    // detached, not deleted.
    bool setChild(uint32_t id, CSGNode* node);
    CSGNode* getChild(uint32_t id) const;
    // Detaches the child; the caller owns it.
    CSGNode* removeChild(uint32_t id);

   private:
    bool _selectOperation(eBooleanOpType operation);

    eBooleanOpType m_operation;
    CSGNode* m_children[2];
    CombineEightFn m_combineEight;
    CombineFn m_combine;
  };

  // ---- triangulations and their caches ----

  // The triangles of one micro cell. Vertex e lies on cube edge e of the marching-cubes
  // numbering; per triangle edge k (vertex k to k+1) the cosine to the triangle across it and
  // the mate value (this normal x that normal, along the edge), -2 while unknown.
  struct KY_CORE_API MicroCellTriangulation {
    enum ePending : uint8_t { kPendingInner = 1, kPendingNeighbors = 2 };
    static constexpr uint8_t kNoVertex = 255;
    static constexpr int8_t kNoCorner = 8;

    MicroCellTriangulation();
    void resetEdgeValues();

    Vector3 vertices[12];
    Vector3 normals[5];
    float edgeCosines[5][3];
    float mateValues[5][3];
    uint8_t triangles[5][3];
    // The micro-cell vertex id where vertex e was merged, or kNoCorner inside its edge.
    int8_t vertexCorners[12];
    // Per micro-cell vertex id, the vertex merged there, or kNoVertex.
    uint8_t cornerVertices[8];
    uint8_t triangleCount;
    uint8_t pending;
  };

  // Per micro cell and cache: the stamp of its triangulation and the entry that holds it.
  struct CellTriangulationRecord {
    uint32_t stamp;
    int32_t slot;  // -1: none
    bool valid;
  };

  // One collision thread's triangulations: a cell data array of records, entries taken from a
  // pool and recycled through free slots, and the list of the last query.
  class KY_CORE_API TriangleCache {
   public:
    explicit TriangleCache(KyHashGrid3D* grid);
    ~TriangleCache();
    TriangleCache(const TriangleCache&) = delete;
    TriangleCache& operator=(const TriangleCache&) = delete;

    uint32_t getCellDataID() const { return m_cellDataID; }
    uint32_t getEntryCount() const { return static_cast<uint32_t>(m_entries.size()); }
    uint32_t getFreeSlotCount() const { return static_cast<uint32_t>(m_freeSlots.size()); }
    MicroCellTriangulation* getEntry(int32_t slot) const { return m_entries[static_cast<size_t>(slot)]; }
    const KyArray<MicroCellTriangulation*>& getQueryList() const { return m_queryList; }
    CellTriangulationRecord& getRecord(const MicroCell& cell) const;

    // The entry of the last free slot, which stays free until taken; a new one from the pool
    // when none is free (null when the pool cannot grow).
    MicroCellTriangulation* getFreeEntry();
    // Removes and returns the last free slot.
    int32_t takeFreeSlot();
    void releaseSlot(int32_t slot) { m_freeSlots.push_back(slot); }

   private:
    friend class KyLevelSet;
    uint32_t m_cellDataID;
    KyArray<MicroCellTriangulation*> m_entries;
    KyArray<int32_t> m_freeSlots;
    KyArray<MicroCellTriangulation*> m_queryList;
    // The grid's macro cells, for query boxes that span more coordinates than the grid holds.
    KyArray<MacroCell*> m_macroCells;
    KyMemoryPool* m_pool;
  };

  // Collects the (micro cell, vertex id) pairs deformed since the host last emptied it. Owned by
  // its user; register it with the level set.
  class KY_CORE_API DeformationDataAccumulator {
   public:
    typedef std::pair<const MicroCell*, uint32_t> Vertex;
    std::set<Vertex>& getDeformedVertices() { return m_vertices; }
    const std::set<Vertex>& getDeformedVertices() const { return m_vertices; }
    // Set when the level set restored a state: what was collected no longer applies.
    bool getReset() const { return m_reset; }
    void setReset(bool reset) { m_reset = reset; }

   private:
    std::set<Vertex> m_vertices;
    bool m_reset = false;
  };

  ~KyLevelSet() override;

  // ---- subclass operations ----
  virtual double computeCurvatureAtVertex(const MicroCell& cell, uint32_t vertexID) const = 0;
  virtual Vector3 computeGradientAtVertex(const MicroCell& cell, uint32_t vertexID) const = 0;
  virtual void _updateDistanceFieldImplementation(uint32_t dataID, eBooleanOpType operation, KyGeometry* geometry,
                                                  const KyTransform& transform, const Vector3& boxMin,
                                                  const Vector3& boxMax) = 0;
  virtual uint32_t _createDistanceFieldDataImplementation(KyHashGrid3D* grid) = 0;
  virtual void _triangulateImplementation(const MicroCell& cell, double isoLevel, double mergeVertexEpsilon,
                                          const CSGNode* tree, MicroCellTriangulation& out) const = 0;

  KyHashGrid3D* getHashGrid() const { return m_grid; }
  CSGNode* getCSGTree() const { return m_csgTree; }
  // Replaces (and deletes) the tree. Stamps stay: flush when the change must show at once. The
  // cached volume and centre go stale (as after the iso level, the merge distance or a restore).
  // A new root taken from the old tree is detached from it first; an old root that now hangs
  // under a node (a tree built around it) is left to that node.
  void setCSGTree(CSGNode* root);
  uint32_t getTimeStamp() const { return m_currentStamp; }
  uint32_t getFlushTimeStamp() const { return m_flushStamp; }
  uint32_t getDeformationStampDataID() const { return m_deformationStampID; }

  // Each setter, like flushCache, makes every cached triangulation stale.
  double getIsoLevel() const { return m_isoLevel; }
  void setIsoLevel(double isoLevel);
  double getMergeVertexEpsilon() const { return m_mergeVertexEpsilon; }
  void setMergeVertexEpsilon(double epsilon);
  bool getComputeMateAngles() const { return m_computeMateAngles; }
  void setComputeMateAngles(bool compute);
  void flushCache();

  // A leaf on a new field holding the geometry at the transform, or on an empty field.
  CSGGeometry* createCSGGeometry(KyGeometry* geometry, const KyTransform& transform);
  CSGGeometry* createCSGGeometry();
  // A new field with the geometry written in by replacement over its box; returns its data id.
  uint32_t generateDistanceField(KyGeometry* geometry, const KyTransform& transform);
  void updateDistanceField(uint32_t dataID, eBooleanOpType operation, KyGeometry* geometry,
                           const KyTransform& transform, const Vector3& boxMin, const Vector3& boxMax);

  void setBoundingBox(const Vector3& boxMin, const Vector3& boxMax);
  using KyGeometry::getBoundingBox;
  void getBoundingBox(Vector3& boxMin, Vector3& boxMax) const {
    boxMin = m_boxMin;
    boxMax = m_boxMax;
  }

  // The micro cell's triangles for the present iso level and tree, not cached.
  void triangulate(const MicroCell& cell, double mergeVertexEpsilon, MicroCellTriangulation& out) const;
  // The micro cell's triangulation from that thread's cache, made when stale; null when the cell
  // has no triangle. withNeighbors also fills the edge values towards the neighbouring cells.
  // A negative index is cache 0; one at or beyond the cache count uses the shared overflow cache
  // under its lock (the record returned is then only stable while no other such thread queries).
  MicroCellTriangulation* triangulateIntoCache(MicroCell& cell, int32_t threadIndex, bool withNeighbors);

  uint32_t getNumTriangleCaches() const { return static_cast<uint32_t>(m_triangleCaches.size()); }
  TriangleCache* getTriangleCache(uint32_t index) const { return m_triangleCaches[index]; }
  // Serves thread indices beyond the caches made at construction (the pool grew since).
  TriangleCache* getOverflowTriangleCache() const { return m_overflowCache; }

  // Records a changed vertex: stamps it, marks its macro cells dirty, tells the accumulators.
  void notifyDeformation(const MicroCell& cell, uint32_t vertexID);
  using KyGeometry::notifyDeformation;
  // Publishes the dirty macro cells and advances the stamp, when anything was deformed.
  void update();
  const KyArray<KyCoord3D>& getDirtyMacroCellCoords() const { return m_dirtyMacroCellCoords; }
  bool isDeformed() const { return m_deformed; }

  void registerDeformationDataAccumulator(DeformationDataAccumulator* accumulator);
  void unregisterDeformationDataAccumulator(DeformationDataAccumulator* accumulator);

  // The grid's single saved state. Restoring also empties the triangle caches: the cache records
  // of the save would name entries that other cells hold by now.
  void saveState();
  void restoreState();

  // Volume and centre of mass of the closed surface; inertia about the centre of mass per unit
  // mass (multiply by the mass), as the collision library's mass methods give it. Null outputs
  // are skipped.
  void computeMassProperties(Vector3* centerOfMass, double inertia[9], double* volume) const;

  // The triangle-list generators (the collision library calls them through the shape's record).
  static int32_t triangleListAABBGenerator(void* context, const double minimum[3], const double maximum[3],
                                           ZancTriangleList* list);
  static int32_t triangleListSphereGenerator(void* context, const double centre[3], double radius,
                                             ZancTriangleList* list);
  static int32_t triangleListLineSegGenerator(void* context, const double start[3], const double end[3],
                                              ZancTriangleList* list);
  static int32_t triangleListByIndexGenerator(void* context, int32_t count, const uint32_t* indices,
                                              ZancTriangleList* list);
  static void triangleListMassProperties(double centreOfMass[3], double inertia[9], double* volume,
                                         ZancTriangleList* list);

 protected:
  KyLevelSet(const uint32_t numMicroCells[3], double microCellSize, uint32_t poolCapacity, const Vector3& center);
  KyLevelSet();

 private:
  void _createTriangleCaches();
  TriangleCache* _cacheFor(int32_t threadIndex);
  MicroCellTriangulation* _triangulateIntoCache(TriangleCache& cache, MicroCell& cell, bool withNeighbors);
  MicroCellTriangulation* _triangulateCell(TriangleCache& cache, MicroCell& cell);
  void _computeInnerEdgeValues(MicroCellTriangulation& t) const;
  void _computeNeighborEdgeValues(TriangleCache& cache, MicroCell& cell, MicroCellTriangulation& t);
  int32_t _boxQuery(const double minimum[3], const double maximum[3], ZancTriangleList* list);
  void _staleCaches();
  void _resetTriangleCaches();

  Vector3 m_boxMin;
  Vector3 m_boxMax;
  KyHashGrid3D* m_grid;
  CSGNode* m_csgTree;
  uint32_t m_currentStamp;
  uint32_t m_flushStamp;
  uint32_t m_deformationStampID;
  KyArray<TriangleCache*> m_triangleCaches;
  TriangleCache* m_overflowCache;
  mutable std::mutex m_overflowMutex;
  double m_isoLevel;
  double m_mergeVertexEpsilon;
  bool m_computeMateAngles;
  std::set<KyCoord3D> m_dirtySet;
  KyArray<KyCoord3D> m_dirtyMacroCellCoords;
  bool m_deformed;
  KyArray<DeformationDataAccumulator*> m_accumulators;
  ZancTriangleList* m_triangleList;
};

}  // namespace Ky
