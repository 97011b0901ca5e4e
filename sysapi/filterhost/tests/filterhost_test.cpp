/*
 * Checks that the filter record has the same layout in C and C++, and that the rectangle helpers
 * pick the right coordinates for the record they are given. The layout tests compare numbers
 * returned by C functions with the C++ values. The remaining tests build zeroed records on the
 * stack and vary structSize, the big-document pointer and its coords32 flag, which together decide
 * whether the helpers use 32-bit fields, 16-bit fields or none.
 */
#include "vmsys/filterhost.h"

#include <gtest/gtest.h>

// C linkage is needed because the definitions are compiled as C; with C++ name mangling these
// would not link.
extern "C" size_t vmFilterRecordSizeFromC(void);
extern "C" size_t vmBufferProcsSizeFromC(void);
extern "C" size_t vmBufferProcsFreeOffsetFromC(void);

// A C host and a C++ plug-in must agree on every offset.
TEST(FilterHostRecord, CAndCppAgreeOnLayout) {
    EXPECT_EQ(vmFilterRecordSizeFromC(), sizeof(VmFilterRecord));
    EXPECT_EQ(vmBufferProcsSizeFromC(), sizeof(VmBufferProcs));
    EXPECT_EQ(vmBufferProcsFreeOffsetFromC(), offsetof(VmBufferProcs, freeProc));
}

extern "C" size_t vmFilterRecordBigDocumentOffsetFromC(void);
extern "C" size_t vmPixelMapBaseAddrOffsetFromC(void);

TEST(FilterHostRecord, CAndCppAgreeOnTransferMembers) {
    EXPECT_EQ(vmFilterRecordBigDocumentOffsetFromC(), offsetof(VmFilterRecord, bigDocument));
    EXPECT_EQ(vmPixelMapBaseAddrOffsetFromC(), offsetof(VmPixelMap, baseAddr));
}

extern "C" size_t vmFilterRecordDescriptorOffsetFromC(void);
extern "C" size_t vmReadProcsStringOffsetFromC(void);
extern "C" size_t vmAboutRecordSuiteOffsetFromC(void);

TEST(FilterHostRecord, CAndCppAgreeOnPluginMembers) {
    EXPECT_EQ(vmFilterRecordDescriptorOffsetFromC(), offsetof(VmFilterRecord, descriptorParameters));
    EXPECT_EQ(vmReadProcsStringOffsetFromC(), offsetof(VmReadDescriptorProcs, getStringProc));
    EXPECT_EQ(vmAboutRecordSuiteOffsetFromC(), offsetof(VmAboutRecord, basicSuite));
}

// A host built before the plug-in members were appended still transfers images; the
// plug-in members read as absent there.
TEST(FilterHostRecord, EarlierHostsKeepTransferring) {
    VmFilterRecord r{};
    // The size ends exactly where the parameters member starts, 152 of 216 bytes: enough for the
    // transfer check, too short for the plug-in one. The big document does the same with 72 of 80
    // bytes.
    r.structSize = vmsys::kFilterRecordTransferSize;
    VmBigDocument big{};
    big.structSize = vmsys::kBigDocumentRectsSize;
    big.coords32 = 1;
    r.bigDocument = &big;
    EXPECT_TRUE(vmsys::hostHasTransfer(&r));
    EXPECT_TRUE(vmsys::hostUses32BitCoords(&r));
    EXPECT_FALSE(vmsys::hostHasPluginMembers(&r));
    EXPECT_FALSE(vmsys::bigDocumentHasImageSize(&big));
    r.structSize = sizeof r;
    big.structSize = sizeof big;
    EXPECT_TRUE(vmsys::hostHasPluginMembers(&r));
    EXPECT_TRUE(vmsys::bigDocumentHasImageSize(&big));
}

namespace {

// Gives a full-size record with no big document; the input, output and mask rectangles start as
// zeros, which later checks rely on.
VmFilterRecord transferRecord() {
    VmFilterRecord r{};
    r.structSize = sizeof r;
    r.version = VM_FILTER_RECORD_VERSION;
    r.filterRect = VmRect16{10, 20, 510, 1020};
    return r;
}

}  // namespace

TEST(FilterHostRects, SixteenAndThirtyTwoBitCoordinates) {
    struct Case {
        const char* name;
        bool big;
        int32_t coords32;
        VmRect32 written;
        VmRect32 readBack;
    };
    // In the clamping case -40000 becomes -32768 and 70000 becomes 32767, while 32767 just fits.
    // The third case attaches a big document with coords32 at 0, so the 16-bit fields must still
    // be used.
    const Case cases[] = {
        {"16-bit", false, 0, {1, 2, 300, 400}, {1, 2, 300, 400}},
        {"16-bit clamps values that do not fit",
         false,
         0,
         {-40000, 0, 70000, 32767},
         {-32768, 0, 32767, 32767}},
        {"big document without its flag", true, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"32-bit", true, 1, {0, 0, 70000, 100000}, {0, 0, 70000, 100000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmFilterRecord r = transferRecord();
        VmBigDocument big{};
        big.structSize = sizeof big;
        big.coords32 = c.coords32;
        big.filterRect32 = VmRect32{0, 0, 70000, 100000};
        if (c.big) r.bigDocument = &big;
        for (vmsys::HostRect which :
             {vmsys::HostRect::Input, vmsys::HostRect::Output, vmsys::HostRect::Mask}) {
            vmsys::setHostRect(&r, which, c.written);
            const VmRect32 got = vmsys::hostRect(&r, which);
            EXPECT_EQ(got.top, c.readBack.top);
            EXPECT_EQ(got.left, c.readBack.left);
            EXPECT_EQ(got.bottom, c.readBack.bottom);
            EXPECT_EQ(got.right, c.readBack.right);
        }
        // The loop never writes this rectangle, so it shows which source is read: 510 by 1020 from
        // the record, or 70000 by 100000 from the big document.
        const VmRect32 filter = vmsys::hostRect(&r, vmsys::HostRect::Filter);
        EXPECT_EQ(filter.bottom, c.coords32 ? 70000 : 510);
        EXPECT_EQ(filter.right, c.coords32 ? 100000 : 1020);
        // The 16-bit members stay untouched while the 32-bit ones are in use.
        if (c.coords32) {
            EXPECT_EQ(r.inRect.bottom, 0);
        }
    }
}

TEST(FilterHostRects, ShortRecordsReadEmptyAndIgnoreWrites) {
    // A host that built only the buffer-suite part of the record.
    VmFilterRecord r = transferRecord();
    // This makes structSize 16, below the 152 the helpers require, so the write is dropped and the
    // filter rectangle reads as empty although its memory holds 510.
    r.structSize = offsetof(VmFilterRecord, filterRect);
    vmsys::setHostRect(&r, vmsys::HostRect::Input, VmRect32{1, 1, 2, 2});
    EXPECT_EQ(r.inRect.bottom, 0);
    EXPECT_EQ(vmsys::hostRect(&r, vmsys::HostRect::Filter).bottom, 0);
    EXPECT_EQ(vmsys::hostRect(nullptr, vmsys::HostRect::Filter).right, 0);
    // The plug-in never moves the host's filter rectangle.
    r.structSize = sizeof r;
    vmsys::setHostRect(&r, vmsys::HostRect::Filter, VmRect32{0, 0, 1, 1});
    EXPECT_EQ(r.filterRect.bottom, 510);
}
