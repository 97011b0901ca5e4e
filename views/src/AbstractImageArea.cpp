/*
 * Registers the view's enums, the shared image pointer and the load types with Qt's meta-type
 * system, so that they can travel in queued signals; a function-local static keeps repeated calls
 * from registering them again.
 */
#include "views/AbstractImageArea.h"

#include "documents/VmrImage.h"

AbstractImageArea::~AbstractImageArea() = default;

void registerImageAreaMetaTypes() {
    static const bool once = [] {
        qRegisterMetaType<AbstractImageArea::ZoomMode>("AbstractImageArea::ZoomMode");
        qRegisterMetaType<AbstractImageArea::DisplayMode>("AbstractImageArea::DisplayMode");
        qRegisterMetaType<AbstractImageArea::OverlayTarget>("AbstractImageArea::OverlayTarget");
        qRegisterMetaType<SharedVmrImage>("SharedVmrImage");
        qRegisterMetaType<ImageTypes>("ImageTypes");
        qRegisterMetaType<LoadStatus>("LoadStatus");
        return true;
    }();
    Q_UNUSED(once);
}
