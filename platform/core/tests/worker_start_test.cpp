// The background applier when the system has no thread to give: a refused start of either
// worker leaves the applier able to apply the next request.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "vmplat/core/PlatformWorker.h"

namespace {

struct Set {
    explicit Set(int id) : id(id) {}
    int id;
};
using Applier = vmplat::BackgroundApplier<Set>;

struct Recorder {
    std::mutex m;
    std::vector<int> applied;
    Applier::Apply apply() {
        return [this](Applier::Request& r, const std::atomic<bool>&) {
            std::lock_guard<std::mutex> hold(m);
            applied.push_back(r.set->id);
        };
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> hold(m);
        return applied;
    }
};

vmplat::PlatformWorker::Hooks refusing() {
    vmplat::PlatformWorker::Hooks hooks;
    hooks.refuseThread = [] { return true; };
    return hooks;
}

TEST(BackgroundApplierStart, AChainThatCouldNotStartLeavesTheNextRequestApplied) {
    std::atomic<bool> stop{false};
    Recorder rec;
    Applier applier(stop, rec.apply());
    applier.setChainWorkerHooks(refusing());
    applier.request(std::make_unique<Set>(1), nullptr, nullptr);
    applier.waitIdle();  // no thread ran: returns at once
    EXPECT_TRUE(rec.seen().empty());
    EXPECT_TRUE(applier.hasPending()) << "the request waits for the next start";
    // Threads are to be had again: the next request starts the chain and is the one applied.
    applier.setChainWorkerHooks({});
    applier.request(std::make_unique<Set>(2), nullptr, nullptr);
    applier.waitIdle();
    EXPECT_EQ(rec.seen(), std::vector<int>{2});
    EXPECT_FALSE(applier.hasPending());
}

TEST(BackgroundApplierStart, AnApplyThatCouldNotStartIsDroppedAndTheChainEnds) {
    std::atomic<bool> stop{false};
    Recorder rec;
    Applier applier(stop, rec.apply());
    applier.setApplyWorkerHooks(refusing());
    applier.request(std::make_unique<Set>(1), nullptr, nullptr);
    applier.waitIdle();
    EXPECT_TRUE(rec.seen().empty());
    EXPECT_FALSE(applier.hasPending());
    applier.setApplyWorkerHooks({});
    applier.request(std::make_unique<Set>(2), nullptr, nullptr);
    applier.waitIdle();
    EXPECT_EQ(rec.seen(), std::vector<int>{2});
}

}  // namespace
