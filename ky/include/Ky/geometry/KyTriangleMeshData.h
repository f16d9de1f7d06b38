#pragma once
// Triangle soup with half-edge connectivity. The collision library reads the half-edge array
// directly as the corner array of a TriangleMesh geometry, three records per triangle.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KyFixedArray.h"
#include "KyMath/BoundingSphere.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

struct ZancUserTriangle;

namespace Ky {

class KyTriangleFilter;
class KyVertexLookup;

class KY_CORE_API KyTriangleMeshData {
 public:
  using Vec3 = KyMath::Vector3T<double>;

  // One corner of a triangle and the edge that starts there. The vertex pointer comes first:
  // collision code reads it as the corner's position.
  struct HalfEdge {
    KyMath::Vector3T<double>* vertex;
    int32_t opposite;  // twin half-edge index
    float cosine;      // of the angle between the two triangles' normals
    float sine;        // signed, about the edge direction
  };

  struct IntPair {
    int32_t first;
    int32_t second;
  };

  static constexpr int kNoAngle = -2;
  static constexpr int kDirtyAngle = -3;
  static constexpr int kNoMerge = -1;
  static constexpr int kNoNeighbor = -1;
  static constexpr int kNonInserted = -1;

  enum eCreationMode : int32_t {
    kCreationModeEmpty = 0,
    kCreationModeVertexCopy = 1,
    kCreationModeVertexPointer = 2,
    kCreationModeExternalArray = 3,
    kCreationModeFromTriangles = 4,
    kCreationModeFromFile = 5,
    kCreationModeBuilt = 6,
  };

  KyTriangleMeshData();
  ~KyTriangleMeshData();
  KyTriangleMeshData(const KyTriangleMeshData&) = delete;
  KyTriangleMeshData& operator=(const KyTriangleMeshData&) = delete;

  void clear();
  void reserveTriangles(unsigned n);
  void reserveVertices(unsigned n);
  // Only on an empty mesh. The array stays the caller's unless takeVertexOwnership is called, and
  // then it must come from malloc.
  void setVertexArray(const KyFixedArray<Vec3>& vertices);
  const KyFixedArray<Vec3>& getVertexArray() const { return m_externalVertices; }
  void takeVertexOwnership() { m_ownsExternalVertices = true; }

  void setTriangleAreaEpsilon(double epsilon) { m_triangleAreaEpsilon = epsilon; }
  double getTriangleAreaEpsilon() const { return m_triangleAreaEpsilon; }
  void setCreationMode(eCreationMode mode) { m_creationMode = mode; }
  eCreationMode getCreationMode() const { return m_creationMode; }

  // The triangle index, or kNonInserted when refused by the mode or degenerate.
  int addTriangle(const Vec3& a, const Vec3& b, const Vec3& c, double mergeTolerance);
  int addTriangle(Vec3* a, Vec3* b, Vec3* c, double mergeTolerance);
  // Triangle t from corners 3t, 3t + 1, 3t + 2; results[t] gets each add's result when given.
  void createFromTriangles(const KyFixedArray<Vec3*>& corners, double mergeTolerance, int* results);

  // Twins, edge kinds and angles; freezes the mesh. Nothing happens on an empty or built mesh.
  void buildHalfEdges();

  int getTriangleCount() const { return static_cast<int>(m_triangleTags.size()); }
  int getVerticesCount() const { return static_cast<int>(m_vertices.size()); }
  const KyArray<Vec3>& getVertices() const { return m_vertices; }
  const KyArray<Vec3>& getTriangleNormals() const { return m_triangleNormals; }
  const Vec3& getTriangleNormal(int t) const { return m_triangleNormals[static_cast<size_t>(t)]; }
  const KyArray<Vec3>& getVertexNormals() const { return m_vertexNormals; }
  HalfEdge* getHalfEdges() { return m_halfEdges.data(); }
  const HalfEdge* getHalfEdges() const { return m_halfEdges.data(); }
  unsigned getTriangleTag(int t) const { return m_triangleTags[static_cast<size_t>(t)]; }
  void setTriangleTag(int t, unsigned tag) { m_triangleTags[static_cast<size_t>(t)] = tag; }

  static int getLocalHalfEdgeIndex(int h) { return h % 3; }
  static int getNextHalfEdge(int h) { return h % 3 < 2 ? h + 1 : h - 2; }
  static int getPreviousHalfEdge(int h) { return h % 3 == 0 ? h + 2 : h - 1; }
  static int getTriangleIndexFromHalfEdgeIndex(int h) { return h / 3; }
  static int getHalfEdgeIndexFromTriangleIndex(int t, int k) { return 3 * t + k; }

  int getOppositeHalfEdge(int h) const { return m_halfEdges[static_cast<size_t>(h)].opposite; }
  int getPartialOppositeHalfEdge(int h) const { return m_partialOpposites[static_cast<size_t>(h)]; }
  int rotateCounterClockWise(int h) const;
  int rotateClockWiseAroundNext(int h) const;
  int rotateClockWise(int h) const { return getOppositeHalfEdge(getPreviousHalfEdge(h)); }
  int getTriangleNeighborIndex(int t, int k) const;
  int getAllTriangleNeighborIndex(int t, int k) const;
  void getNeighborTriangleIndicesAtVertex(int h, KyArray<int>& out) const;
  void getOrderedNeighborTriangleIndicesAtVertex(int h, KyArray<int>& out) const;
  void getTriangleVertexPointers(int t, Vec3*& a, Vec3*& b, Vec3*& c) const;
  void computeVertexIndices(KyArray<int>& out) const;
  void copyTriangle(int t, ZancUserTriangle* out) const;
  void getTriangleInfo(int t, Vec3& a, Vec3& b, Vec3& c, Vec3& normal, int neighbours[3], Vec3* cosines,
                       Vec3* sines) const;
  float getCosine(int t, int k) const { return m_halfEdges[static_cast<size_t>(3 * t + k)].cosine; }
  float getSine(int t, int k) const { return m_halfEdges[static_cast<size_t>(3 * t + k)].sine; }
  void getTriangleErrorInfo(size_t& degenerate, int& duplicated, int& flipped, int& type1, int& type3,
                            int& orphans) const;
  KyMath::BoundingSphere getBoundingSphere() const;
  void computeMassProperties(Vec3* com, double inertia[3][3], double* volume) const;
  void printTriangles() const;
  void printTriangleConnectivity() const;

  // Writes the heights into coordinate `axis` of the triangle's vertices (shared vertices move
  // with them) and marks the angles of its twinned edges for updateTriangleAngles.
  void setTriangleHeightAndNormal(int axis, int t, double h0, double h1, double h2, const double* normal);
  void updateTriangleAngles(int t);
  void setTriangleAngles(int t, int k, float cosine, float sine);
  void flattenOrphanEdges(bool flatten);
  void computeVertexNormals(double threshold);
  void updateVertexNormal(int t, int k);
  double getVertexNormalThreshold() const { return m_vertexNormalThreshold; }

  // Reads an OBJ file (".obj" or ".OBJ"). The mesh changes only when the whole file reads
  // cleanly and yields at least one triangle; false otherwise, with a warning naming the file
  // (and the line of a bad record).
  bool loadFromFile(const std::string& fileName, double scale, const double transform[4][4], double mergeTolerance,
                    bool swapWinding, KyTriangleFilter* filter);
  // Vertex records of the used vertices, one group line, one face record per triangle.
  bool saveToFile(const std::string& fileName, double tolerance) const;

  static int compareEdges2(const int* a, const int* b, const HalfEdge* halfEdges);
  static int compareEdges(const int* a, const int* b, const HalfEdge* halfEdges);
  bool compareEdges3(int x, int y, int& result) const;
  bool processEdges(int x, int y, bool setOpposite);
  void processEdges(int x, int y, int z, int result, KyArray<int>& group, KyArray<IntPair>& pairs, int& type1,
                    int& duplicated, int& flipped);
  IntPair findType3Type(IntPair pair, KyArray<int>& sortedHalfEdges);

 protected:
  int addVertex(const Vec3& point, double mergeTolerance);
  int addVertex(Vec3* point, double mergeTolerance);
  int addTriangleBase(Vec3* a, Vec3* b, Vec3* c);
  void _addHalfEdge(const HalfEdge& halfEdge, unsigned partner);
  void reallocVertices(unsigned n);
  bool loadFromOBJFile(const std::string& fileName, double scale, const double transform[4][4],
                       double mergeTolerance, bool swapWinding, KyTriangleFilter* filter);

 private:
  int findVertex(const Vec3& point, double mergeTolerance);
  void growOwnVertices();
  void releaseExternalVertices();
  void computeEdgeAngles(int x, int y);
  void swapContents(KyTriangleMeshData& other) noexcept;

  KyArray<Vec3> m_vertices;
  KyArray<Vec3*> m_vertexPointers;
  KyArray<Vec3> m_vertexNormals;
  double m_vertexNormalThreshold = 0.0;
  KyFixedArray<Vec3> m_externalVertices;
  bool m_ownsExternalVertices = false;
  // Built while triangles are added, released by the build.
  std::unique_ptr<KyVertexLookup> m_vertexLookup;
  KyArray<Vec3> m_triangleNormals;
  KyArray<unsigned> m_triangleTags;
  uint32_t m_addCallCount = 0;
  double m_triangleAreaEpsilon = 1e-14;
  KyArray<HalfEdge> m_halfEdges;
  KyArray<int> m_partialOpposites;
  eCreationMode m_creationMode = kCreationModeEmpty;
  int32_t m_degenerateCount = 0;
  int32_t m_duplicatedCount = 0;
  int32_t m_flippedCount = 0;
  int32_t m_type1Count = 0;
  int32_t m_type3Count = 0;
  int32_t m_orphanCount = 0;
};

static_assert(sizeof(KyTriangleMeshData::HalfEdge) == 24, "HalfEdge layout");
static_assert(offsetof(KyTriangleMeshData::HalfEdge, opposite) == 8, "HalfEdge layout");
static_assert(offsetof(KyTriangleMeshData::HalfEdge, cosine) == 12, "HalfEdge layout");
static_assert(offsetof(KyTriangleMeshData::HalfEdge, sine) == 16, "HalfEdge layout");

}  // namespace Ky
