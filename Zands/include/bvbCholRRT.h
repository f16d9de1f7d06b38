#pragma once
// The LCP matrix of a whole partition: the lower triangle in 4 x 4 tiles, each tile row kept from
// its first non-zero tile to the diagonal (a variable band), factorised in place as A = L L^T and
// solved through the tile kernel chosen for the processor.
//
// Only the envelope is stored: tile row I holds its tiles from cap_lo[I] to cap_hi[I] side by side,
// tile (I, J) at G + (row_base[I] + J) * 16; inside it, element (r, u) is at r * 4 + u. The fills
// find the envelope from the record before they store anything, so memory follows the envelope,
// not the square of the size. cap_hi[J] always reaches the last row whose capacity starts at or
// before J, so the transposed copies fit. Rows n to padded_size - 1 are pad rows with diagonal 1.0,
// so vectors hold padded_size entries. After factorize, the tiles right of the diagonal up to
// max_col[I] hold the transposes of the factor tiles below it, so the backward pass reads
// contiguous tiles.
//
// The fills from a record (calcJinvMJT, calcJinvMJT_withVariableFilter) of 256 rows or more store
// the rows in an order of their own when it makes the envelope a tenth smaller: each constraint's
// rows together, the constraints in reverse Cuthill-McKee or Sloan's order over the bodies they
// share, whichever gives the smaller envelope (counted before anything is stored). row_order
// maps a matrix row (as callers index vectors, elements, column_slot and column_solved) to its
// stored row; every call takes and gives matrix rows, the solves and products going through
// order_work (so one thread at a time solves with a reordered matrix). min_col, max_col and the
// tiles are in stored rows.
//
// An element stored left of a row's capacity (setElement, getElementRef) lays every row out anew
// with room to spare, in new storage; the old storage is given back, so a copy made by the copy
// constructor is left designating freed tiles.
//
// Every operation on a matrix whose allocation failed (flags without the allocated bit) returns at
// once: fills, factorize, the solves and multiply leave their arguments as they are.
#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "LCPMatrix.h"
#include "ZandsKernels.h"
#include "bvbRowStructure.h"

namespace KyPlatform {
class ThreadPool;
}

// The pool a large factor made on this thread may spread its tile rows over, while the scope
// lives (a partition's solve sets its frame's); without one, or with a pool of one thread, a
// factor runs on its own thread.
class KY_CORE_API bvbFactorPoolScope {
 public:
  explicit bvbFactorPoolScope(KyPlatform::ThreadPool* pool);
  ~bvbFactorPoolScope();
  bvbFactorPoolScope(const bvbFactorPoolScope&) = delete;
  bvbFactorPoolScope& operator=(const bvbFactorPoolScope&) = delete;

 private:
  KyPlatform::ThreadPool* m_previous;
};

class KY_CORE_API bvbCholRRT final : public LCPMatrix {
 public:
  bvbCholRRT();
  // Designates the same arrays as the source.
  bvbCholRRT(const bvbCholRRT&);
  // Copies the source's envelope, factor state and tiles into this matrix's own arrays
  // (allocating them when the size differs); the cached inverse columns are not copied. A matrix
  // without a memory handler takes the source's.
  bvbCholRRT& operator=(const bvbCholRRT& source);
  ~bvbCholRRT() override;

  // The arrays of an earlier allocate are not given back (copies may share them). A failed
  // allocation is reported as an assertion and leaves flags 0.
  void allocate(int32_t n) override;
  void destroy() override;
  // Sizes the matrix to n rows, no more than its allocate had, without new arrays: empty and not
  // factorised, the tiles' storage kept for the next fill (a matrix filled again and again with
  // different rows takes new storage only when an envelope outgrows it).
  void resize(int32_t n);
  void reset_sparse_maps() override;
  // Storing 0.0 outside the envelope changes nothing and does not grow it.
  double setElement(int32_t i, int32_t j, double value) override;
  // 0.0 left of the envelope.
  double getElement(int32_t i, int32_t j) const override;
  double getElementFactor(int32_t i, int32_t j) const override;
  // Row i, column j as given (callers pass i >= j); grows the envelope like setElement.
  double& getElementRef(int32_t i, int32_t j) override;
  // Every row of the record; blocks whose rows lie beyond the matrix are left out.
  void calcJinvMJT(const ZandsConstraints* record) override;
  // Envelope and zero-in-envelope fractions, when the record's statistics are enabled.
  void calcStatistics(const ZandsConstraints* record) override;
  // Factorises once; a repeated call only redoes the transposed copies.
  void factorize() override;
  // factorize, with the forward half of solve on y (stored rows, padded) taken as each tile row of
  // the factor is made and at hand: backSolveStored then finishes solve's answer, to the bit.
  // False, y untouched, when the matrix was factorised before (factorize alone is done then).
  bool factorizeWithForward(double* y);
  // y = L L^T x (valid after factorize).
  void multiply(const double* x, double* y) const override;
  void solve(double* b) override;
  void solveUnit(double* x, int32_t k) override;
  // With the chosen kernel's many-vector form, up to its column count at once, the tiles read
  // once for them all.
  void solveUnits(double* const* x, const int32_t* k, int32_t count) override;
  // b must be zero before the tile row of `firstRow`; those rows are not solved forward.
  void solveFromStartingRow(double* b, int32_t firstRow) override;
  // The forward half of solveUnits: y[c] = L^-1 of the unit vector at matrix row k[c], in stored
  // rows, written from storedRow(k[c]) on (left of that row y[c] may hold anything). (A^-1)_kj is
  // the product of the columns of k and j from the later of their stored rows on; a column costs
  // a third of one of A^-1 or less. kForwardColumns columns go through the factor together, each
  // tile row read once for them all.
  static constexpr int32_t kForwardColumns = 12;
  void forwardUnits(double* const* y, const int32_t* k, int32_t count) const;
  // The backward half of solve: x = A^-1 times the vector whose forward half is v (stored rows,
  // overwritten), in matrix rows; x may be v when the rows keep their order.
  void backSolveStored(double* v, double* x) const;
  // The forward half of solve on a whole vector, v in stored rows (overwritten with L^-1 v): for
  // vectors u, v, u^T A^-1 v is the product of their forward halves.
  void forwardStored(double* v) const;
  // backSolveStored's backward pass on v (stored rows, overwritten) and A times its answer in the
  // same pass: as each tile row of v is solved, `finish` writes the answer's values for its four
  // stored rows into `answer`, and L^T's row of the answer then reads the tiles the backward pass
  // has just read. `product` = A answer (stored rows), as multiplyStored gives it to the bit.
  using RowFinish = void (*)(const void* context, int32_t storedRow, const double* solved, double* answer);
  void backSolveWithProduct(double* v, double* answer, double* product, RowFinish finish,
                            const void* context) const;
  int32_t storedRow(int32_t i) const { return stored(i); }
  void factor_dense(double* a, int32_t m) override;
  // Uses x0 as scratch, so m may be as large as padded_size; larger systems are left unsolved.
  void solve_dense(const double* f, double* b, int32_t m) override;
  // Element (i, i): the diagonal before factorize, L_ii after it.
  double getDiagInv(int32_t i) const override;
  const char* get_name() const override;
  int32_t getPaddedSize() const override;
  // Elements of the lower envelope: each tile row's tiles from min_col to the diagonal. What a
  // solve through the factor reads, and a factor costs about its mean row width times it.
  int64_t envelopeSize() const;
  // One thread's part of a threaded factor: the tile rows `next` hands out, each once the rows it
  // reads are `done`.
  void factorRowsTaken(std::atomic<int32_t>* next, std::atomic<uint8_t>* done, bool avx, bool avx512);

  // rowMap[r]: the matrix row of record row r, or -1 to leave it out; retained rows keep their
  // order and the matrix was allocated for them.
  void calcJinvMJT_withVariableFilter(const ZandsConstraints* record, const int32_t* rowMap);
  // Keeps whole constraints except contact friction rows: a block whose second row is left out
  // counts as a block of its first row alone.
  void calcJinvMJT_withContactFilter(const ZandsConstraints* record, const int32_t* rowMap);
  void patch_diagonal_elements();
  void copy_transpose_factor();
  // out[i * n + j] = getElement(i, j).
  void getDenseRep(double* out) const;

  int32_t tile_size;
  int32_t tile_area;
  int32_t tile_rows;    // nb
  int32_t padded_size;  // p = 4 nb
  double* G;
  double* inv_d;  // 1 / (L_ii + 1e-14) after factorize
  double* x0;     // scratch of solve_dense
  int32_t* min_col;
  int32_t* max_col;
  int32_t* cap_lo;    // first tile column row I has room for
  int32_t* cap_hi;    // last one
  int64_t* row_base;  // tile (I, J) at G + (row_base[I] + J) * 16
  int64_t g_tiles;    // tiles G has room for
  int32_t* row_order;    // matrix row -> stored row
  int32_t permuted;      // row_order is not the identity
  int32_t reorder_rows;  // whether fills from a record may order the rows (1 by default)
  // Whether allocate makes room for the cached inverse columns (1 by default; 0 for a matrix only
  // factored and solved, which then caches none).
  int32_t cache_inverse;
  // The cached columns (columns of A^-1 or forward columns), `inverse_stride` entries each, packed
  // in the order they are made: slots of kColumnsPerChunk columns per chunk, a chunk taken from the
  // memory handler (create_lasting) when the first column of it is made. Only the columns made
  // take memory, side by side, wherever their rows lie; `inverse` stays null.
  static constexpr int32_t kColumnsPerChunk = 16;
  int32_t* column_slot;    // per padded row: its column's slot, -1 when it has none
  double** column_chunks;  // padded_size / kColumnsPerChunk rounded up
  int32_t chunk_count;     // chunks made
  int32_t slot_count;      // slots given
  // Where row k's cached column lies (it must have one).
  double* cachedColumn(int32_t k) const {
    const int32_t s = column_slot[k];
    return column_chunks[s / kColumnsPerChunk] + static_cast<int64_t>(s % kColumnsPerChunk) * inverse_stride;
  }
  // A slot for row k's column, which the caller writes; raises std::bad_alloc when no chunk could
  // be had (the matrix is then marked unusable).
  double* newColumn(int32_t k);
  // No row has a cached column any more (column_solved zero, the slots free, chunks kept).
  void forgetColumns();
  double* order_work;    // kZandsBvbMaxColumns vectors of padded_size, for the reordered solves
  int32_t* order_scratch;       // the ordering's work arrays
  uint64_t order_scratch_size;  // their entries
  void* arrays;                 // the block of the arrays allocate made (inv_d ... column_solved)
  // Whether the cached columns in `inverse` are forward columns (forwardUnits) rather than
  // columns of A^-1, and how many are cached; both cleared by the fills and allocate.
  int32_t forward_columns;
  int32_t cached_columns;
  // Where the fills from a record that search for a row order (256 rows or more) take it and the
  // envelope when the record's row structure is one kept there, and keep theirs otherwise (null:
  // found each fill). Not owned; copies designate the same.
  bvbRowStructure* kept_structure;
  // A row order (matrix row -> stored row, `size` entries keeping each constraint's rows one run in
  // order) a fill that would search takes in place of the searches, unless the record's own order
  // stores about as small an envelope (null: search). Not owned; set for one fill by its caller.
  const int32_t* proposed_order;
  // Into `order` (m entries), a row order for a matrix of `rows` (m of this matrix's rows, in the
  // new matrix's row order) that stores them as this one does; `atStored` holds padded_size
  // entries of scratch. False, nothing written, when this matrix keeps the record's order.
  bool orderOfRows(const int32_t* rows, int32_t m, int32_t* atStored, int32_t* order) const;
  // Allocated for a record's rows but not filled: its solve fills and factorises it once it needs
  // the whole matrix (a solve on fewer rows may not). Cleared by allocate and the fills; copied.
  int32_t fill_deferred;

 private:
  double* tile(int32_t I, int32_t J) const { return G + (row_base[I] + J) * 16; }
  double* element(int32_t r, int32_t c) const { return tile(r >> 2, c >> 2) + (r & 3) * 4 + (c & 3); }
  // Lowers the envelope of tile row R to column Q, zeroing the tiles it adds (growing the
  // storage when the row has no room). False when storage for it could not be had.
  bool extendEnvelope(int32_t R, int32_t Q);
  // Room in row R for columns Q to R and in every row the transposes then reach, every row laid
  // out anew (its envelope and transposes kept) when some row lacks it.
  bool makeRoom(int32_t R, int32_t Q);
  // cap_hi from cap_lo: each row reaches the last row whose capacity starts at or before it.
  void capacityRight();
  // Offsets for the capacities, rows side by side; new storage when G is too small, or always
  // with `keep` (the envelope and transposed copies copied over). False when that storage could not
  // be had.
  bool layOut(bool keep);
  // The fills' first step, min_col holding the envelope the fill will store: storage for it (and
  // the transposes it will reach), its tiles zeroed, max_col on the diagonal, no cached columns.
  bool prepareFill();
  // row_order for the record's constraints (matrix rows through rowMap when given) in reverse
  // Cuthill-McKee order, and `other` (padded_size entries) in Sloan's order; false, row_order
  // left as it was, when the rows cannot move as whole constraints. `work` holds orderWork's
  // entries.
  bool orderRows(const ZandsConstraints* record, const int32_t* rowMap, int32_t* other, int32_t* work);
  static uint64_t orderWork(const ZandsConstraints* record);
  // firstColumns (tile_rows entries) for the fill in `order` (null: the identity); returns the
  // envelope in tiles. `work` holds two entries per body. With `plain`, the same pass gives the
  // record order's first columns there and its envelope in *plainEnvelope.
  int64_t envelopeOf(const ZandsConstraints* record, const int32_t* rowMap, const int32_t* order,
                     int32_t* firstColumns, int32_t* work, int32_t* plain = nullptr,
                     int64_t* plainEnvelope = nullptr);
  // order_scratch with room for `count` entries (kept, grown when short); null when it could not
  // be had.
  int32_t* scratchInts(uint64_t count);
  // row_order and min_col for a fill: the order of the smallest envelope. False (the matrix marked
  // out of memory) when the searches' scratch could not be had.
  bool prepareOrderedFill(const ZandsConstraints* record, const int32_t* rowMap);
  // Its part when an order is proposed: that order or the record's, whichever stores less.
  bool takeProposedOrder(const ZandsConstraints* record, const int32_t* rowMap);
  void identityOrder();
  // Stored row of matrix row i.
  int32_t stored(int32_t i) const { return permuted ? row_order[i] : i; }
  // v (matrix rows) into w (stored rows), and back.
  void toStored(const double* v, double* w) const;
  void fromStored(const double* w, double* v) const;
  // y = L L^T x in stored rows (x may be y).
  void multiplyStored(const double* x, double* y) const;
  // Marks the matrix unusable after storage could not be had.
  void outOfMemory(const char* what);
  // Also writes each finished off-diagonal tile's transposed copy (transposeInto), which the AVX
  // products of later tiles read.
  // With `forward`, each tile row then solved forward on it (forwardRowOf).
  void factorTiles(double* forward = nullptr);
  // factorTiles on `threads` of the solve's pool (bvbFactorPoolScope), the same bits.
  void factorTilesOnThreads(double* forward, int32_t threads);
  // One step of tile row I's factor from tile column J (J <= I; J == I the diagonal tile's sums):
  // tile J, or tiles J and J + 1 together; returns the next column.
  int32_t factorStep(int32_t I, int32_t J, bool avx, bool avx512);
  // Tile row I of tiledSolve's forward pass from row 0 on y, rows before it done.
  void forwardRowOf(int32_t I, double* y, ZandsBvbKernelFn kernel) const;
  // Row I's diagonal tile, once its sums are taken: L_II and its inverse pivots.
  void factorDiagonal(int32_t I);
  // Tile (J, I), J < I, becomes the transpose of tile (I, J) (after reachTransposed).
  void transposeInto(int32_t J, int32_t I);
  // Tile row J's transposed copies reach column I, the tiles added zeroed.
  void reachTransposed(int32_t J, int32_t I);
  void tiledSolve(double* v, int32_t startRow) const;
  // tiledSolve of `count` unit columns (at most kZandsBvbMaxColumns) side by side.
  void tiledSolveUnits(double* const* v, const int32_t* k, int32_t count, ZandsBvbColumnsKernelFn kernel) const;
  // The two halves of tiledSolveUnits (v stored rows, k stored rows); the forward half takes up
  // to kForwardColumns columns.
  void tiledForwardUnits(double* const* v, const int32_t* k, int32_t count, ZandsBvbColumnsKernelFn kernel) const;
  void tiledBackward(double* v) const;
  // The second half of multiplyStored: y = L y, in place.
  void lowerProductStored(double* y) const;
};

// A band matrix or null. The class is final, so its own type settles it: a solve asks a dozen times
// a step, and a dynamic_cast costs a tiny partition's step more than the answer it gives.
inline bvbCholRRT* asBand(LCPMatrix* m) {
  return m && typeid(*m) == typeid(bvbCholRRT) ? static_cast<bvbCholRRT*>(m) : nullptr;
}
inline const bvbCholRRT* asBand(const LCPMatrix* m) {
  return m && typeid(*m) == typeid(bvbCholRRT) ? static_cast<const bvbCholRRT*>(m) : nullptr;
}
