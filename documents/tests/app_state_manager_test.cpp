// The face-overlay switches: every call announces itself, and the panel's way of
// calling turns one switch off when it turns the other on.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "documents/AppStateManager.h"

namespace {

TEST(AppStateManager, EveryCallAnnouncesAndStoresBothSwitches) {
    AppStateManager* m = AppStateManager::instance();
    ASSERT_EQ(m, AppStateManager::instance());
    QSignalSpy spy(m, &AppStateManager::faceStateChanged);
    struct Call {
        const char* name;
        int setter;  // 0 setFaceState, 1 setShowDetectedFaces
        bool a, b;
        bool controlPoints, detectedFaces;
    };
    const Call calls[] = {
        {"both off", 0, false, false, false, false},
        {"the same again", 0, false, false, false, false},
        {"detected faces on", 1, true, false, false, true},
        {"detected faces on again", 1, true, false, false, true},
        // The control-points box sends (checked, false): detected faces go off.
        {"control points box checked", 0, true, false, true, false},
        {"detected-faces box checked", 0, false, true, false, true},
        {"detected faces off", 1, false, false, false, false},
    };
    int n = 0;
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        if (c.setter == 0)
            m->setFaceState(c.a, c.b);
        else
            m->setShowDetectedFaces(c.a);
        EXPECT_EQ(spy.count(), ++n);
        EXPECT_EQ(m->showControlPoints(), c.controlPoints);
        EXPECT_EQ(m->showDetectedFaces(), c.detectedFaces);
    }
    m->setFaceState(false, false);
}

}  // namespace
