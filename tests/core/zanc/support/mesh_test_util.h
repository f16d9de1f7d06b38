/*
 * Builds triangle meshes whose record points into vectors held by the same object, and generates
 * input for them: random triangles and vertices, or a cube. The constructor expands an index list
 * into three corners per triangle, then computes normals and builds the mesh. The record borrows
 * these arrays, so they must not be resized while it lives.
 */
#pragma once
// Triangle meshes for the tests: vertices, corner records and normals kept beside the record.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "Zanc.h"

namespace ZancTest {

struct TestMesh {
  std::vector<KyMath::Vector3T<double>> vertices;
  std::vector<Ky::KyTriangleMeshData::HalfEdge> corners;
  std::vector<double> normals;
  ZancTriangleMesh* mesh = nullptr;

  TestMesh(std::vector<KyMath::Vector3T<double>> v, const std::vector<std::array<int, 3>>& triangles, uint32_t options,
           int32_t height = -1)
      : vertices(std::move(v)) {
    // Each corner stores an address inside the member vector, so the vertices must be complete
    // before this loop.
    for (const auto& t : triangles)
      for (int k = 0; k < 3; ++k) corners.push_back({&vertices[static_cast<size_t>(t[k])], -1, -2.0f, 0.0f});
    normals.assign(3 * triangles.size(), 0.0);
    mesh = ZancTriangleMeshCreate(static_cast<int32_t>(triangles.size()), options);
    mesh->triangleCount = static_cast<int32_t>(triangles.size());
    mesh->corners = corners.data();
    mesh->normals = normals.data();
    mesh->obbSubtreeHeight = height;
    ZancTriangleMeshUpdateTriangleNormals(mesh);
    ZancTriangleMeshBuild(mesh);
  }
  ~TestMesh() { ZancTriangleMeshDestroy(&mesh->header); }
  TestMesh(const TestMesh&) = delete;
  TestMesh& operator=(const TestMesh&) = delete;

  // n triangles over about n random vertices in the unit cube, shared between triangles.
  static std::vector<std::array<int, 3>> randomTriangles(int n, int vertexCount, std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, vertexCount - 1);
    std::vector<std::array<int, 3>> t;
    for (int i = 0; i < n; ++i) {
      // Redrawing keeps the three indices distinct; with vertexCount below 3 it could never
      // finish.
      int a = pick(rng), b = pick(rng), c = pick(rng);
      while (b == a) b = pick(rng);
      while (c == a || c == b) c = pick(rng);
      t.push_back({a, b, c});
    }
    return t;
  }
  static std::vector<KyMath::Vector3T<double>> randomVertices(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<KyMath::Vector3T<double>> v;
    for (int i = 0; i < n; ++i) v.emplace_back(u(rng), u(rng), 0.3 * u(rng));
    return v;
  }
};

// The closed cube [-h, h]^3 of twelve outward triangles.
inline void cube(double h, std::vector<KyMath::Vector3T<double>>& v, std::vector<std::array<int, 3>>& t) {
  v.clear();
  // Bits 0, 1 and 2 of i choose the signs of x, y and z: vertex 5 is (h, -h, h).
  for (int i = 0; i < 8; ++i) v.emplace_back(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h);
  // Winding sets the outward side: 0, 2, 1 has edges along +y and +x, whose cross product points
  // to -z.
  t = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
       {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
}

}  // namespace ZancTest
