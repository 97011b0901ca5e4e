// The window on a screen of device pixel ratio 2: zoom texts and the slider count screen
// pixels, so zoom 0.5 (one image pixel per screen pixel) reads 100%.
#include <cstdlib>

#include "views/ImageArea.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// Before the application object exists.
const bool g_scaled = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

TEST(HighDpiWindowTest, ZoomReadsInScreenPixels) {
    ASSERT_TRUE(g_scaled);
    WindowUnderTest w(desktopOptions({smallJpeg(scratch() + "/hidpi", "a.jpg")}));
    ASSERT_DOUBLE_EQ(w.window->devicePixelRatioOfScreen(), 2.0);
    ImageArea* area = w.window->form()->pageGridView->currentItem()->imageArea();
    area->setZoom(0.5f);
    EXPECT_EQ(w.window->form()->zoomLabel->text(), "100%");
    EXPECT_EQ(w.window->form()->zoomSlider->value(), 100);
    w.window->form()->zoomSlider->setValue(150);
    EXPECT_FLOAT_EQ(area->zoom(), 0.75f);
    // Ctrl+1 shows one image pixel per screen pixel.
    w.window->zoomActions().first()->trigger();
    EXPECT_FLOAT_EQ(area->zoom(), 0.5f);
}

}  // namespace
