/*
 * Joins two attachment points and keeps three records in step: the m_attached flag, the
 * m_attachments arrays of both points, and the link between the two parts. The constructor,
 * attach, detach and restoreState first decide m_attached and then call _applyAttachment, which
 * updates the arrays and the link from it. A KyAttachmentState remembers the points and whether
 * they were joined, and restore hands it back to the attachment it came from.
 */
#include "Ky/parts/KyAttachment.h"

#include <algorithm>
#include <string>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
// An absent entry is no error, so the destructor can call this again after _applyAttachment has
// already removed the attachment.
void removeFirst(KyAttachmentPoint::AttachmentArray& array, KyAttachment* a) {
  auto it = std::find(array.begin(), array.end(), a);
  if (it != array.end()) array.erase(it);
}
void appendOnce(KyAttachmentPoint::AttachmentArray& array, KyAttachment* a) {
  if (std::find(array.begin(), array.end(), a) == array.end()) array.push_back(a);
}
// Whether the parts still hold the link: a part that left its universe let go of all its links.
bool linkHeld(const KyPartMerging::Link& link, const KyPart* parent) {
  // A link whose part1 is not the given part counts as not held, for instance after the parent
  // point has moved to another part.
  if (link == KyPartMerging::kInvalidLink || !parent || link.part1 != parent || !parent->getMergeData()) return false;
  const std::vector<KyPartMerging::Link>& edges = parent->getMergeData()->getEdges();
  return std::find(edges.begin(), edges.end(), link) != edges.end();
}
}  // namespace

KyAttachment::KyAttachment(KyAttachmentPoint* parent, KyAttachmentPoint* child, bool attach)
    : m_parent(parent), m_child(child) {
  if (attach) {
    m_attached = KyAttachmentPoint::canBeAttached(parent, child);
    _applyAttachment(m_attached);
  }
  if (parent && child) setName((std::string(parent->getName()) + "+" + child->getName()).c_str());
}

KyAttachment::~KyAttachment() {
  // Must be cleared before _applyAttachment, whose last step would otherwise make the link again.
  m_attached = false;
  _applyAttachment(false);
  // A point deleted first leaves this attachment in the other point's array; take it out.
  if (KyAttachmentPoint* p = m_parent.get()) removeFirst(p->m_attachments, this);
  if (KyAttachmentPoint* c = m_child.get()) removeFirst(c->m_attachments, this);
  if (m_universe) m_universe->removeAttachment(this);
}

const char* KyAttachment::getClassName() const { return "KyAttachment"; }

const char* KyAttachment::assemblyName() const { return m_assembly ? m_assembly->getName() : "null"; }

bool KyAttachment::setAttachmentPoints(KyAttachmentPoint* parent, KyAttachmentPoint* child) {
  // Refuses only while both points exist and are joined; once either is gone, new points may be
  // set without detaching.
  if (m_parent.get() && m_child.get() && isAttached()) {
    LogDebug("KyAttachmentPoint: [%s] Cannot change attachment points while they are attached. Detach first.\n",
             getName());
    return false;
  }
  if (parent != m_parent.get()) m_parent.changeTo(parent);
  if (child != m_child.get()) m_child.changeTo(child);
  return true;
}

// The argument chooses between entering and leaving the arrays, but the final step reads
// m_attached, so callers set that flag first.
void KyAttachment::_applyAttachment(bool attach) {
  KyAttachmentPoint* parent = m_parent.get();
  KyAttachmentPoint* child = m_child.get();
  if (parent && child) {
    if (!attach) {
      removeFirst(parent->m_attachments, this);
      removeFirst(child->m_attachments, this);
      _detach();
    } else if (KyAttachmentPoint::canBeAttached(parent, child)) {
      // Attaching an already joined pair is allowed, so the entry must not be added twice.
      appendOnce(parent->m_attachments, this);
      appendOnce(child->m_attachments, this);
    } else {
      LogDebug("KyAttachment: Attachment [%s] from assembly [%s] cannot attach point [%s] and point [%s].\n", getName(),
               assemblyName(), parent->getName(), child->getName());
    }
  }
  // A link its parts no longer hold is made again: else the attachment would answer attached
  // with its parts apart.
  if (m_attached && parent && child && !linkHeld(m_link, parent->getPart()))
    m_link = KyPartMerging::addLink(parent->getPart(), child->getPart());
}

void KyAttachment::_detach() {
  KyAttachmentPoint* parent = m_parent.get();
  KyAttachmentPoint* child = m_child.get();
  if (parent && child && parent->getPart() && child->getPart()) KyPartMerging::removeLink(m_link);
  // Forgotten even when a part is missing, so that a later attach finds no held link and adds a
  // new one.
  m_link = KyPartMerging::kInvalidLink;
}

// The result is the state afterwards, not success: attach(false) gives true if another attachment
// still joins the same two points.
bool KyAttachment::attach(bool attach) {
  m_attached = attach ? KyAttachmentPoint::canBeAttached(m_parent.get(), m_child.get()) : false;
  _applyAttachment(m_attached);
  return isAttached();
}

bool KyAttachment::detach() {
  m_attached = false;
  _applyAttachment(false);
  return isAttached();
}

bool KyAttachment::isAttached() const {
  const KyAttachmentPoint* parent = m_parent.get();
  const KyAttachmentPoint* child = m_child.get();
  if (!parent || !child) return false;
  return m_attached || parent->isAttached(child);
}

KyAttachmentState* KyAttachment::createState() const {
  KyAttachmentState* state = new KyAttachmentState();
  state->m_attachment = const_cast<KyAttachment*>(this);
  state->m_parent = m_parent.get();
  state->m_child = m_child.get();
  // Taken from isAttached, so it is also true when only another attachment joins these points.
  state->m_attached = isAttached();
  return state;
}

// True means the state was applied, not that the points ended up joined.
bool KyAttachment::restoreState(KyAttachmentState* state) {
  if (!state || state->m_attachment.get() != this) return false;
  if (state->m_parent.get() != m_parent.get() || state->m_child.get() != m_child.get()) {
    // Detaching comes first because setAttachmentPoints refuses to change points that are joined.
    m_attached = false;
    _applyAttachment(false);
    setAttachmentPoints(state->m_parent.get(), state->m_child.get());
  }
  // A point deleted since the state was taken is null here, so the attachment stays detached.
  m_attached = state->m_attached && KyAttachmentPoint::canBeAttached(m_parent.get(), m_child.get());
  _applyAttachment(m_attached);
  return true;
}

void KyAttachmentState::restore() {
  if (KyAttachment* a = m_attachment.get()) a->restoreState(this);
}

}  // namespace Ky
