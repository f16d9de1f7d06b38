/*
 * Looks up a numbered error in a table, builds one log line from its text and the caller's, and
 * logs it by severity; severity 0 ends the process. The core table is writable state as well as
 * text: an entry's report level decides whether a call is heard, and a level of 1 is used up by
 * the first report. Levels are read and changed atomically, so threads that meet the same one-time
 * message together do not repeat it.
 */
#include "ZancError.h"

#include <cstdlib>
#include <string>

#include "KyPlatform/KyLog.h"

// Code 2 has no entry, and a lookup for it runs on to the closing entry, 42, which has to stay
// last because the search has no other end. Texts that end in a space or colon expect the caller's
// text to complete them.
ZancErrorDescription gZancCoreErrorList[] = {
    {0, 0, 5, ""},
    {1, 1, 5, ""},
    {3, 0, 5, "Function called with null pointer as argument "},
    {4, 0, 5, "object not of correct derived type: expecting object of type "},
    {5, 0, 5, "Allocation failed for object of type: "},
    {6, 0, 5, "Assertion failed: "},
    {7, 1, 5,
     "Invalid use of ZancModelSetTransform(),: This ZancModel's transform is automatically updated from a ZandBody "
     "transform "},
    {8, 0, 5, "Invalid ZancModelID."},
    {9, 0, 5, "Invalid ZancSpaceID."},
    {10, 0, 5, "Invalid ZancGeometryID."},
    {11, 0, 5, "Invalid ZancSpacePairID."},
    {12, 0, 5, "Invalid ZancModelPair pointer."},
    {13, 0, 5, "Invalid ZancIntersectResult pointer."},
    {14, 0, 5, "ZancModelPair contains null model pointer(s),."},
    {15, 0, 5, "Invalid ZancDtBridgeID."},
    {16, 0, 5, "Invalid ZancRwWorldID."},
    {17, 0, 5, "Invalid ZancRwBSPID."},
    {18, 0, 5, "Expected non null transform pointer."},
    {19, 0, 5, "SpaceUpdate called on unbuilt space.  Invoke SpaceBuild(),"},
    {20, 0, 5, "Attempt to SetBody(), without Initializing dynamics bridge (BridgeInit(),),"},
    {21, 0, 5, "Failed to register new geometry type. Ensure sufficient number of geometries in ZancInit()."},
    {22, 0, 5, "Invalid Intersect Result. Output contact array pointer must exist."},
    {23, 0, 5, "Invalid Intersect Request (%s),."},
    {24, 0, 5,
     "Out of memory for ZancModelPairs in ZancSpace. Resizing not implemented. Please use a larger number of pairs "
     "in ZancAxisSortCreate."},
    {25, 0, 5,
     "Out of memory for ZancModels in ZancSpace. Resizing not implemented. Please use a larger number of models in "
     "ZancAxisSortCreate."},
    {26, 1, 5, "Ran out of memory for PairData objects."},
    {27, 1, 5, "Internal error: Ran out of contact in pool, "},
    {28, 1, 5, "TriangleMesh has no triangles, cannot build triangle mesh."},
    {29, 0, 5, "TriangleMesh is not built - the function ZancTriangleMeshBuild(mesh), shoud be called."},
    {30, 1, 5,
     "No intersection function available for this pair combination. Pair will be ignored. This could also be due "
     "to an invalid Request for the given pair: "},
    {31, 1, 5, "Invalid Request "},
    {32, 1, 5,
     "Attempt to register an interaction involving an unregistered geometry type. Interaction ignored. Pair "
     "combination was "},
    {33, 1, 5,
     "Attempt to find an interaction involving an unregistered geometry type. Empty interaction will be used for "
     "debug version, but release version will produce undefined behaviour."},
    {34, 1, 5, "Unimplemented case in ZancSafeTime in "},
    {35, 1, 5,
     "Attempt to register an interaction involving an invalid geometry type. Failure to register geometry type "
     "before registering interactions?"},
    {36, 1, 5,
     "Attempt to use a state-modification function while ZancSpaceIsChanging() is false. Call "
     "ZancSpaceBeginChanges() first. Function name: "},
    {37, 1, 5,
     "Attempt to use a state-query function while ZancSpaceIsChanging() is true. Call ZancSpaceEndChanges() first. "
     "Function name: "},
    {38, 1, 5, "ZancModelDestroy: model being destroyed while still in an ZancSpace."},
    {39, 1, 5, "ZancBoxBox: internal error due to invalid transform."},
    {40, 1, 5, "ZancGeometryGetMassProperties: Inertia tensor matrix is non-symmetric."},
    {41, 1, 5, "ZancTerm: ZancZancFramework already terminated."},
    {42, 0, 5, "No error"},
};

// The table must contain the end code. callerText may be null; it is joined on without a
// separator, so it brings its own leading space, as " in ZancInit." does.
void ZancError(ZancErrorDescription* table, int32_t code, const char* callerText) {
  ZancErrorDescription* entry = table;
  while (entry->code != code && entry->code != kZancErrorEndCode) ++entry;

  // A code missing from the table ends on the code-42 entry, whose text is not its own.
  const char* text = (entry->code == code && code >= 1 && code <= 41) ? entry->text : "";

  int16_t level = __atomic_load_n(&entry->reportLevel, __ATOMIC_ACQUIRE);
  // Zero or less silences the entry before the line is built; levels above 1 are not counted down.
  if (level <= 0) return;
  bool once = false;
  if (level == 1) {
    // Several threads may meet a report-once entry together: the one that swaps the 1 out reports.
    const int16_t previous = __atomic_exchange_n(&entry->reportLevel, int16_t(0), __ATOMIC_ACQ_REL);
    // Another thread took the single report between the read and the swap.
    if (previous <= 0) return;
    if (previous == 1) {
      once = true;
    } else {
      // A level changed from 1 to 5 in between comes out as 5: it is put back, and this call
      // reports without the note.
      __atomic_store_n(&entry->reportLevel, previous, __ATOMIC_RELEASE);  // raised meanwhile: keep it
    }
  }

  // Built whole, never cut, and handed on as data: a '%' in the texts reaches the log unchanged.
  std::string line = "Zanc: ";
  line += text;
  if (callerText) line += callerText;
  if (once) line += "\n[This message will not be repeated again!]";
  line += "\n";

  switch (entry->severity) {
    case 0:
      // Logged before the abort, which does not return, so callers get no control back for
      // severity 0.
      Ky::LogError("%s", line.c_str());
      std::abort();
    case 1:
      Ky::LogWarn("%s", line.c_str());
      break;
    case 2:
      Ky::LogInfo("%s", line.c_str());
      break;
    // Other severities are dropped without a log line, though a level of 1 has been used up by
    // then.
    default:
      break;
  }
}
