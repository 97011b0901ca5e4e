/* The record must stay plain C: the filter plug-in's host side is C. */
#include "vmsys/filterhost.h"

/* The C compiler computes each value here, so the C++ tests can set it against their own sizeof
   and offsetof. */
size_t vmFilterRecordSizeFromC(void) {
    return sizeof(VmFilterRecord);
}
size_t vmBufferProcsSizeFromC(void) {
    return sizeof(VmBufferProcs);
}
/* The procedure is the last member, so its offset shifts when an earlier field changes enough to
   move it. */
size_t vmBufferProcsFreeOffsetFromC(void) {
    return offsetof(VmBufferProcs, freeProc);
}
size_t vmFilterRecordBigDocumentOffsetFromC(void) {
    return offsetof(VmFilterRecord, bigDocument);
}
size_t vmPixelMapBaseAddrOffsetFromC(void) {
    return offsetof(VmPixelMap, baseAddr);
}
size_t vmFilterRecordDescriptorOffsetFromC(void) {
    return offsetof(VmFilterRecord, descriptorParameters);
}
size_t vmReadProcsStringOffsetFromC(void) {
    return offsetof(VmReadDescriptorProcs, getStringProc);
}
size_t vmAboutRecordSuiteOffsetFromC(void) {
    return offsetof(VmAboutRecord, basicSuite);
}
