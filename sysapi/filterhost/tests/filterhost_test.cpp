#include "vmsys/filterhost.h"

#include <gtest/gtest.h>

extern "C" size_t vmFilterRecordSizeFromC(void);
extern "C" size_t vmBufferProcsSizeFromC(void);
extern "C" size_t vmBufferProcsFreeOffsetFromC(void);

// A C host and a C++ plug-in must agree on every offset.
TEST(FilterHostRecord, CAndCppAgreeOnLayout) {
    EXPECT_EQ(vmFilterRecordSizeFromC(), sizeof(VmFilterRecord));
    EXPECT_EQ(vmBufferProcsSizeFromC(), sizeof(VmBufferProcs));
    EXPECT_EQ(vmBufferProcsFreeOffsetFromC(), offsetof(VmBufferProcs, freeProc));
}
