// The height-field shape: builds and their boxes, collision settings, elevation queries, holes,
// normals, deformation and the BMP height-map reader with the files it must refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CxRGHeightField.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "KyTestSupport.h"
#include "ZancContactBuffer.h"
#include "ZancHeightFieldQueryInterface.h"

namespace {

using Ky::KyHeightField;
using Ky::KySmartPtr;
// Drives small height fields through builds, setters and queries and compares the results with
// numbers that can be worked out by hand. Box checks read the bounds of the Zanc geometry through
// localBox, so a setting must have reached the collision side and not just the wrapper. Both
// fixtures derive from KyTest::LogTest, whose log lets a test check the message as well as the
// result. The BMP tests compose a file in memory, write it to a temporary directory and read it
// back through the reader and the field's constructor. The constant here is what getElevation
// returns when it finds no surface.
constexpr double kNoElevation = -DBL_MAX;

struct Box {
  double min[3];
  double max[3];
};

// Needs a field that is already built, since the query interface is dereferenced without a null
// check.
Box localBox(const KyHeightField& f) {
  const ZancHeightFieldQueryInterface* q = f.getQueryInterface();
  return {{q->minimum[0], q->minimum[1], q->minimum[2]}, {q->maximum[0], q->maximum[1], q->maximum[2]}};
}

class HeightFieldShape : public KyTest::LogTest {};

TEST_F(HeightFieldShape, FlatBuildBoxAndCollisionSettings) {
  KySmartPtr<KyHeightField> f = new KyHeightField();
  EXPECT_EQ(f->getZancGeometry(), nullptr);
  // Before a build there is no geometry to hold the setting: the setter just logs, and the getter
  // below logs and returns 0.
  f->setSurfaceThickness(1.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyHeightField::setSurfaceThickness: call build() prior to this call.\n"));
  EXPECT_EQ(f->getBoundingBoxExtension(), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyHeightField::getBoundingBoxExtension: geometry not built.\n"));

  // 2 x 3 cells have 3 x 4 = 12 vertices. Without a given origin the field is centred, so extents
  // of 2 and 6 put the origin at (-1, -3).
  ASSERT_TRUE(f->build(2, 3, 1.0, 2.0, 5.0));
  EXPECT_EQ(f->getHeights().size(), 12u);
  double ox, oy;
  f->getOrigin(&ox, &oy);
  EXPECT_EQ(ox, -1.0);
  EXPECT_EQ(oy, -3.0);
  EXPECT_EQ(f->getGrid()->extentX, 2.0);
  EXPECT_EQ(f->getGrid()->extentY, 6.0);
  // The default depth of 3 is already in the box: its bottom is 5 - 3 = 2, while its top stays at
  // the surface.
  EXPECT_EQ(f->getBoundingBoxExtensionDepth(), 3.0);
  Box b = localBox(*f);
  EXPECT_EQ(b.min[0], -1.0);
  EXPECT_EQ(b.min[1], -3.0);
  EXPECT_EQ(b.min[2], 2.0);
  EXPECT_EQ(b.max[0], 1.0);
  EXPECT_EQ(b.max[1], 3.0);
  EXPECT_EQ(b.max[2], 5.0);

  // A thickness of zero or more replaces the extension depth, giving a bottom of 5 - 0.5 = 4.5. A
  // negative one switches back to the extended box, and the stored depth of 3 applies again.
  f->setSurfaceThickness(0.5);
  EXPECT_FALSE(f->getUseExtendedBoundingBox());
  EXPECT_EQ(localBox(*f).min[2], 4.5);
  f->setSurfaceThickness(-1.0);
  EXPECT_TRUE(f->getUseExtendedBoundingBox());
  EXPECT_EQ(localBox(*f).min[2], 2.0);
  // This extension raises the top, 5 + 1 = 6. The depth below is separate: -2 is clamped to 0,
  // which leaves the bottom at the surface height of 5.
  f->setBoundingBoxExtension(1.0);
  EXPECT_EQ(localBox(*f).max[2], 6.0);
  f->setBoundingBoxExtensionDepth(-2.0);
  EXPECT_EQ(f->getBoundingBoxExtensionDepth(), 0.0);
  EXPECT_EQ(localBox(*f).min[2], 5.0);

  EXPECT_FALSE(f->getUpdateAdjacentTriangles());
  f->setUpdateAdjacentTriangles(true);
  EXPECT_TRUE(f->getUpdateAdjacentTriangles());
  f->setUpdateAdjacentTriangles(false);
  EXPECT_FALSE(f->getUpdateAdjacentTriangles());
  f->setFlattenHeightFieldLimits(true);
  // A rebuild keeps only the flatten flag of the earlier settings.
  ASSERT_TRUE(f->build(4, 4, 1.0, 1.0, 0.0));
  EXPECT_TRUE(f->getFlattenHeightFieldLimits());
  EXPECT_TRUE(f->getUseExtendedBoundingBox());
  EXPECT_EQ(f->getBoundingBoxExtension(), 0.0);
}

TEST_F(HeightFieldShape, CollisionGeometryTakesTheMeshRequest) {
  KySmartPtr<KyHeightField> f = new KyHeightField(4, 4, 1.0, 1.0, 0.0);
  Ky::KyCollisionGeometry g(f.get());
  EXPECT_EQ(g.getRequestID(), 1);
  EXPECT_EQ(f->getExactClassType(), 303);
  EXPECT_TRUE(f->isOfClassType(Ky::KyGeometry::getStaticClassType()));
  // A clone is the same object, so its holders share one set of heights. For a deformable field
  // that still holds, but a debug message tells of it.
  EXPECT_EQ(f->clone(), f.get());
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  f->setDeformable(true);
  EXPECT_EQ(f->clone(), f.get());
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
}

TEST_F(HeightFieldShape, ArrayBuildsAssertTheirSize) {
  Ky::KyArray<double> wrong;
  // 2 x 2 cells need 3 x 3 = 9 heights. With five the constructor logs an error and leaves the
  // field without geometry, yet the object can still be built later, as below.
  wrong.resize(5);
  KySmartPtr<KyHeightField> f = new KyHeightField(2, 2, 1.0, 1.0, 0.0, 0.0, wrong);
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  EXPECT_NE(log.texts(Ky::KY_LOG_ERROR)[0].find(
                "KyHeightField:   92: KyHeightField::CONSTRUCTOR: size of height array must be (cellCountX+1)"),
            std::string::npos)
      << log.texts(Ky::KY_LOG_ERROR)[0];
  EXPECT_EQ(f->getZancGeometry(), nullptr);
  Ky::KyArray<double> h;
  h.resize(9);
  for (size_t k = 0; k < 9; ++k) h[k] = static_cast<double>(k);
  f->build(2, 2, 1.0, 1.0, 10.0, 20.0, h);
  ASSERT_NE(f->getGrid(), nullptr);
  // Heights are stored row by row with x running fastest: vertex (2, 1) is element 1 * 3 + 2 = 5.
  // The origin given to this build is the corner of the grid, so its x is 10 + 2 = 12.
  EXPECT_EQ(f->getHeightAt(2, 1), 5.0);
  EXPECT_EQ(f->getVertexPosition(2, 1).x, 12.0);
  double mn, mx;
  f->getMinMaxElevation(&mn, &mx);
  EXPECT_EQ(mn, 0.0);
  EXPECT_EQ(mx, 8.0);
}

// Column and row are checked apart: just past the last column is beside the grid, not the start
// of the next row.
TEST_F(HeightFieldShape, HeightAtPositionChecksColumnAndRowApart) {
  Ky::KyArray<double> h;
  h.resize(9);
  for (size_t k = 0; k < 9; ++k) h[k] = static_cast<double>(k + 1);
  KySmartPtr<KyHeightField> f = new KyHeightField(2, 2, 1.0, 1.0, 0.0, 0.0, h);
  double z = 0.0;
  // The result is the height of the vertex at the lower corner, not an interpolation: (1.5, 0.2)
  // falls to column 1, row 0, element 1, which holds 2. A position exactly on the last column
  // still counts as inside.
  EXPECT_TRUE(f->getHeightAtPosition(1.5, 0.2, z));
  EXPECT_EQ(z, 2.0);
  EXPECT_TRUE(f->getHeightAtPosition(2.0, 1.0, z));
  EXPECT_EQ(z, 6.0);
  const struct {
    double x, y;
  } beside[] = {{3.2, 0.5}, {-0.2, 1.0}, {0.5, 3.5}, {0.5, -0.1}};
  // Column 3 of row 0 would be element 3, a valid index but the start of row 1. Values such as
  // -0.2 would truncate to 0, so the sign must count before any cast. A miss also overwrites z,
  // here with 1.0.
  for (const auto& p : beside) {
    z = -1.0;
    EXPECT_FALSE(f->getHeightAtPosition(p.x, p.y, z)) << p.x << " " << p.y;
    EXPECT_EQ(z, 1.0);
  }
}

TEST_F(HeightFieldShape, ElevationProbesAndMinMax) {
  KySmartPtr<KyHeightField> f = new KyHeightField(4, 4, 1.0, 1.0, 0.0);
  Ky::KyArray<double> h = f->getHeights();
  // A ramp along x, the same in every row, so the expected values depend on x alone.
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) h[static_cast<size_t>(j * 5 + i)] = 0.5 * i;
  f->setHeights(h);
  f->update();
  // x = 0.5 lies at i = 2.5: height 1.25.
  EXPECT_EQ(f->getElevation(0.5, 0.3, nullptr, -1.0), kNoElevation);
  // The last argument is the height to look down from. A surface exactly at that height is not
  // found; from 1.3 the surface at 1.25 is.
  EXPECT_EQ(f->getElevation(0.5, 0.3, nullptr, 1.25), kNoElevation);
  EXPECT_DOUBLE_EQ(f->getElevation(0.5, 0.3, nullptr, 1.3), 1.25);
  double n[3];
  EXPECT_DOUBLE_EQ(f->getElevation(0.5, 0.3, n, 10.0), 1.25);
  // A slope of 0.5 along x has the normal (-0.5, 0, 1) divided by its length, sqrt(1.25).
  EXPECT_NEAR(n[0], -0.5 / std::sqrt(1.25), 1e-12);
  EXPECT_NEAR(n[2], 1.0 / std::sqrt(1.25), 1e-12);
  EXPECT_EQ(f->getElevation(5.0, 0.3, nullptr, 10.0), kNoElevation);

  // The range covers i = 0.5 to 1.5, and whole cells are counted: columns 0 and 1 with vertices 0
  // to 2 give 0 and 1.0, not the 0.25 and 0.75 of a clipped range.
  const double lo[2] = {-1.5, -2.0}, hi[2] = {-0.5, 2.0};
  double mn, mx;
  ASSERT_TRUE(f->getMinMaxElevation(lo, hi, &mn, &mx));
  EXPECT_EQ(mn, 0.0);
  EXPECT_EQ(mx, 1.0);
  // A range beside the grid and one with a NaN limit must both be refused rather than turned into
  // cell indices.
  const double far[2] = {10.0, 10.0}, farHi[2] = {11.0, 11.0}, nan[2] = {NAN, 0.0};
  EXPECT_FALSE(f->getMinMaxElevation(far, farHi, &mn, &mx));
  EXPECT_FALSE(f->getMinMaxElevation(nan, hi, &mn, &mx));

  // A hole hides its cell from interpolation and, after update, from the bounds.
  double z;
  EXPECT_TRUE(f->getInterpolatedHeightAtPosition(1.5, 1.5, z));
  // With the whole last column of cells gone, no enabled cell uses the vertices at i = 4, so the
  // maximum drops from 2.0 to 1.5, the height at i = 3.
  for (int j = 0; j < 4; ++j) f->setCellDisabled(3, j, true);
  EXPECT_TRUE(f->getCellDisabled(3, 2));
  EXPECT_FALSE(f->getInterpolatedHeightAtPosition(1.5, 1.5, z));
  f->update();
  f->getMinMaxElevation(&mn, &mx);
  EXPECT_EQ(mx, 1.5);
  EXPECT_EQ(localBox(*f).max[2], 1.5);
  ASSERT_TRUE(f->build(4, 4, 1.0, 1.0, 0.0));
  EXPECT_FALSE(f->getCellDisabled(3, 2));
}

TEST_F(HeightFieldShape, SetHeightsOfAnotherSizeChangesNothing) {
  KySmartPtr<KyHeightField> f = new KyHeightField(2, 2, 1.0, 1.0, 3.0);
  Ky::KyArray<double> h;
  h.resize(10);
  f->setHeights(h);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyHeightField:setHeights() heights array have different sizes.\n"));
  for (double v : f->getHeights()) EXPECT_EQ(v, 3.0);
}

TEST_F(HeightFieldShape, NormalsTrianglesAndDeformation) {
  KySmartPtr<KyHeightField> f = new KyHeightField(3, 2, 1.0, 1.0, 2.0);
  double a[3], b[3], c[3];
  // Normals do not exist until computeVerticesNormal is called, and asking for them earlier
  // returns false.
  EXPECT_FALSE(f->getVerticesNormal(0, a, b, c));
  f->computeVerticesNormal();
  double q[3] = {0.2, -0.4, 2.0}, n[3];
  for (int t = 0; t < 12; ++t) {
    ASSERT_TRUE(f->getSurfaceNormal(t, q, n));
    EXPECT_NEAR(n[2], 1.0, 1e-12);
  }
  // Triangle 2k + 1 of cell (1, 1): corners (2, 1), (2, 2), (1, 2).
  double p0[3], p1[3], p2[3];
  // Cell (1, 1) has index 1 * 3 + 1 = 4 and holds triangles 8 and 9. The centred origin is (-1.5,
  // -1), so corner (2, 1) lies at (0.5, 0).
  f->getVerticesPosition(2 * 4 + 1, p0, p1, p2);
  EXPECT_EQ(p0[0], 0.5);
  EXPECT_EQ(p0[1], 0.0);
  EXPECT_EQ(p1[1], 1.0);
  EXPECT_EQ(p2[0], -0.5);

  // Adopting a malloc'd array frees the held one (ASan reports a leak otherwise).
  auto* mine = static_cast<double(*)[3]>(std::malloc(36 * sizeof(double[3])));
  // Three normals for each of the 12 triangles make 36. They point down so that they can't be
  // mistaken for the computed ones.
  for (int k = 0; k < 36; ++k) mine[k][0] = mine[k][1] = 0.0, mine[k][2] = -1.0;
  // With false the field takes the array over instead of copying it, so the test must not free it.
  // Passing null afterwards drops the normals.
  f->setVerticesNormal(mine, false);
  ASSERT_TRUE(f->getVerticesNormal(3, a, b, c));
  EXPECT_EQ(c[2], -1.0);
  f->setVerticesNormal(nullptr, false);
  EXPECT_FALSE(f->getVerticesNormal(3, a, b, c));

  Ky::KyCollisionGeometry g(f.get());
  const double before = f->getHeightAt(1, 0);
  f->addDeformation(0.5, 1.0);
  EXPECT_DOUBLE_EQ(f->getHeightAt(1, 0), before + std::sin(1.0) * 0.5);
  double mn, mx;
  f->getMinMaxElevation(&mn, &mx);
  EXPECT_GT(mx, 2.0);
  // The collision box follows the deformed heights without a call to update() here.
  EXPECT_EQ(localBox(*f).max[2], mx);
}

TEST_F(HeightFieldShape, DefaultPrimitiveBufferSizeSetsTheFourTerrainBuffers) {
  int* sizes[] = {&gZancBoxHeightFieldQueryInterfaceContactBufferSize,
                  &gZancCapsuleHeightFieldQueryInterfaceContactBufferSize,
                  &gZancCylinderHeightFieldQueryInterfaceContactBufferSize,
                  &gZancSphereHeightFieldQueryInterfaceContactBufferSize};
  int saved[4];
  // These buffer sizes are globals shared by the whole process, so they are saved here and put
  // back at the end to keep other tests unaffected.
  for (int k = 0; k < 4; ++k) saved[k] = *sizes[k];
  KyHeightField::setDefaultPrimitiveBufferSize(33);
  for (int* s : sizes) EXPECT_EQ(*s, 33);
  // Zero is refused with an error, and the sizes set before stay in force.
  KyHeightField::setDefaultPrimitiveBufferSize(0);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  for (int* s : sizes) EXPECT_EQ(*s, 33);
  for (int k = 0; k < 4; ++k) *sizes[k] = saved[k];
}

TEST_F(HeightFieldShape, WaveBuild) {
  KySmartPtr<KyHeightField> f = new KyHeightField();
  ASSERT_TRUE(f->build(4, 4, 1.0, 1.0, 2.0, 0.5));
  // The column drives the cosine and the row the sine: cos(2 * 0.5) * sin(3 * 0.5) * 2, about
  // 1.08.
  EXPECT_DOUBLE_EQ(f->getHeightAt(2, 3), std::cos(1.0) * (std::sin(1.5) * 2.0));
  EXPECT_FALSE(f->build());
}

// BMP files.

struct BmpHeader {
  // The defaults describe a valid file of 54 header bytes and 24 pixel bytes; the tests change
  // only the fields they are about.
  int32_t width = 3;
  int32_t height = 2;
  uint16_t bitsPerPixel = 24;
  uint32_t compression = 0;
  uint32_t pixelOffset = 54;
  size_t truncateTo = SIZE_MAX;
};

// Fields not set here stay zero. The header writes reach byte 33, so pixelOffset must be at least
// 34, and truncateTo at least 6 because the file size is written after the cut.
std::vector<unsigned char> makeBmp(const BmpHeader& s, const std::vector<unsigned char>& pixels) {
  std::vector<unsigned char> b(s.pixelOffset, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, s.pixelOffset);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(s.width));
  put32(22, static_cast<uint32_t>(s.height));
  b[26] = 1;
  // Both bytes are written so that 280, stored as 24 and 1, can show whether a reader looks beyond
  // the low byte.
  b[28] = static_cast<unsigned char>(s.bitsPerPixel);
  b[29] = static_cast<unsigned char>(s.bitsPerPixel >> 8);
  put32(30, s.compression);
  b.insert(b.end(), pixels.begin(), pixels.end());
  if (s.truncateTo < b.size()) b.resize(s.truncateTo);
  // Written last so that the stated size matches the shortened file, and a cut file is refused for
  // its missing data, not for a wrong size.
  put32(2, static_cast<uint32_t>(b.size()));
  return b;
}

// Rows of width pixels (B, G, R) plus width mod 4 padding bytes.
std::vector<unsigned char> pixelRows(int32_t width, int32_t height, unsigned char fill = 0) {
  // 3w + (w mod 4) is always a multiple of 4, as BMP rows require: width 3 gives 9 + 3 = 12, width
  // 1 gives 3 + 1 = 4.
  const size_t row = 3 * static_cast<size_t>(width) + static_cast<size_t>(width % 4);
  return std::vector<unsigned char>(row * static_cast<size_t>(height), fill);
}

class BmpFiles : public KyTest::LogTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ky_bmp_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty directory. A file not made through
    // write() would keep it alive.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(BmpFiles, ThreeByTwoReadsRowsInFileOrder) {
  std::vector<unsigned char> px = pixelRows(3, 2);
  ASSERT_EQ(px.size(), 24u);  // rows of 9 bytes and 3 padding bytes
  px[2] = 255;                // pixel (0, 0): B G R = 0 0 255
  // 12 bytes skip the first row, 3 the first pixel and 1 the blue byte. The pixel becomes element
  // 1 * 3 + 1 = 4: the first row in the file is row 0 of the heights.
  px[12 + 3 + 1] = 51;        // pixel (1, 1): green 51
  const std::string path = write("a.bmp", makeBmp(BmpHeader{}, px));
  Ky::KyArray<double> h;
  int w = 0, ht = 0;
  ASSERT_TRUE(Ky::CreateHeightMatrixFromBmp(path.c_str(), 1.0, 0.0, 0.0, 0.0, &h, &w, &ht));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(ht, 2);
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0], 1.0);
  EXPECT_EQ(h[4], 0.0);
  ASSERT_TRUE(Ky::CreateHeightMatrixFromBmp(path.c_str(), 0.0, 10.0, 0.0, 0.5, &h, &w, &ht));
  // The byte is scaled in float before it is widened, so the expectation does the same: 0.2f * 10
  // + 0.5, about 2.5. A plain 0.2 in double would differ by more than the comparison allows.
  EXPECT_DOUBLE_EQ(h[4], static_cast<double>(51.0f / 255.0f) * 10.0 + 0.5);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);

  // Pixels are vertices, so 3 x 2 pixels make 2 x 1 cells. The extents 4 and 3 are split over them
  // into cells of 2 by 3, and the box ends at x = 1 + 4 = 5.
  KySmartPtr<KyHeightField> f = new KyHeightField(path.c_str(), 1.0, 2.0, 4.0, 3.0, 1.0, 0.0, 0.0, 0.0);
  int cx, cy;
  f->getCellCount(&cx, &cy);
  EXPECT_EQ(cx, 2);
  EXPECT_EQ(cy, 1);
  double sx, sy;
  f->getCellSize(&sx, &sy);
  EXPECT_EQ(sx, 2.0);
  EXPECT_EQ(sy, 3.0);
  EXPECT_EQ(f->getHeightAt(0, 0), 1.0);
  EXPECT_EQ(localBox(*f).max[0], 5.0);
}

TEST_F(BmpFiles, OtherPixelOffsetIsReadWithAMessage) {
  BmpHeader s;
  // The pixels must be found through the offset stored in the header, not at a fixed 54 bytes.
  s.pixelOffset = 138;
  std::vector<unsigned char> px = pixelRows(3, 2);
  px[2] = 255;
  const std::string path = write("b.bmp", makeBmp(s, px));
  Ky::KyArray<double> h;
  int w = 0, ht = 0;
  ASSERT_TRUE(Ky::CreateHeightMatrixFromBmp(path.c_str(), 1.0, 0.0, 0.0, 0.0, &h, &w, &ht));
  EXPECT_EQ(h[0], 1.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "CreateHeightMatrixFromBmp: Unexpected header length in " + path + ", continuing...\n"));
}

TEST_F(BmpFiles, RefusedFilesLeaveTheArrayAndTheFieldEmpty) {
  const std::vector<unsigned char> px = pixelRows(3, 2);
  struct Case {
    const char* name;
    BmpHeader header;
    std::vector<unsigned char> pixels;
    const char* message;
  };
  BmpHeader bpp8;
  bpp8.bitsPerPixel = 8;
  BmpHeader bpp280;  // low byte 24
  bpp280.bitsPerPixel = 280;
  BmpHeader rle;
  rle.compression = 1;
  BmpHeader shortHeader;
  shortHeader.truncateTo = 40;
  BmpHeader cutRows;
  // Four of the 24 pixel bytes are missing: three of padding and the last pixel's red, so real
  // data is lost and not just padding.
  cutRows.truncateTo = 54 + 20;
  BmpHeader topDown;
  topDown.height = -2;
  BmpHeader narrow;
  narrow.width = 1;
  BmpHeader huge;  // rows far past the file
  // The rows would take 120000 * 40000 = 4.8e9 bytes, more than 32 bits can count, from a file of
  // 78 bytes.
  huge.width = 40000;
  huge.height = 40000;
  BmpHeader offsetPast;
  offsetPast.pixelOffset = 54;
  const std::vector<Case> cases = {
      {"bpp8", bpp8, px, "is not 24bpp and so cannot be loaded"},
      {"bpp280", bpp280, px, "is not 24bpp and so cannot be loaded"},
      {"rle", rle, px, "is in a compressed format and will not be loaded"},
      {"short", shortHeader, {}, "too short"},
      {"cut", cutRows, px, "ends before its pixel rows"},
      {"topdown", topDown, px, "at least 2 x 2"},
      {"narrow", narrow, pixelRows(1, 2), "at least 2 x 2"},
      {"huge", huge, px, "ends before its pixel rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const std::string path = write(std::string(c.name) + ".bmp", makeBmp(c.header, c.pixels));
    Ky::KyArray<double> h;
    // The size of 2 and the -7 values are markers: a refused file must leave all the outputs as
    // they were.
    h.resize(2);
    int w = -7, ht = -7;
    EXPECT_FALSE(Ky::CreateHeightMatrixFromBmp(path.c_str(), 1.0, 1.0, 1.0, 0.0, &h, &w, &ht));
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h.size(), 2u);
    bool found = false;
    for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG)) found = found || t.find(c.message) != std::string::npos;
    EXPECT_TRUE(found);
    // A constructor can't return false, so failure shows in the error log and in a field with no
    // cells, heights or geometry, whose queries must still answer.
    KySmartPtr<KyHeightField> f = new KyHeightField(path.c_str(), 0, 0, 1, 1, 1, 1, 1, 0);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                             "KyHeightField::KyHeightField: cannot create height field matrix from input bitmap.\n"));
    int cx = -1, cy = -1;
    f->getCellCount(&cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
    EXPECT_TRUE(f->getHeights().empty());
    EXPECT_EQ(f->getZancGeometry(), nullptr);
    double z;
    EXPECT_FALSE(f->getHeightAtPosition(0.0, 0.0, z));
  }
  Ky::KyArray<double> h;
  int w, ht;
  EXPECT_FALSE(Ky::CreateHeightMatrixFromBmp((dir_ + "/missing.bmp").c_str(), 1, 1, 1, 0, &h, &w, &ht));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "CreateHeightMatrixFromBmp: Couldn't open file: " + dir_ + "/missing.bmp\n"));
}

// Woo's ray-box test.
TEST(LineSegIntersectAABB, Cases) {
  const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5};
  const double inside[3] = {0.1, 0.2, -0.3}, anyDir[3] = {0.0, -1.0, 0.0};
  // A start inside the box is a hit whatever the direction, even with a length of 0.
  EXPECT_TRUE(Ky::KyLineSegIntersectAABB(lo, hi, inside, anyDir, 0.0));
  const double o[3] = {-2.0, 0.0, 0.0}, x[3] = {1.0, 0.0, 0.0};
  // The face at x = -0.5 is reached at parameter 1.5, so 0.5 falls short, while a limit of exactly
  // 1.5 counts as a hit.
  EXPECT_FALSE(Ky::KyLineSegIntersectAABB(lo, hi, o, x, 0.5));
  EXPECT_TRUE(Ky::KyLineSegIntersectAABB(lo, hi, o, x, 1.5));
  const double away[3] = {-1.0, 0.0, 0.0};
  EXPECT_FALSE(Ky::KyLineSegIntersectAABB(lo, hi, o, away, 10.0));
  // Enters the x slab beside the box.
  const double o2[3] = {-2.0, 2.0, 0.0};
  EXPECT_FALSE(Ky::KyLineSegIntersectAABB(lo, hi, o2, x, 10.0));
  // The segment form: direction = end - start and maxParameter 1.
  const double o3[3] = {-1.0, -1.0, 0.0}, d3[3] = {1.2, 1.2, 0.0};
  // The start reaches the corner at -0.5 when 1.2 t = 0.5, t about 0.42. With 0.4 the segment ends
  // at -0.6, before the box.
  EXPECT_TRUE(Ky::KyLineSegIntersectAABB(lo, hi, o3, d3, 1.0));
  const double d4[3] = {0.4, 0.4, 0.0};
  EXPECT_FALSE(Ky::KyLineSegIntersectAABB(lo, hi, o3, d4, 1.0));
}

}  // namespace
