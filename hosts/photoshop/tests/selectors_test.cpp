// The small selectors: handles, globals, memory limits and the host's rectangles.
#include <climits>

#include "plugin_fixture.h"

namespace vmtest {
namespace {

using Selectors = PluginTest;

// The handle is unlocked again before the pointer is returned, so that the tests' counts of locked
// handles are not disturbed. The pointer is good only while the handle exists, and the data slot
// must already hold one.
vmps::PluginGlobals* globalsOf(vmhost::FilterHost& host) {
    VmHandleProcs* p = host.record()->handleProcs;
    auto* g = reinterpret_cast<vmps::PluginGlobals*>(
        p->lockProc(p->hostData, reinterpret_cast<VmHandle>(host.dataSlot()), 0));
    p->unlockProc(p->hostData, reinterpret_cast<VmHandle>(host.dataSlot()));
    return g;
}

TEST_F(Selectors, ParametersAndPrepareMakeTheTwoHandles) {
    struct Case {
        const char* name;
        std::int16_t selector;
    };
    for (const Case& c : {Case{"parameters", VM_SELECTOR_PARAMETERS}, Case{"prepare", VM_SELECTOR_PREPARE}}) {
        SCOPED_TRACE(c.name);
        // A new host for each selector makes both start without handles; otherwise prepare would
        // find those that parameters made.
        vmhost::FilterHost& host = makeHost();
        EXPECT_EQ(host.call(c.selector), 0);
        ASSERT_NE(host.record()->parameters, nullptr);
        ASSERT_NE(host.dataSlot(), 0);
        EXPECT_EQ(host.handleSize(host.record()->parameters), 552);
        EXPECT_EQ(host.handleSize(reinterpret_cast<VmHandle>(host.dataSlot())), 64);
        EXPECT_EQ(globalsOf(host)->showDialog, 1);
        EXPECT_EQ(host.lockedHandles(), 0u);
    }
}

TEST_F(Selectors, PrepareKeepsShowDialogWhenBothHandlesExist) {
    vmhost::FilterHost& host = makeHost();
    ASSERT_EQ(host.call(VM_SELECTOR_PARAMETERS), 0);
    globalsOf(host)->showDialog = 0;  // as after an earlier start
    // A second mark beside showDialog: it shows whether the globals were left alone or cleared as
    // a whole.
    globalsOf(host)->cleared[0] = 7;
    EXPECT_EQ(host.call(VM_SELECTOR_PREPARE), 0);
    EXPECT_EQ(globalsOf(host)->showDialog, 0);
    EXPECT_EQ(globalsOf(host)->cleared[0], 7u);
    // A missing handle is made again and the globals start over.
    host.record()->parameters = nullptr;
    EXPECT_EQ(host.call(VM_SELECTOR_PREPARE), 0);
    EXPECT_EQ(globalsOf(host)->showDialog, 1);
    EXPECT_EQ(globalsOf(host)->cleared[0], 0u);
    EXPECT_EQ(host.lockedHandles(), 0u);
}

TEST_F(Selectors, FailedAllocationAndMissingHandles) {
    struct Case {
        const char* name;
        std::int64_t failFrom;
        bool parametersMade;
    };
    // Allocation 0 is the parameters handle and allocation 1 the globals. Failing from 1 therefore
    // leaves the first handle in place and the data slot empty, and the selector still reports
    // full memory.
    const Case cases[] = {
        {"nothing can be allocated", 0, false},
        {"only the parameters handle", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmhost::FilterHost& host = makeHost();
        host.failAllocationsFrom(c.failFrom);
        EXPECT_EQ(host.call(VM_SELECTOR_PARAMETERS), VM_HOST_MEM_FULL);
        EXPECT_EQ(host.record()->parameters != nullptr, c.parametersMade);
        EXPECT_EQ(host.dataSlot(), 0);
        EXPECT_EQ(host.lockedHandles(), 0u);
    }
    // Locking with a handle missing is refused and locks nothing.
    vmhost::FilterHost& host = makeHost();
    ASSERT_EQ(host.call(VM_SELECTOR_PARAMETERS), 0);
    std::intptr_t data = host.dataSlot();
    std::int16_t result = 0;
    vmps::PluginState& s = vmps::pluginState();
    host.record()->parameters = nullptr;
    // lockPluginGlobals() is called directly here, without the entry point, so the test fills in
    // the record, data and result pointers itself. Two of them point to locals of this test, and
    // TearDown clears the state afterwards.
    s.record = host.record();
    s.data = &data;
    s.result = &result;
    vmps::lockPluginGlobals();
    EXPECT_EQ(result, VM_HOST_BAD_PARAMETERS);
    EXPECT_EQ(s.globals, nullptr);
    EXPECT_EQ(host.lockedHandles(), 0u);
}

TEST_F(Selectors, MemoryLimitIsLoweredOnlyAndNeverWraps) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        bool big, mask;
        std::int32_t maxSpace;
        std::int32_t expected;
    };
    // The need is twice width x height x planes: 2 x 100 x 50 x 3 = 30000, or 40000 with a mask.
    // The smaller of this and the host's limit is expected, so a limit of 1000 stays 1000.
    const Case cases[] = {
        {"three planes", 100, 50, false, false, 1 << 30, 2 * 100 * 50 * 3},
        {"a selection adds a plane", 100, 50, false, true, 1 << 30, 2 * 100 * 50 * 4},
        {"never raised", 100, 50, false, false, 1000, 1000},
        // 2 x 20000 x 20000 x 3 wraps negative in 32 bits: the limit stays the host's.
        {"large document", 20000, 20000, true, false, 1 << 30, 1 << 30},
        {"large document and a small limit", 20000, 20000, true, false, 5000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host's document is described, not made: only sizes are read here.
        vmhost::FilterHost& host = makeHost(4, 4, 8, c.big);
        VmFilterRecord* r = host.record();
        // Points hold the vertical value first, so height comes before width. The 16-bit size is
        // narrowed, and a big host gets the full size in its 32-bit field as well.
        r->imageSize = VmPoint16{vmsys::narrowCoord(c.height), vmsys::narrowCoord(c.width)};
        if (c.big) r->bigDocument->imageSize32 = VmPoint32{c.height, c.width};
        // One byte is enough for a mask because only its presence matters here; it is static so
        // that the pointer in the record stays valid.
        static const std::uint8_t selection = 255;
        if (c.mask) r->maskData = &selection;
        r->maxSpace = c.maxSpace;
        EXPECT_EQ(host.call(VM_SELECTOR_PREPARE), 0);
        EXPECT_EQ(r->maxSpace, c.expected);
        EXPECT_EQ(r->bufferSpace, 0);
    }
    // The result stops at the largest 32-bit value: 100000 x 100000 x 4 is 40 thousand million.
    // The next product exceeds even 64 bits, so a wider type alone would not be enough.
    EXPECT_EQ(vmps::memoryNeed(100000, 100000, 4), INT32_MAX);
    EXPECT_EQ(vmps::memoryNeed(INT32_MAX, INT32_MAX, INT32_MAX), INT32_MAX);
    EXPECT_EQ(vmps::memoryNeed(0, 100, 3), 0);
}

TEST_F(Selectors, ContinueEmptiesTheRectanglesInTheCoordinatesInForce) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "32-bit coordinates" : "16-bit coordinates");
        vmhost::FilterHost& host = makeHost(40, 30, 8, big);
        VmFilterRecord* r = host.record();
        const VmRect16 sixteen{1, 2, 3, 4};
        // Both sets of rectangles get different non-zero values, so it can be seen which set the
        // selector emptied.
        r->inRect = r->outRect = r->maskRect = sixteen;
        if (big) r->bigDocument->inRect32 = r->bigDocument->outRect32 = r->bigDocument->maskRect32 = VmRect32{5, 6, 7, 8};
        EXPECT_EQ(host.call(VM_SELECTOR_CONTINUE), 0);
        for (auto which : {vmsys::HostRect::Input, vmsys::HostRect::Output, vmsys::HostRect::Mask}) {
            const VmRect32 got = vmsys::hostRect(r, which);
            // The four sides are combined with OR, which gives zero only if each of them is zero.
            EXPECT_EQ(got.top | got.left | got.bottom | got.right, 0);
        }
        if (big) {
            // The entry point switched the run to 32-bit coordinates; the 16-bit ones stay.
            EXPECT_EQ(r->bigDocument->coords32, 1);
            EXPECT_EQ(r->inRect.right, 4);
            EXPECT_EQ(r->outRect.bottom, 3);
            EXPECT_EQ(r->maskRect.top, 1);
        }
    }
}

TEST_F(Selectors, AboutLeavesTheRunAlone) {
    useUiLibrary(true);
    vmhost::FilterHost& host = makeHost(40, 30, 8, true);
    ASSERT_EQ(host.call(VM_SELECTOR_PARAMETERS), 0);
    // The parameters call went through the entry point, which switched 32-bit coordinates on.
    // Clearing the field makes it visible if about switches them on again.
    host.record()->bigDocument->coords32 = 0;
    VmHandleProcs* p = host.record()->handleProcs;
    // This lock is taken by the test and never released. A count of exactly 1 after about shows
    // that the selector neither added a lock nor dropped this one.
    p->lockProc(p->hostData, reinterpret_cast<VmHandle>(host.dataSlot()), 1);
    // The counter lives in the library and may carry calls from earlier tests, so only the
    // difference is compared.
    const int before = standinAboutCalls();
    EXPECT_EQ(host.about(), 0);
    EXPECT_EQ(standinAboutCalls(), before + 1);
    EXPECT_EQ(host.record()->bigDocument->coords32, 0);
    EXPECT_EQ(host.lockedHandles(), 1u);
    // The about selector builds the environment once; a later start keeps it.
    const vmps::PluginEnvironment* environment = vmps::pluginState().environment;
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(vmps::pluginState().environment, environment);
}

TEST_F(Selectors, NoHandleStaysLockedAndFinishLeavesNothing) {
    vmhost::FilterHost& host = makeHost();
    // All selectors go to one host in this order, since each step builds on the handles and state
    // left by the one before; the lock counts are checked after every step, not just at the end.
    const int selectors[] = {VM_SELECTOR_PARAMETERS, VM_SELECTOR_PREPARE, VM_SELECTOR_START, VM_SELECTOR_CONTINUE, 9,
                             VM_SELECTOR_FINISH};
    for (int selector : selectors) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(host.call(static_cast<std::int16_t>(selector)), 0);
        EXPECT_EQ(host.lockedHandles(), 0u);
        EXPECT_EQ(host.lockedBuffers(), 0u);
    }
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(vmps::pluginParamBlock(), nullptr);
    EXPECT_EQ(vmps::pluginState().platform, nullptr);
    // No creation is refused in this test, so every number counted as created stands for a real
    // platform and must be matched by a release.
    EXPECT_EQ(platformLog().created, platformLog().released);
}

}  // namespace
}  // namespace vmtest
