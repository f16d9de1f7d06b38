/*
 * Logs touching pairs as text, one line per event. readConfigFile() comes first: it takes the file
 * name and detail level from a config file, puts a process-wide number into the name and opens the
 * log. notifyIntersect() then finds the pair's shapes, materials and universe, looks up the
 * contact material in the universe's material table and prints them. Disjoint events write
 * nothing, and without an open file neither does an intersection.
 */
#include "Ky/contacts/KyIntersectSubscriberLogging.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Numbers the log files of every universe of the process; universes may be made on several
// host threads.
std::atomic<unsigned> sLogFileCounter{0};

// The number goes before the extension of the file's own name; a dot in a folder name is no
// extension, so such a name (like one without any dot) gets the number appended.
std::string numberedName(const std::string& name, unsigned number) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.rfind('.');
  const std::string n = std::to_string(number);
  // With number 3, "logs/run.txt" becomes "logs/run3.txt", while "out.d/run" becomes "out.d/run3"
  // because its only dot lies before the slash. Only a forward slash counts as a folder separator.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + n;
  return name.substr(0, dot) + n + name.substr(dot);
}

const char* nameOr(const KyBase* object) { return object ? object->getName() : "none"; }

void writeModelText(std::FILE* file, const KyContactMaterial& cm, KyMaterialBase::FrictionAxis axis) {
  const KyMaterialBase::FrictionModelTraits& traits = KyMaterialBase::getFrictionModelTraits(cm.getFrictionModel(axis));
  // A traits entry without a name stands for a model the table does not know.
  if (!traits.name) {
    std::fputs(", Unknown", file);
    return;
  }
  std::fprintf(file, ", Friction Model %s", traits.name);
  // Neutral and None carry no values.
  if (traits.bound == KyMaterialBase::kFrictionBoundNone || traits.bound == KyMaterialBase::kFrictionBoundDeferred) return;
  // A bound that follows the normal force prints the friction coefficient; the other bounds that
  // reach this line print the box friction force.
  const bool coefficient = traits.bound == KyMaterialBase::kFrictionBoundNormalForce;
  std::fprintf(file, ", %16.6g", coefficient ? cm.getFrictionCoefficient(axis) : cm.getBoxFrictionForce(axis));
  // Models 0 to 4 carry slip values.
  std::fprintf(file, ", slip,  %16.6g, slide, %16.6g, static friction scale, %16.6g", cm.getSlip(axis),
               cm.getSlide(axis), cm.getStaticFrictionScale(axis));
}

// The friction text and, at detail level 1, the five values; "No contact material" without one.
void writeContactMaterial(std::FILE* file, const KyContactMaterial* cm, int32_t detailLevel) {
  if (!cm) {
    std::fputs(", No contact material", file);
    return;
  }
  const bool primaryNone =
      cm->getFrictionModel(KyMaterialBase::kFrictionAxisLinearPrimary) == KyMaterialBase::kFrictionModelNone;
  const bool secondaryNone =
      cm->getFrictionModel(KyMaterialBase::kFrictionAxisLinearSecondary) == KyMaterialBase::kFrictionModelNone;
  // Counts the linear axes whose model is not None, giving 0, 1 or 2.
  const int directions = (primaryNone ? 0 : 1) + (secondaryNone ? 0 : 1);
  if (directions == 0)
    std::fputs(", None", file);
  else
    std::fputs(directions == 1 ? ", 1 direction" : ", 2 directions", file);
  // Only level 1 adds detail, so a level of 2 prints the same as 0.
  if (detailLevel != 1) return;
  if (directions > 0) {
    std::fputs(", Linear Primary", file);
    writeModelText(file, *cm, KyMaterialBase::kFrictionAxisLinearPrimary);
    if (directions == 2) {
      std::fputs(", Linear Secondary", file);
      writeModelText(file, *cm, KyMaterialBase::kFrictionAxisLinearSecondary);
    }
  }
  // These are written at level 1 even when there is no friction direction.
  std::fprintf(file, ", %16.6g, %16.6g, %16.6g, %16.6g, %16.6g", cm->getRestitution(), cm->getRestitutionThreshold(),
               cm->getCompliance(), cm->getDamping(), cm->getAdhesiveForce());
}

KyUniverse* universeOfGeometry(const KyCollisionGeometry* g) {
  if (!g) return nullptr;
  // The recursive lookup is meant for a composite's child, which has no part of its own.
  const KyPart* part = g->getPartRecursive();
  return part ? part->getUniverse() : nullptr;
}

KyTriangleMeshUVGrid* uvGridOf(KyGeometry* shape) {
  // The class test must come first, since static_cast does not check the type itself.
  return shape && shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType())
             ? static_cast<KyTriangleMeshUVGrid*>(shape)
             : nullptr;
}

// A word that begins with a non-negative decimal integer gives it; "terse" 0, "verbose" 1.
// False, the level unchanged, for an integer beyond the level's 32 bits: cut to them it would
// read as another level (4294967295 as -1, 4294967297 as 1).
bool readDetailLevel(const char* word, int32_t& level) {
  // The cast to unsigned char matters: isdigit is undefined for negative char values. Text after
  // the digits is ignored, so "2x" gives 2.
  if (std::isdigit(static_cast<unsigned char>(word[0]))) {
    int64_t value = 0;
    for (const char* c = word; std::isdigit(static_cast<unsigned char>(*c)); ++c) {
      value = value * 10 + (*c - '0');
      // Testing after each digit keeps the value small enough that the next multiplication by ten
      // cannot overflow 64 bits, however long the word is.
      if (value > INT32_MAX) return false;
    }
    level = static_cast<int32_t>(value);
  } else if (std::strncmp(word, "terse", 5) == 0) {
    level = 0;
  } else if (std::strncmp(word, "verbose", 7) == 0) {
    level = 1;
  }
  // Any other word, such as "-1", also ends here: the level is unchanged and the caller gives no
  // warning.
  return true;
}

}  // namespace

// The count of names handed out so far, which is also the number the next log gets.
unsigned KyIntersectSubscriberLogging::getLogFileCounter() { return sLogFileCounter.load(); }

KyIntersectSubscriberLogging::~KyIntersectSubscriberLogging() {
  if (m_file) std::fclose(m_file);
}

// Returns true only if the log file is open at the end. A config that cannot be read or has no
// file name returns before the members change, so an earlier log stays open.
bool KyIntersectSubscriberLogging::readConfigFile(const char* path) {
  if (!path || !*path) {
    LogWarn("The config file name is invalid or NULL (%s). Check the environment variable (%s)", path ? path : " ",
            kEnvironmentVariable);
    return false;
  }
  std::FILE* config = std::fopen(path, "r");
  if (!config) {
    LogWarn("Cannot open config file (%s). Check the environment variable (%s)", path, kEnvironmentVariable);
    return false;
  }
  // The 99 in the scan format leaves one byte for the terminator. Scanning stops at white space,
  // so a file name cannot contain blanks.
  char word[100] = {};
  if (std::fscanf(config, "filename: %99s\n", word) != 1 || word[0] == '\0') {
    LogWarn("The first entry in the config file *(%s) must be \"filename: myLoggingFileName\"", path);
    std::fclose(config);
    return false;
  }
  // fetch_add returns the old value, so the first log gets number 0 and two threads never get the
  // same one. The number is used up even if opening the file fails.
  m_logFileName = numberedName(word, sLogFileCounter.fetch_add(1));
  char level[100] = {};
  // The entry is optional: when it is missing, the level stays as it was without a warning.
  if (std::fscanf(config, "detail_level: %99s", level) == 1 && !readDetailLevel(level, m_detailLevel))
    LogWarn("The detail_level (%s) in config file %s is out of range; the level stays %d", level, path,
            static_cast<int>(m_detailLevel));
  // A repeated call would otherwise leak the previous log's handle.
  if (m_file) std::fclose(m_file);
  // Mode "w" empties an existing file of that name.
  m_file = std::fopen(m_logFileName.c_str(), "w");
  if (!m_file) {
    LogWarn("Cannot create file (%s) for logging value. (See \"filename: %s\" in config file %s", m_logFileName.c_str(),
            m_logFileName.c_str(), path);
  }
  std::fclose(config);
  return m_file != nullptr;
}

void KyIntersectSubscriberLogging::notifyDisjoint(KyUniverse::eIntersectEventType /*type*/,
                                                  KyIntersectResult* /*result*/) {
  KyAssertImplementation(__FILE__, __LINE__, m_file != nullptr, "KyIntersectSubscriberLogging: is not valid");
}

void KyIntersectSubscriberLogging::notifyIntersect(KyUniverse::eIntersectEventType /*type*/, KyIntersectResult* result,
                                                   KyDynamicsResponseInput* /*input*/) {
  KyAssertImplementation(__FILE__, __LINE__, m_file != nullptr, "KyIntersectSubscriberLogging: is not valid");
  // A logger registered by hand without a file has nowhere to write.
  if (!m_file || !m_enabled || !result || !result->getZancIntersectResult() || !result->isPairTouching()) return;

  KyCollisionGeometry* g1 = nullptr;
  KyCollisionGeometry* g2 = nullptr;
  result->getCollisionGeometryPair(&g1, &g2);
  KyGeometry* shape1 = g1 ? g1->getGeometry() : nullptr;
  KyGeometry* shape2 = g2 ? g2->getGeometry() : nullptr;
  KyMaterial* material1 = g1 ? g1->getMaterial() : nullptr;
  KyMaterial* material2 = g2 ? g2->getMaterial() : nullptr;
  const bool grid1 = uvGridOf(shape1) != nullptr;
  const bool grid2 = uvGridOf(shape2) != nullptr;
  KyUniverse* universe = universeOfGeometry(g1);
  // The second geometry is tried when the first leads to no universe; if neither does, the event
  // is not logged.
  if (!universe) universe = universeOfGeometry(g2);
  KyAssertImplementation(__FILE__, __LINE__, universe != nullptr, "No universe found for logging");
  if (!universe) return;

  const KyFrame* frame = KyFrame::currentInstance();
  // Without a current frame the record carries time 0.
  const double time = frame ? frame->getAbsoluteTime() : 0.0;
  const KyRigidBodyResponseModel* response = universe->getRigidBodyResponseModel().get();
  // A table the host emptied has no contact materials: the lookup would refuse it every step.
  const KyMaterialTable* table = response ? response->getMaterialTable() : nullptr;
  if (table && table->getMaterialCount() == 0) table = nullptr;
  const char* universeName = universe->getName();

  // Writes one complete record, with time and universe repeated, for one pair of materials.
  const auto writePair = [&](KyMaterial* m1, KyMaterial* m2) {
    std::fprintf(m_file, "%8f, %s, %s, %s, %s, %s", time, universeName, nameOr(shape1), nameOr(m1), nameOr(shape2),
                 nameOr(m2));
    // Without a table the lookup is skipped and the record says "No contact material".
    writeContactMaterial(m_file, table ? table->getContactMaterial(m1, m2) : nullptr, m_detailLevel);
  };

  if (!grid1 && !grid2) {
    writePair(material1, material2);
  } else {
    // A grid carries a material per triangle: one record per contact, after a shared prefix.
    std::fprintf(m_file, "%8f, %s", time, universeName);
    // With no contacts, the line holds only the time and universe prefix.
    const int count = result->getContactCount();
    for (int i = 0; i < count; ++i) {
      const KyCollisionContact contact = result->getContact(i);
      // Only a grid side is looked up by the contact's index; the other side keeps its single
      // material.
      KyMaterial* m1 = grid1 ? g1->getMaterial(contact.getIndex1()) : material1;
      KyMaterial* m2 = grid2 ? g2->getMaterial(contact.getIndex2()) : material2;
      std::fputs("; ", m_file);
      writePair(m1, m2);
    }
  }
  // The line ends here on both paths, so the records of a grid's contacts share one line,
  // separated by semicolons.
  std::fputc('\n', m_file);
}

}  // namespace Ky
