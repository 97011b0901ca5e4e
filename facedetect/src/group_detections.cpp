// Grouping of accepted windows into faces, and suppression of overlapping faces.
#include <algorithm>

#include "cascade_model.h"

// Reduces a list of overlapping accepted windows to averaged boxes, one per face. groupDetections
// makes three passes over resultList: it numbers the nodes by group, folds each group's boxes into
// its best node and frees the rest, then lets the stronger of two overlapping survivors remove the
// other. A score of 0 marks a node that must not be reported, and freeResultNode takes such nodes
// out of the list for good.
VM_FD_NAMESPACE_BEGIN

void freeResultNode(FaceScannerAllocator* allocator, ResultNode* node) {
    if (!node) return;
    listUnlink(&node->link);
    for (void*& buffer : node->owned) {
        if (buffer) {
            allocator->ops->free(allocator, buffer);
            buffer = nullptr;
        }
    }
    allocator->ops->free(allocator, node);
}

namespace {

// Intersection area of two boxes, 0 when they do not overlap.
uint32_t intersection(const FdRect& a, const FdRect& b) {
    const int32_t iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const int32_t ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (iw <= 0 || ih <= 0) return 0;
    return static_cast<uint32_t>(iw) * static_cast<uint32_t>(ih);
}

uint32_t area(const FdRect& r) {
    return static_cast<uint32_t>(r.w) * static_cast<uint32_t>(r.h);
}

// intersection x 100 > area x percent, in unsigned 32-bit arithmetic.
bool covers(uint32_t inter, const FdRect& r, uint32_t percent) {
    return inter * 100u > area(r) * percent;
}

template <typename F>
void forEachNode(FdLink& head, F f) {
    for (FdLink* l = head.next; l != &head;) {
        // The next link is read before f runs, because f may free the node.
        FdLink* next = l->next;
        f(nodeFromLink(l));
        l = next;
    }
}

// a + b must not be 0; the representative's score b is non-zero by selection. Scores 300 and 100
// with x 100 and 120 give (30000 + 12000) / 400 = 105.
uint32_t weighted(uint32_t a, int32_t member, uint32_t b, int32_t rep) {
    return (a * static_cast<uint32_t>(member) + b * static_cast<uint32_t>(rep)) / (a + b);
}

}  // namespace

void FaceScanner::groupDetections() {
    FdLink& list = resultList;
    if (listEmpty(&list)) return;

    forEachNode(list, [](ResultNode* n) { n->result.id = 0; });
    int32_t groups = 0;
    for (FdLink* l = list.next; l != &list; l = l->next) {
        ResultNode* seed = nodeFromLink(l);
        if (seed->result.id != 0) continue;
        seed->result.id = ++groups;
        const uint32_t seedArea = area(seed->detectionBox);
        for (FdLink* m = list.next; m != &list; m = m->next) {
            ResultNode* node = nodeFromLink(m);
            if (node->result.id != 0 || node->detectionRoll != seed->detectionRoll) continue;
            const uint32_t inter = intersection(seed->detectionBox, node->detectionBox);
            if (inter == 0) continue;
            // The overlap must exceed 40 percent of both boxes: a 100 x 100 box inside a 200 x 200
            // one covers only 25 percent of it and stays out of its group. Nodes are compared with
            // the seed, not with one another.
            if (inter * 100u > seedArea * 40u && covers(inter, node->detectionBox, 40))
                node->result.id = groups;
        }
    }

    FdLink reps;
    listInit(&reps);
    // Each round takes only the representative off the list; merged members stay behind until a
    // number without a scoring member frees them.
    for (int32_t g = 1; !listEmpty(&list); ++g) {
        ResultNode* frontal = nullptr;
        ResultNode* other = nullptr;
        for (FdLink* l = list.next; l != &list; l = l->next) {
            ResultNode* n = nodeFromLink(l);
            if (n->result.id != g || n->score == 0) continue;
            // A frontal node represents the group even when a non-frontal one scores higher; on
            // equal scores the earlier node stays.
            ResultNode*& best = n->detectionView == 0 ? frontal : other;
            if (!best || n->score > best->score) best = n;
        }
        ResultNode* rep = frontal ? frontal : other;
        if (!rep) {
            // No scoring member: the numbering has run out; drop whatever is left.
            forEachNode(list, [this](ResultNode* n) { freeResultNode(allocator, n); });
            break;
        }
        const uint32_t b = rep->score;
        for (FdLink* l = list.next; l != &list; l = l->next) {
            ResultNode* m = nodeFromLink(l);
            if (m->result.id != g) continue;
            const uint32_t w = static_cast<uint32_t>(m->detectionBox.w);
            const uint32_t repWidth = static_cast<uint32_t>(rep->detectionBox.w) * 100u;
            // The ratio of the widths must lie strictly between 0.8 and 1.2: for a representative
            // 100 wide, members 84 to 124 wide are averaged in. The width is the running one, so
            // list order affects the result.
            if (!(w * 80u < repWidth && repWidth < w * 120u)) continue;
            const uint32_t a = m->score;
            FdRect& r = rep->detectionBox;
            const FdRect& d = m->detectionBox;
            r = FdRect{static_cast<int32_t>(weighted(a, d.x, b, r.x)),
                       static_cast<int32_t>(weighted(a, d.y, b, r.y)),
                       static_cast<int32_t>(weighted(a, d.w, b, r.w)),
                       static_cast<int32_t>(weighted(a, d.h, b, r.h))};
        }
        rep->reportedBox = rep->detectionBox;
        rep->boxCopy = rep->detectionBox;
        listUnlink(&rep->link);
        listAppend(&reps, &rep->link);
    }

    // The representatives become the result list.
    if (!listEmpty(&reps)) {
        // The list is empty by now, so its links can be overwritten. reps is a local head, so the
        // end nodes must be pointed back at list before it goes out of scope.
        list.next = reps.next;
        list.prev = reps.prev;
        list.next->prev = &list;
        list.prev->next = &list;
    } else {
        listInit(&list);
    }

    // Suppression: frontal beats non-frontal, else the larger area x score survives.
    for (FdLink* p = list.next; p != &list; p = p->next) {
        ResultNode* P = nodeFromLink(p);
        for (FdLink* q = list.next; q != &list; q = q->next) {
            if (q == p) continue;
            ResultNode* Q = nodeFromLink(q);
            const uint32_t inter = intersection(P->detectionBox, Q->detectionBox);
            if (inter == 0) continue;
            // Here one covered box is enough, so a small box inside a large one, which grouping
            // kept apart, is settled now. Roll plays no part.
            if (!covers(inter, P->detectionBox, 40) && !covers(inter, Q->detectionBox, 40)) continue;
            const bool pFrontal = P->detectionView == 0, qFrontal = Q->detectionView == 0;
            if (pFrontal != qFrontal) {
                (pFrontal ? Q : P)->score = 0;
                continue;
            }
            // 64-bit so that large faces with high scores cannot wrap and pick the wrong one.
            const uint64_t pw = static_cast<uint64_t>(area(P->detectionBox)) * P->score;
            // On a tie P loses; when the pair comes round in the other order its score is 0 and it
            // loses again, so the tie does not remove both.
            const uint64_t qw = static_cast<uint64_t>(area(Q->detectionBox)) * Q->score;
            (qw < pw ? Q : P)->score = 0;
        }
    }
    // Losers are freed only now, because the loops above still hold links to them.
    forEachNode(list, [this](ResultNode* n) {
        if (n->score == 0) freeResultNode(allocator, n);
    });
}

VM_FD_NAMESPACE_END
