// The cascade walk: sums weak-classifier outputs against non-decreasing thresholds.
#include "cascade_model.h"

// Scores one window by adding up weak-classifier outputs, each computed by the evaluator that the
// classifier's kind selects, and checking the running sum against a threshold after every step.
// Without tolerance the first shortfall rejects the window with -1; with it, a limited number of
// later shortfalls is forgiven. A surviving sum's margin over the bias is scaled into the returned
// score.
VM_FD_NAMESPACE_BEGIN

int runCascade(const WindowContext& context, const CascadeModel& cascade) {
    const FeatureEvaluator* evaluate = context.evaluators->evaluate;
    int32_t sum = 0;
    if (context.tolerance <= 0) {
        for (uint32_t s = 0; s < cascade.stageCount; ++s) {
            const CascadeStage& stage = cascade.stages[s];
            for (uint32_t i = 0; i < stage.count; ++i) {
                const WeakClassifier& wc = *stage.at(i);
                sum += evaluate[wc.kind](context, wc);
                if (sum < wc.threshold) return -1;
            }
        }
    } else {
        // A few failures are tolerated after a mandatory prefix; rolls off the square's
        // axes and small models get half the allowance.
        const uint32_t mandatory = (static_cast<uint32_t>(cascade.classifierTotal) + 4u) >> 3;
        uint32_t allowance = (static_cast<uint32_t>(context.tolerance) * mandatory) >> 7;
        const int roll = context.roll;
        const bool axisRoll = roll == 0 || roll == 90 || roll == -90 || roll == 180;
        // Halves the allowance rounding up, so 3 becomes 2 and a lone 1 stays 1.
        if (!(axisRoll && context.modelSize >= 22)) allowance = ((allowance + 1u) << 9) >> 10;
        uint32_t index = 0;
        int32_t previousThreshold = 0;
        for (uint32_t s = 0; s < cascade.stageCount; ++s) {
            const CascadeStage& stage = cascade.stages[s];
            for (uint32_t i = 0; i < stage.count; ++i, ++index) {
                const WeakClassifier& wc = *stage.at(i);
                const int32_t output = evaluate[wc.kind](context, wc);
                if (sum + output < wc.threshold) {
                    if (index < mandatory || allowance == 0) return -1;
                    --allowance;
                    // A forgiven classifier moves the sum by the rise in threshold instead of its
                    // output, so the margin over the threshold stays what it was before.
                    sum += wc.threshold - previousThreshold;
                } else {
                    sum += output;
                }
                previousThreshold = wc.threshold;
            }
        }
    }
    const uint32_t product =
        static_cast<uint32_t>(sum - cascade.bias) * static_cast<uint32_t>(cascade.scoreScale);
    return static_cast<int>(product >> 16);
}

VM_FD_NAMESPACE_END
