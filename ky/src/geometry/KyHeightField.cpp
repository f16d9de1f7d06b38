/*
 * Builds a regular grid of heights from an array, a flat level, a wave or a 24-bit bitmap, and
 * answers position, elevation and normal queries on it. The layout and m_heights go to
 * _makeGrid(), which passes them to the library grid and keeps a query interface as the record of
 * the base class. After a change, update() and the box settings renew the box in that interface
 * and then the owners. Disabled flags and corner normals live in arrays sized by the cell count,
 * two triangles to a cell.
 */
#include "Ky/geometry/KyHeightField.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CxRGHeightField.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancContactBuffer.h"
#include "ZancHeightFieldQueryInterface.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyHeightField, KyGeometry)

namespace {

// What getElevation() answers when it finds no surface below the probe height.
constexpr double kLowest = -DBL_MAX;

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A zero vector is left as it is instead of being divided by zero.
void normalise(double v[3]) {
  const double l = length(v);
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Puts the bytes together low byte first, so the result depends neither on the host's byte order
// nor on the alignment of p.
uint32_t readU16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

uint32_t readU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int32_t readI32(const unsigned char* p) {
  const uint32_t u = readU32(p);
  int32_t s;
  // Copies the bits to read them as a signed number: the bytes FF FF FF FF give -1, which is how a
  // negative image height arrives.
  std::memcpy(&s, &u, sizeof s);
  return s;
}

// The whole file in a buffer from the memory API; false with the reader's message.
bool readWholeFile(const char* fileName, unsigned char** buffer, size_t* size) {
  std::FILE* file = std::fopen(fileName, "rb");
  if (!file) {
    LogDebug("CreateHeightMatrixFromBmp: Couldn't open file: %s\n", fileName);
    return false;
  }
  // Starts at -1 so that a failed seek to the end and a failed ftell meet in the one test below.
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    LogWarn("CreateHeightMatrixFromBmp: MeSeek failed.\n");
    std::fclose(file);
    return false;
  }
  const size_t len = static_cast<size_t>(length);
  // An empty file still asks for one byte, so a null here can only mean that memory ran out.
  auto* data = static_cast<unsigned char*>(KyMemory::create(len ? len : 1));
  if (!data) {
    LogDebug("CreateHeightMatrixFromBmp: not enough memory for '%s'.\n", fileName);
    std::fclose(file);
    return false;
  }
  const size_t got = len ? std::fread(data, 1, len, file) : 0;
  std::fclose(file);
  if (got != len) {
    LogDebug("CreateHeightMatrixFromBmp: read failed.(len %d, lenread %d)\n", static_cast<int>(len),
             static_cast<int>(got));
    KyMemory::destroy(data);
    return false;
  }
  *buffer = data;
  *size = len;
  return true;
}

}  // namespace

// The outputs are written only after the last check has passed, so a failed load leaves heights,
// width and height untouched. Past the read, each failure breaks out of the single-pass loop to
// reach the one place where the file buffer is freed.
bool CreateHeightMatrixFromBmp(const char* fileName, double scaleRed, double scaleGreen, double scaleBlue,
                               double offset, KyArray<double>* heights, int* width, int* height) {
  unsigned char* data = nullptr;
  size_t size = 0;
  if (!fileName || !readWholeFile(fileName, &data, &size)) return false;
  bool ok = false;
  do {
    // 54 bytes are the 14 of the file header and the 40 of the info header; the fields read below
    // all lie within them.
    if (size < 54) {
      LogDebug("CreateHeightMatrixFromBmp: %s is too short for a bitmap header.\n", fileName);
      break;
    }
    const uint32_t pixelOffset = readU32(data + 10);
    const int32_t w = readI32(data + 18);
    const int32_t h = readI32(data + 22);
    const uint32_t bitsPerPixel = readU16(data + 28);
    const uint32_t compression = readU32(data + 30);
    // Another offset is only reported: the rows are read from pixelOffset, so a longer header does
    // no harm.
    if (pixelOffset != 54) LogDebug("CreateHeightMatrixFromBmp: Unexpected header length in %s, continuing...\n", fileName);
    if (bitsPerPixel != 24) {
      LogDebug("CreateHeightMatrixFromBmp: %s is not 24bpp and so cannot be loaded.\n", fileName);
      break;
    }
    if (compression != 0) {
      LogDebug("CreateHeightMatrixFromBmp: %s is in a compressed format and will not be loaded.\n", fileName);
      break;
    }
    // A top-down image (negative height) would come out mirrored; a grid needs two vertices a side.
    if (w < 2 || h < 2) {
      LogDebug("CreateHeightMatrixFromBmp: %s is %d x %d pixels; a height map needs at least 2 x 2, bottom-up.\n",
               fileName, static_cast<int>(w), static_cast<int>(h));
      break;
    }
    // Bitmap rows are padded to a multiple of four bytes, and at three bytes a pixel the padding
    // equals w % 4: 5 pixels take 15 + 1 = 16 bytes, 6 take 18 + 2 = 20.
    const uint64_t rowBytes = 3ull * static_cast<uint64_t>(w) + static_cast<uint64_t>(w % 4);
    // The offset is compared first, since size - pixelOffset would wrap if it were larger. The
    // product is formed in 64 bits, where even the largest 32-bit width and height fit.
    if (pixelOffset > size || rowBytes * static_cast<uint64_t>(h) > size - pixelOffset) {
      LogDebug("CreateHeightMatrixFromBmp: %s ends before its pixel rows.\n", fileName);
      break;
    }
    heights->clear();
    heights->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    double* out = heights->data();
    const unsigned char* p = data + pixelOffset;
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t k = 0; k < w; ++k, p += 3) {
        // Pixels are stored blue, green, red. Each channel is brought to the range 0 to 1, so a
        // white pixel with scales 1, 2 and 3 and offset 10 gives a height of 16.
        const double b = static_cast<float>(p[0]) / 255.0f;
        const double g = static_cast<float>(p[1]) / 255.0f;
        const double red = static_cast<float>(p[2]) / 255.0f;
        out[static_cast<size_t>(r) * w + k] = red * scaleRed + g * scaleGreen + b * scaleBlue + offset;
      }
      // Steps over the padding at the end of the row, in agreement with rowBytes.
      p += w % 4;
    }
    *width = w;
    *height = h;
    ok = true;
  } while (false);
  KyMemory::destroy(data);
  return ok;
}

// Construction and building.

namespace {

// The vertex count of a grid of these cell counts, or 0 for a negative count: the int sums and
// their size_t product would otherwise wrap (-3 cells ask for 2^64 - 2 columns) and a pair of
// negative counts could even match a small array.
size_t vertexCountFor(int cellCountX, int cellCountY) {
  // Vertices exceed cells by one each way: 3 by 2 cells need 4 * 3 = 12 heights.
  if (cellCountX < 0 || cellCountY < 0) return 0;
  return (static_cast<size_t>(cellCountX) + 1) * (static_cast<size_t>(cellCountY) + 1);
}

// A flat or wave build the grid could not use (no cell, or a cell size that is no length) would
// report success and give no ground.
bool layoutValid(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY) {
  if (cellCountX < 1 || cellCountY < 1) {
    LogDebug("KyHeightField::build: cell counts must be at least 1.\n");
    return false;
  }
  // The finite test also turns away NaN and infinity, not just zero and negative sizes.
  if (!(std::isfinite(cellSizeX) && std::isfinite(cellSizeY) && cellSizeX > 0.0 && cellSizeY > 0.0)) {
    LogDebug("KyHeightField::build: cell sizes must be finite and larger than 0.\n");
    return false;
  }
  return true;
}

}  // namespace

KyHeightField::KyHeightField() = default;

KyHeightField::KyHeightField(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double height) {
  build(cellCountX, cellCountY, cellSizeX, cellSizeY, height);
}

KyHeightField::KyHeightField(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double originX,
                             double originY, const KyArray<double>& heights) {
  const size_t expected = vertexCountFor(cellCountX, cellCountY);
  KyAssertImplementation("ky/src/KyHeightField", 92, heights.size() == expected,
                         "KyHeightField::CONSTRUCTOR: size of height array must be (cellCountX+1)*(cellCountY+1).\n");
  // Checked again after the assertion, so that a wrong size ends here even when the assertion lets
  // the program go on.
  if (heights.size() != expected) return;
  m_heights = heights;
  _setLayout(cellCountX, cellCountY, cellSizeX, cellSizeY, originX, originY);
  _makeGrid(false);
}

KyHeightField::KyHeightField(const char* bmpFile, double originX, double originY, double sizeX, double sizeY,
                             double scaleRed, double scaleGreen, double scaleBlue, double offset) {
  int width = 0, height = 0;
  if (!CreateHeightMatrixFromBmp(bmpFile, scaleRed, scaleGreen, scaleBlue, offset, &m_heights, &width, &height)) {
    LogError("KyHeightField::KyHeightField: cannot create height field matrix from input bitmap.\n");
    m_heights.clear();
    return;  // an empty field of 0 cells
  }
  // Pixels are vertices, so there is one cell fewer than pixels each way: 5 pixels across a sizeX
  // of 8 give 4 cells of 2. The loader has made sure of at least 2 pixels a side, so the divisor
  // is not zero.
  _setLayout(width - 1, height - 1, sizeX / (width - 1), sizeY / (height - 1), originX, originY);
  _makeGrid(false);
}

KyHeightField::~KyHeightField() {
  // Comes before the grid is destroyed, because it also clears the grid's pointer to the flags.
  _freeCellsDisabled();
  std::free(m_verticesNormal);
  m_verticesNormal = nullptr;
  m_verticesNormalCells = 0;
  // The grid was given a pointer into m_heights, so it goes before the heights are cleared.
  CxRGHeightFieldDestroy(m_grid);
  m_grid = nullptr;
  m_heights.clear();
  m_queryInterface = nullptr;  // the base destroys the record
}

KyHeightField* KyHeightField::clone() const {
  if (m_deformable)
    LogDebug("KyHeightField::clone(): cloning of a deformable KyHeightField is not implemented, it will be shared.\n");
  // The clone is this same object, so a later change of the heights shows through both pointers.
  // The deformable case differs only in the message.
  return const_cast<KyHeightField*>(this);
}

bool KyHeightField::build(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double height) {
  if (!layoutValid(cellCountX, cellCountY, cellSizeX, cellSizeY)) return false;
  // Sizes m_heights for the new layout, so the loop below has one entry to fill for each vertex.
  _layOutCentred(cellCountX, cellCountY, cellSizeX, cellSizeY);
  for (double& h : m_heights) h = height;
  _makeGrid(true);
  return true;
}

void KyHeightField::build(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double originX,
                          double originY, const KyArray<double>& heights) {
  const size_t expected = vertexCountFor(cellCountX, cellCountY);
  KyAssertImplementation("ky/src/KyHeightField", 189, heights.size() == expected,
                         "KyHeightField::build: size of height array must be (cellCountX+1)*(cellCountY+1).\n");
  if (heights.size() != expected) return;
  m_heights = heights;
  _setLayout(cellCountX, cellCountY, cellSizeX, cellSizeY, originX, originY);
  _makeGrid(true);
}

bool KyHeightField::build(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double amplitude,
                          double frequency) {
  if (!layoutValid(cellCountX, cellCountY, cellSizeX, cellSizeY)) return false;
  _layOutCentred(cellCountX, cellCountY, cellSizeX, cellSizeY);
  // Row by row, with i running fastest. The row j = 0 stays at height 0 because sin(0) is 0, while
  // along i the wave starts at its full value for the row.
  for (int j = 0; j <= cellCountY; ++j)
    for (int i = 0; i <= cellCountX; ++i)
      m_heights[static_cast<size_t>(j) * (cellCountX + 1) + i] =
          std::cos(i * frequency) * (std::sin(j * frequency) * amplitude);
  _makeGrid(true);
  return true;
}

// Stores the numbers only; the vertex counts and the grid follow in _makeGrid(), which has to be
// called afterwards.
void KyHeightField::_setLayout(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double originX,
                               double originY) {
  m_cellCountX = cellCountX;
  m_cellCountY = cellCountY;
  m_cellSizeX = cellSizeX;
  m_cellSizeY = cellSizeY;
  m_originX = originX;
  m_originY = originY;
}

// Puts the origin at minus half the extent, so the field is centred on its own zero: 4 cells of
// size 2 start at -4 and end at 4. The old heights are dropped.
void KyHeightField::_layOutCentred(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY) {
  _setLayout(cellCountX, cellCountY, cellSizeX, cellSizeY, -cellCountX * cellSizeX / 2.0,
             -cellCountY * cellSizeY / 2.0);
  m_heights.clear();
  m_heights.resize(vertexCountFor(cellCountX, cellCountY));
}

// Brings the grid in line with the layout and m_heights, which must both be set beforehand. The
// first call creates the query interface and the grid; later calls initialise the same grid again,
// so pointers to it stay good.
void KyHeightField::_makeGrid(bool fromBuild) {
  m_vertexCountX = m_cellCountX + 1;
  m_vertexCountY = m_cellCountY + 1;
  m_vertexCount = m_vertexCountX * m_vertexCountY;
  // The flags were sized and indexed for the old cell counts, so they cannot outlive a change of
  // layout. After a rebuild no cell is disabled.
  _freeCellsDisabled();
  if (!m_queryInterface) {
    // The two paths differ only in whether the interface is made before or after the grid. Either
    // works, because the interface asks for m_grid when it is queried.
    if (fromBuild) _createHeightFieldQueryInterface();
    m_grid = CxRGHeightFieldCreate(m_heights.data(), nullptr, m_vertexCountX, m_vertexCountY, m_cellSizeX, m_cellSizeY,
                                   m_originX, m_originY, false);
    if (!fromBuild) _createHeightFieldQueryInterface();
  } else if (m_grid) {
    CxRGHeightFieldInit(m_grid, m_heights.data(), nullptr, m_vertexCountX, m_vertexCountY, m_cellSizeX, m_cellSizeY,
                        m_originX, m_originY, true, 0.0, false);
  }
  notifyDeformation();
  // Runs after the grid has been made, since the vertical limits come from the grid's own lowest
  // and highest values.
  _updateBoundingBox();
}

void KyHeightField::_createHeightFieldQueryInterface() {
  // The callback captures this and not the grid, so it answers with whatever m_grid is at the time
  // of the query.
  m_queryInterface = ZancHeightFieldQueryInterfaceCreate(
      [this](const KyMath::Vector3T<double>& lo, const KyMath::Vector3T<double>& hi) {
        return _heightPatchQueryFn(lo, hi);
      });
  // The base class takes the record and destroys it; m_queryInterface remains as a typed pointer
  // to the same object and must not be freed here.
  setZancGeometry(m_queryInterface ? &m_queryInterface->header : nullptr);
}

// The whole field is one patch: the contact routines pick their cells themselves.
CxRGHeightField_* KyHeightField::_heightPatchQueryFn(const KyMath::Vector3T<double>&,
                                                     const KyMath::Vector3T<double>&) {
  return m_grid;
}

// A collision setting that moves the box: the geometries on the field take the new box in their
// space at once, as after an update.
void KyHeightField::_boundingBoxSettingChanged() {
  _updateBoundingBox();
  updateOwners();
}

// Sideways the box is the extent of the cells. Upwards it adds boundingBoxExtension, and downwards
// either the extension depth or the surface thickness: heights 0 to 5 with extension 1 and
// thickness 2 give -2 to 6, and with the extended box at depth 10 give -10 to 6.
void KyHeightField::_updateBoundingBox() {
  if (!m_queryInterface || !m_grid) return;
  const CxRGHeightField_* g = m_grid;
  m_queryInterface->minimum[0] = m_originX;
  m_queryInterface->minimum[1] = m_originY;
  m_queryInterface->maximum[0] = m_originX + m_cellCountX * m_cellSizeX;
  m_queryInterface->maximum[1] = m_originY + m_cellCountY * m_cellSizeY;
  m_queryInterface->maximum[2] = g->maxHeight + g->boundingBoxExtension;
  m_queryInterface->minimum[2] =
      g->minHeight - (g->useExtendedBoundingBox ? g->boundingBoxExtensionDepth : g->surfaceThickness);
}

void KyHeightField::_freeCellsDisabled() {
  // The grid lets go of the array before it is freed, so it is not left with a dangling pointer.
  if (m_grid) m_grid->cellHoles = nullptr;
  if (m_cellsDisabled) KyMemory::destroy(m_cellsDisabled);
  m_cellsDisabled = nullptr;
}

// Queries.

KyMath::Vector3T<double> KyHeightField::getVertexPosition(int i, int j) const {
  return KyMath::Vector3T<double>(m_originX + i * m_cellSizeX, m_originY + j * m_cellSizeY, getHeightAt(i, j));
}

void KyHeightField::getVertexPosition(int i, int j, double* const position) const {
  position[0] = m_originX + i * m_cellSizeX;
  position[1] = m_originY + j * m_cellSizeY;
  position[2] = getHeightAt(i, j);
}

// Triangles are numbered two to a cell along each row. With 4 cells a row, triangle 13 gives j =
// 13 / 8 = 1 and i = 5 / 2 = 2; being odd it is the second half of cell (2, 1), with corners (3,
// 1), (3, 2) and (2, 2). The field needs at least one column, as the row length is the divisor.
// computeVerticesNormal() stores its corners in this same order.
void KyHeightField::getVerticesPosition(int triangle, double* const p0, double* const p1, double* const p2) const {
  const int perRow = 2 * m_cellCountX;
  const int j = triangle / perRow;
  const int i = (triangle % perRow) / 2;
  if (triangle % 2 == 0) {
    getVertexPosition(i, j, p0);
    getVertexPosition(i + 1, j, p1);
    getVertexPosition(i, j + 1, p2);
  } else {
    getVertexPosition(i + 1, j, p0);
    getVertexPosition(i + 1, j + 1, p1);
    getVertexPosition(i, j + 1, p2);
  }
}

// Column and row are floored and checked apart: a combined index would let a point past the last
// column read the start of the next row.
bool KyHeightField::getHeightAtPosition(const double& x, const double& y, double& height) {
  // Takes the height of the vertex at the low corner of the cell, without interpolation: with
  // origin -4 and cell size 2, x = 1.5 gives floor(2.75), column 2.
  const double fx = std::floor((x - m_originX) * (1.0 / m_cellSizeX));
  const double fy = std::floor((y - m_originY) * (1.0 / m_cellSizeY));
  if (fx >= 0.0 && fx < m_vertexCountX && fy >= 0.0 && fy < m_vertexCountY) {
    height = getHeightAt(static_cast<int>(fx), static_cast<int>(fy));
    return true;
  }
  // A miss still writes a height, the first of the field or 0 for an empty one, so only the return
  // value tells the two cases apart.
  height = m_heights.empty() ? 0.0 : m_heights[0];
  return false;
}

// Unlike getHeightAtPosition(), this asks the grid for the height between the vertices, and fails
// when there is no grid.
bool KyHeightField::getInterpolatedHeightAtPosition(const double& x, const double& y, double& height) const {
  return m_grid && CxRGHeightFieldGetInterpolatedHeight(m_grid, x, y, &height);
}

bool KyHeightField::getIndicesOfInterest(const double* const min, const double* const max, int* i0, int* i1, int* j0,
                                         int* j1) const {
  if (!m_grid) return false;
  // The grid wants the limits paired by axis, minimum and maximum x before minimum and maximum y.
  // Its indices go to locals, so the caller's stay untouched on failure.
  const double box[4] = {min[0], max[0], min[1], max[1]};
  int32_t a0, a1, b0, b1;
  if (!CxRGHeightFieldGetIndicesOfInterest(m_grid, box, a0, a1, b0, b1)) return false;
  *i0 = a0;
  *i1 = a1;
  *j0 = b0;
  *j1 = b1;
  return true;
}

bool KyHeightField::getMinMaxElevation(const double* const min, const double* const max, double* minZ,
                                       double* maxZ) const {
  if (!m_grid) return false;
  // NaN would pass the overlap test below, since its comparisons are false, and could then reach
  // the integer conversion.
  for (double v : {min[0], min[1], max[0], max[1]})
    if (!std::isfinite(v)) return false;
  const CxRGHeightField_* g = m_grid;
  // A box wholly beside the field is refused here, so the ranges below start from a real overlap
  // or a shared edge.
  if (m_originX > max[0] || min[0] > m_originX + g->extentX || m_originY > max[1] || min[1] > m_originY + g->extentY)
    return false;
  // Clamped in double first, so far-off bounds do not overflow the integer conversion.
  auto first = [](double v) { return static_cast<int32_t>(std::fmax(std::trunc(v), 0.0)); };
  // The upper index is rounded one past the cell hit and held to the cell count: with cell size 1,
  // origin 0 and 10 cells, the range 2.3 to 4.6 gives 2 and 5, and a maximum of 10 gives 10 rather
  // than 11.
  auto last = [](double v, int32_t cells) {
    return static_cast<int32_t>(std::fmin(std::trunc(v) + 1.0, static_cast<double>(cells)));
  };
  const int32_t i0 = first((min[0] - m_originX) * g->invCellSizeX);
  const int32_t i1 = last((max[0] - m_originX) * g->invCellSizeX, g->cellsX);
  const int32_t j0 = first((min[1] - m_originY) * g->invCellSizeY);
  const int32_t j1 = last((max[1] - m_originY) * g->invCellSizeY, g->cellsY);
  CxRGHeightFieldGetMinMaxElevation(g, i0, i1, j0, j1, minZ, maxZ);
  return true;
}

void KyHeightField::getMinMaxElevation(double* minZ, double* maxZ) const {
  *minZ = m_grid ? m_grid->minHeight : 0.0;
  *maxZ = m_grid ? m_grid->maxHeight : 0.0;
}

// Gives the surface height at (x, y) if it lies below probeZ, else kLowest: for a missing grid, a
// failed lookup, or a surface at or above the probe. The normal is optional and is written only
// when a height is found.
double KyHeightField::getElevation(double x, double y, double* const normal, double probeZ) const {
  // If even the lowest height is above the probe, no point of the surface can be below it, so the
  // lookup is spared.
  if (!m_grid || m_grid->minHeight > probeZ) return kLowest;
  double h = 0.0;
  if (!normal) {
    if (!CxRGHeightFieldGetInterpolatedHeight(m_grid, x, y, &h) || h >= probeZ) return kLowest;
    return h;
  }
  double p0[3], p1[3], p2[3];
  if (!CxRGHeightFieldGetHeightAndTriangle(m_grid, x, y, &h, p0, p1, p2) || h >= probeZ) return kLowest;
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = p1[k] - p0[k];
    b[k] = p2[k] - p1[k];
  }
  // The normal's side follows from the order of the corners: (0, 0), (1, 0), (0, 1) on flat ground
  // give a = (1, 0, 0) and b = (-1, 1, 0), whose product points up.
  cross(a, b, normal);
  normalise(normal);
  return h;
}

// Reads only x and y of the position; its z does not take the place of probeZ.
double KyHeightField::getElevation(double* const position, double* const normal, double probeZ) const {
  return getElevation(position[0], position[1], normal, probeZ);
}

// Holes.

void KyHeightField::setCellDisabled(int i, int j, bool disabled) {
  const size_t cells = static_cast<size_t>(m_cellCountX) * static_cast<size_t>(m_cellCountY);
  // The flags are made on first use and zeroed, so cells start enabled. The grid receives the same
  // array, and later writes reach it without another call.
  if (!m_cellsDisabled) {
    m_cellsDisabled = static_cast<uint8_t*>(KyMemory::createZeroed(cells ? cells : 1));
    if (!m_cellsDisabled) return;
    if (m_grid) m_grid->cellHoles = m_cellsDisabled;
  }
  m_cellsDisabled[computeCellIndex(i, j)] = disabled ? 1 : 0;
}

void KyHeightField::setAllCellsDisabled(bool disabled) {
  const size_t cells = static_cast<size_t>(m_cellCountX) * static_cast<size_t>(m_cellCountY);
  if (!m_cellsDisabled) {
    m_cellsDisabled = static_cast<uint8_t*>(KyMemory::createZeroed(cells ? cells : 1));
    if (!m_cellsDisabled) return;
    if (m_grid) m_grid->cellHoles = m_cellsDisabled;
  }
  // The array has a single byte per cell, so a byte fill sets the whole field at once.
  std::memset(m_cellsDisabled, disabled ? 1 : 0, cells);
}

bool KyHeightField::getCellDisabled(int i, int j) const {
  // A field whose flags were never made has no disabled cell.
  return m_cellsDisabled && m_cellsDisabled[computeCellIndex(i, j)] != 0;
}

// Changing the heights.

void KyHeightField::setHeights(const KyArray<double>& heights) {
  if (heights.size() != m_heights.size()) {
    LogDebug("KyHeightField:setHeights() heights array have different sizes.\n");
    return;
  }
  // Copies into the existing storage rather than assigning, so the pointer handed to the grid
  // still holds. The bounds, the box and the owners follow only when update() is called.
  std::memcpy(m_heights.data(), heights.data(), heights.size() * sizeof(double));
}

// To be called after heights were written directly. The grid's bounds come first because the box
// is made from them; then the change is announced and the owners take the new box.
void KyHeightField::update() {
  if (m_grid) {
    CxRGHeightFieldUpdateBounds(m_grid);
    _updateBoundingBox();
    // Edge data is renewed only where setUpdateAdjacentTriangles() has switched it on, which shows
    // in the two arrays being there.
    if (m_grid->edgeSin && m_grid->edgeCos) CxRGHeightFieldUpdateEdgeData(m_grid);
  }
  notifyDeformation();
  updateOwners();
}

void KyHeightField::addDeformation(double amplitude, double frequency) {
  if (m_heights.empty()) return;
  // Adds to the present heights, so repeated calls build up. The column i = 0 does not move,
  // because sin(0) is 0.
  for (int j = 0; j < m_vertexCountY; ++j)
    for (int i = 0; i < m_vertexCountX; ++i)
      getHeightAt(i, j) += (std::sin(i * frequency) * amplitude) * std::cos(j * frequency);
  update();
}

void KyHeightField::setOrigin(double x, double y) {
  m_originX = x;
  m_originY = y;
  if (m_grid) {
    // The grid keeps its own copy of the origin, so both must change together. Heights are
    // unaffected.
    m_grid->originX = x;
    m_grid->originY = y;
  }
  notifyDeformation();
  _updateBoundingBox();
  // The field moved under the geometries on it: their boxes in the space follow.
  updateOwners();
}

// Normals.

void KyHeightField::computeVerticesNormal() {
  // Gives each vertex the normalised sum of the unit normals of the triangles that meet there,
  // then writes it out once per triangle corner. Heights changed afterwards need a new call, as
  // update() does not renew the normals.
  const size_t cells = static_cast<size_t>(m_cellCountX) * static_cast<size_t>(m_cellCountY);
  if (cells == 0 || !_reserveVerticesNormal(cells)) return;
  KyArray<double> sum;
  sum.resize(3 * static_cast<size_t>(m_vertexCount));  // zeroed
  auto add = [&](int i, int j, const double n[3]) {
    double* s = &sum[3 * static_cast<size_t>(computeVertexIndex(i, j))];
    for (int k = 0; k < 3; ++k) s[k] += n[k];
  };
  const double dx = m_cellSizeX, dy = m_cellSizeY;
  for (int j = 0; j < m_cellCountY; ++j) {
    for (int i = 0; i < m_cellCountX; ++i) {
      const double h00 = getHeightAt(i, j), h10 = getHeightAt(i + 1, j);
      const double h01 = getHeightAt(i, j + 1), h11 = getHeightAt(i + 1, j + 1);
      // Edges run round each triangle in the corner order of getVerticesPosition(), which makes
      // both products point up on flat ground. With dx = dy = 1 and only h10 raised to 1, a1 = (1,
      // 0, 1) and b1 = (-1, 1, -1) give (-1, 0, 1), leaning away from the raised corner.
      const double a1[3] = {dx, 0.0, h10 - h00}, b1[3] = {-dx, dy, h01 - h10};
      const double a2[3] = {0.0, dy, h11 - h10}, b2[3] = {-dx, 0.0, h01 - h11};
      double f1[3], f2[3];
      cross(a1, b1, f1);
      cross(a2, b2, f2);
      // Normalised before they are summed, so a steep triangle, which has a larger area, counts no
      // more than a flat one.
      normalise(f1);
      normalise(f2);
      add(i, j, f1);
      add(i + 1, j, f1);
      add(i, j + 1, f1);
      add(i + 1, j, f2);
      add(i + 1, j + 1, f2);
      add(i, j + 1, f2);
    }
  }
  // Brings the sums back to unit length; up to six triangles have been added at a vertex.
  for (size_t v = 0; v < static_cast<size_t>(m_vertexCount); ++v) normalise(&sum[3 * v]);
  for (int j = 0; j < m_cellCountY; ++j) {
    for (int i = 0; i < m_cellCountX; ++i) {
      // Six entries to a cell, three for each triangle, so the cell with index 5 starts at entry
      // 30, where triangle 10 begins for getVerticesNormal().
      double(*out)[3] = m_verticesNormal + 6 * static_cast<size_t>(computeCellIndex(i, j));
      const int corners[6][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      for (int c = 0; c < 6; ++c) {
        const double* s = &sum[3 * static_cast<size_t>(computeVertexIndex(corners[c][0], corners[c][1]))];
        for (int k = 0; k < 3; ++k) out[c][k] = s[k];
      }
    }
  }
}

// Room for six corner normals per cell: an array made for a smaller grid, before a rebuild, is
// replaced rather than written past its end.
bool KyHeightField::_reserveVerticesNormal(size_t cells) {
  if (m_verticesNormal && m_verticesNormalCells >= cells) return true;
  // Made with malloc because the array is released with std::free, here, in the destructor and in
  // setVerticesNormal(). Old normals are not carried over, so the callers fill the array afresh.
  // If memory runs out the old array stays.
  auto* grown = static_cast<double(*)[3]>(std::malloc(6 * cells * sizeof(double[3])));
  if (!grown) return false;
  std::free(m_verticesNormal);
  m_verticesNormal = grown;
  m_verticesNormalCells = cells;
  return true;
}

// Null drops the normals. With copy the field keeps its own array; without it the field takes
// ownership of the caller's, which must then come from malloc, as it will be released with
// std::free.
void KyHeightField::setVerticesNormal(double (*normals)[3], bool copy) {
  const size_t cells = static_cast<size_t>(m_cellCountX) * static_cast<size_t>(m_cellCountY);
  if (!normals) {
    std::free(m_verticesNormal);
    m_verticesNormal = nullptr;
    m_verticesNormalCells = 0;
    return;
  }
  if (!copy) {
    // An adopted array holds six normals for each cell of the field as it is now.
    if (normals != m_verticesNormal) std::free(m_verticesNormal);
    m_verticesNormal = normals;
    m_verticesNormalCells = cells;
    return;
  }
  // Copying the field's own array onto itself is left out: there is nothing to change, and making
  // room could free the source first.
  if (cells == 0 || normals == m_verticesNormal) return;
  if (!_reserveVerticesNormal(cells)) return;
  std::memcpy(m_verticesNormal, normals, 6 * cells * sizeof(double[3]));
}

bool KyHeightField::getVerticesNormal(int triangle, double* const normalA, double* const normalB,
                                      double* const normalC) const {
  // A triangle past the array (normals of a smaller grid, before a rebuild) has none.
  if (!m_verticesNormal || triangle < 0 || static_cast<size_t>(triangle) >= 2 * m_verticesNormalCells) return false;
  // Three normals to a triangle, in corner order. The bound above is twice the cell capacity
  // because a cell has two triangles.
  const double(*n)[3] = m_verticesNormal + 3 * static_cast<size_t>(triangle);
  for (int k = 0; k < 3; ++k) {
    normalA[k] = n[0][k];
    normalB[k] = n[1][k];
    normalC[k] = n[2][k];
  }
  return true;
}

// Blends the three corner normals by the position of q in the triangle. Each weight is the area of
// the part opposite its corner over the whole area: q at p1 makes eq equal to e1, so w1 = 1, w2 =
// 0 and w0 = 0, and the result is n1. Areas carry no sign here, so q must lie in the triangle.
bool KyHeightField::getSurfaceNormal(int triangle, const double (&q)[3], double (&normal)[3]) const {
  double n0[3], n1[3], n2[3];
  if (!getVerticesNormal(triangle, n0, n1, n2)) return false;
  double p0[3], p1[3], p2[3];
  getVerticesPosition(triangle, p0, p1, p2);
  double e1[3], e2[3], eq[3], c[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = p0[k] - p1[k];
    e2[k] = p0[k] - p2[k];
    eq[k] = p0[k] - q[k];
  }
  cross(e1, e2, c);
  const double area = length(c) / 2.0;
  // A triangle without area has no weights, and the divisions below would be by zero.
  if (area == 0.0) return false;
  cross(eq, e2, c);
  const double w1 = length(c) / (2.0 * area);
  cross(eq, e1, c);
  const double w2 = length(c) / (2.0 * area);
  const double w0 = 1.0 - w1 - w2;
  for (int k = 0; k < 3; ++k) normal[k] = w0 * n0[k] + w1 * n1[k] + w2 * n2[k];
  normalise(normal);
  return true;
}

// Collision settings.

void KyHeightField::setUseExtendedBoundingBox(bool use) {
  if (!m_queryInterface || !m_grid) {
    LogDebug("KyHeightField::setUseExtendedBoundingBox: call build() prior to this call.\n");
    return;
  }
  m_grid->useExtendedBoundingBox = use ? 1 : 0;
  _boundingBoxSettingChanged();
}

bool KyHeightField::getUseExtendedBoundingBox() const {
  if (!m_queryInterface || !m_grid) {
    LogDebug("KyHeightField::getUseExtendedBoundingBox: call build() prior to this call.\n");
    return false;
  }
  return m_grid->useExtendedBoundingBox != 0;
}

void KyHeightField::setBoundingBoxExtensionDepth(double depth) {
  if (!m_queryInterface || !m_grid) {
    LogDebug("KyHeightField::setBoundingBoxExtensionDepth: call build() prior to this call.\n");
    return;
  }
  // A negative depth, or NaN, becomes 0. The value moves the box only while useExtendedBoundingBox
  // is on; otherwise the surface thickness sets the bottom.
  m_grid->boundingBoxExtensionDepth = depth > 0.0 ? depth : 0.0;
  _boundingBoxSettingChanged();
}

double KyHeightField::getBoundingBoxExtensionDepth() const {
  if (!m_queryInterface || !m_grid) {
    LogDebug("KyHeightField::getBoundingBoxExtensionDepth: call build() prior to this call.\n");
    return 0.0;
  }
  return m_grid->boundingBoxExtensionDepth;
}

void KyHeightField::setSurfaceThickness(double thickness) {
  if (!m_queryInterface || !m_grid) {
    LogDebug("KyHeightField::setSurfaceThickness: call build() prior to this call.\n");
    return;
  }
  m_grid->surfaceThickness = thickness;
  // Also decides the kind of box, overriding an earlier setUseExtendedBoundingBox(). A negative
  // thickness would lift the bottom above the lowest height, for example to 1 for lowest height 0
  // and thickness -1, so the extension depth is used instead.
  m_grid->useExtendedBoundingBox = thickness < 0.0 ? 1 : 0;
  _boundingBoxSettingChanged();
}

double KyHeightField::getSurfaceThickness() const {
  if (!m_queryInterface || !m_grid) {
    LogDebug("KyHeightField::getSurfaceThickness: call build() prior to this call.\n");
    return 0.0;
  }
  return m_grid->surfaceThickness;
}

void KyHeightField::setBoundingBoxExtension(double extension) {
  if (!m_grid) {
    LogDebug("KyHeightField::setBoundingBoxExtension: geometry not built.\n");
    return;
  }
  // Raises the top of the box above the highest height; the bottom does not depend on it.
  m_grid->boundingBoxExtension = extension;
  _boundingBoxSettingChanged();
}

double KyHeightField::getBoundingBoxExtension() const {
  if (!m_grid) {
    LogDebug("KyHeightField::getBoundingBoxExtension: geometry not built.\n");
    return 0.0;
  }
  return m_grid->boundingBoxExtension;
}

void KyHeightField::setUpdateAdjacentTriangles(bool on) {
  // The presence of the two edge arrays is itself the setting, so asking for the present state
  // does nothing.
  if (!m_grid || on == getUpdateAdjacentTriangles()) return;
  if (on) {
    CxRGHeightFieldUpdateEdgeData(m_grid);
    return;
  }
  // Freed through the library's memory interface and then set to null, which makes update() skip
  // the edge data and the getter answer false.
  ZanMemoryAPI.destroy(m_grid->edgeSin);
  ZanMemoryAPI.destroy(m_grid->edgeCos);
  m_grid->edgeSin = nullptr;
  m_grid->edgeCos = nullptr;
}

bool KyHeightField::getUpdateAdjacentTriangles() const { return m_grid && m_grid->edgeSin && m_grid->edgeCos; }

void KyHeightField::setFlattenHeightFieldLimits(bool flatten) {
  if (m_grid) CxRGHeightFieldSetFlattenLimits(m_grid, flatten);
}

bool KyHeightField::getFlattenHeightFieldLimits() const { return m_grid && m_grid->flattenHeightFieldLimits; }

// Sets the buffer sizes for box, capsule, cylinder and sphere together. They are globals, so the
// change applies across height fields and not to one object.
void KyHeightField::setDefaultPrimitiveBufferSize(int size) {
  KyAssertImplementation("ky/src/KyHeightField", 34, size >= 1,
                         "KyHeightField::setDefaultPrimitiveBufferSize: buffer size must be larger than 0\n");
  if (size < 1) return;
  // Pair routines on pool threads read these with atomic loads.
  for (int* target : {&gZancBoxHeightFieldQueryInterfaceContactBufferSize,
                      &gZancCapsuleHeightFieldQueryInterfaceContactBufferSize,
                      &gZancCylinderHeightFieldQueryInterfaceContactBufferSize,
                      &gZancSphereHeightFieldQueryInterfaceContactBufferSize})
    __atomic_store_n(target, size, __ATOMIC_RELAXED);
}

}  // namespace Ky
