// Walk plans: per-geometry integral offsets of a cascade's classifiers, and the walk over them.
#include "walk_plans.h"

VM_FD_NAMESPACE_BEGIN

namespace {

int tableIndex(const EvaluatorTable* table) {
    for (int t = 0; t < kSymmetryCount; ++t)
        if (table == &kEvaluatorTables[t]) return t;
    return -1;
}

uint32_t classifierCount(const CascadeModel& cascade) {
    uint64_t n = 0;
    for (uint32_t s = 0; s < cascade.stageCount; ++s) n += cascade.stages[s].count;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Every classifier fits a plan record: no centre-surround features, whose sixteen corner
// reads do not fit (only eye cascades have them).
bool plannable(const CascadeModel& cascade) {
    for (uint32_t s = 0; s < cascade.stageCount; ++s)
        for (uint32_t i = 0; i < cascade.stages[s].count; ++i) {
            const uint8_t kind = cascade.stages[s].at(i)->kind;
            if (kind >= kFeatureKindCount || kind == kCentreSurround) return false;
        }
    return true;
}

// Lays out classifiers until at least `need` are ready (a few more at a time, since walks that
// get this far often go on).
void planUpTo(WalkPlan& plan, uint32_t need) {
    const CascadeModel& cascade = *plan.cascade;
    const FeaturePlanner* planners = kFeaturePlanners[plan.tableIndex].data();
    uint32_t target = need + 8;
    if (target > plan.total) target = plan.total;
    while (plan.ready < target) {
        const CascadeStage& stage = cascade.stages[plan.nextStage];
        if (plan.nextInStage >= stage.count) {
            ++plan.nextStage;
            plan.nextInStage = 0;
            continue;
        }
        const WeakClassifier& wc = *stage.at(plan.nextInStage);
        planners[wc.kind](wc, plan.modelSize, plan.scale, plan.rowLength, plan.features[plan.ready]);
        ++plan.ready;
        ++plan.nextInStage;
    }
}

}  // namespace

void planWalkUpTo(WalkPlan& plan, uint32_t need) {
    planUpTo(plan, need);
}

uint32_t walkMandatory(const WalkPlan& plan) {
    return (static_cast<uint32_t>(plan.cascade->classifierTotal) + 4u) >> 3;
}

uint32_t walkAllowance(const WalkPlan& plan, int32_t tolerance, int32_t roll) {
    uint32_t allowance = (static_cast<uint32_t>(tolerance) * walkMandatory(plan)) >> 7;
    const bool axisRoll = roll == 0 || roll == 90 || roll == -90 || roll == 180;
    if (!(axisRoll && plan.modelSize >= 22)) allowance = ((allowance + 1u) << 9) >> 10;
    return allowance;
}

namespace {

// Wide: the plan's windows are over kWideWindowScale, their rectangle features binned in 64 bits.
template <bool Wide>
int finishWalk(WalkPlan& plan, const uint32_t* origin, int32_t contrastFactor, int32_t areaFactor,
               int32_t tolerance, WalkState state) {
    auto outputOf = [&](const PlannedFeature& f) __attribute__((always_inline))->int {
        if constexpr (Wide) {
            if (f.block) return plannedBlockOutput(f, origin);
            const int32_t sum = static_cast<int32_t>(plannedRectSum(f, origin));
            return f.outputs[wideWindowBin(sum, contrastFactor, f.shift, plan.scale)];
        } else {
            return plannedOutput(f, origin, contrastFactor, areaFactor);
        }
    };
    const CascadeModel& cascade = *plan.cascade;
    const uint32_t total = plan.total;
    int32_t sum = state.sum;
    if (tolerance <= 0) {
        for (uint32_t i = state.next; i < total; ++i) {
            if (i >= plan.ready) planUpTo(plan, i + 1);
            const PlannedFeature& f = plan.features[i];
            sum += outputOf(f);
            if (sum < f.threshold) return -1;
        }
    } else {
        const uint32_t mandatory = walkMandatory(plan);
        uint32_t allowance = state.allowance;
        int32_t previousThreshold = state.previousThreshold;
        for (uint32_t i = state.next; i < total; ++i) {
            if (i >= plan.ready) planUpTo(plan, i + 1);
            const PlannedFeature& f = plan.features[i];
            const int32_t output = outputOf(f);
            if (sum + output < f.threshold) {
                if (i < mandatory || allowance == 0) return -1;
                --allowance;
                sum += f.threshold - previousThreshold;
            } else {
                sum += output;
            }
            previousThreshold = f.threshold;
        }
    }
    const uint32_t product =
        static_cast<uint32_t>(sum - cascade.bias) * static_cast<uint32_t>(cascade.scoreScale);
    return static_cast<int>(product >> 16);
}

// Kept out of line: wide windows are few, and the usual walk stays as compact as before.
__attribute__((noinline)) int finishWideWalk(WalkPlan& plan, const uint32_t* origin, int32_t contrastFactor,
                                             int32_t tolerance, WalkState state) {
    return finishWalk<true>(plan, origin, contrastFactor, 1, tolerance, state);
}

}  // namespace

int finishPlannedCascade(WalkPlan& plan, const uint32_t* origin, int32_t contrastFactor, int32_t areaFactor,
                         int32_t tolerance, WalkState state) {
    if (__builtin_expect(plan.scale > kWideWindowScale, 0))
        return finishWideWalk(plan, origin, contrastFactor, tolerance, state);
    return finishWalk<false>(plan, origin, contrastFactor, areaFactor, tolerance, state);
}

void clearWalkPlans(WalkPlanCache& cache) {
    cache.clock = 0;
    cache.refusedNext = 0;
    for (const CascadeModel*& r : cache.refused) r = nullptr;
    for (WalkPlan& p : cache.plans) {
        p.cascade = nullptr;
        p.table = nullptr;
        p.ready = 0;
        p.total = 0;
        p.lastUse = 0;
    }
}

WalkPlan* findWalkPlan(WalkPlanCache& cache, const CascadeModel& cascade, const EvaluatorTable* table,
                       int32_t scale, int32_t modelSize, int32_t rowLength) {
    // Spread the key over the sets: one scale's cascades and tables differ only in a few
    // pointer bits.
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&cascade));
    h = (h ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(table)) * 0x9E3779B97F4A7C15ull) *
        0xBF58476D1CE4E5B9ull;
    h ^= (static_cast<uint64_t>(static_cast<uint32_t>(scale)) << 32 | static_cast<uint32_t>(rowLength)) +
         static_cast<uint64_t>(modelSize);
    h *= 0x94D049BB133111EBull;
    const uint32_t set = static_cast<uint32_t>(h >> 59) % WalkPlanCache::kSets;
    WalkPlan* ways = &cache.plans[set * WalkPlanCache::kWays];
    ++cache.clock;
    WalkPlan* victim = &ways[0];
    for (uint32_t w = 0; w < WalkPlanCache::kWays; ++w) {
        WalkPlan& p = ways[w];
        if (p.cascade == &cascade && p.table == table && p.scale == scale && p.modelSize == modelSize &&
            p.rowLength == rowLength) {
            p.lastUse = cache.clock;
            return &p;
        }
        if (p.lastUse < victim->lastUse) victim = &p;
    }
    // A missing plan: check that this cascade and table can have one (remembering the
    // cascades that cannot, so their windows do not pay for the check every time).
    for (const CascadeModel* r : cache.refused)
        if (r == &cascade) return nullptr;
    const uint32_t total = classifierCount(cascade);
    const int t = tableIndex(table);
    if (t < 0) return nullptr;
    if (total == 0 || total > kMaxPlannedClassifiers || !plannable(cascade)) {
        cache.refused[cache.refusedNext++ % WalkPlanCache::kRefused] = &cascade;
        return nullptr;
    }
    WalkPlan& p = *victim;
    p.tableIndex = t;
    p.cascade = &cascade;
    p.table = table;
    p.scale = scale;
    p.modelSize = modelSize;
    p.rowLength = rowLength;
    p.ready = 0;
    p.total = total;
    p.nextStage = 0;
    p.nextInStage = 0;
    p.lastUse = cache.clock;
    return &p;
}

int runPlannedCascade(WalkPlan& plan, const uint32_t* origin, int32_t contrastFactor, int32_t areaFactor,
                      int32_t tolerance, int32_t roll) {
    // As runCascade: a tolerant walk forgives a few failures after a mandatory prefix, half
    // the allowance off the square's axes and for small models.
    const WalkState start{0, 0, tolerance > 0 ? walkAllowance(plan, tolerance, roll) : 0u, 0};
    return finishPlannedCascade(plan, origin, contrastFactor, areaFactor, tolerance, start);
}

VM_FD_NAMESPACE_END
