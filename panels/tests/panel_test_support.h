// Shared by the panel tests: finding a panel's controls by object name and the round
// trip through setParams and fillParams that every panel must pass.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "controls/VMRParamsFill.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"

namespace paneltest {

template <class T>
T* child(QWidget* panel, const char* name) {
    T* found = panel->findChild<T*>(QString::fromLatin1(name));
    if (!found) ADD_FAILURE() << "no child " << name;
    return found;
}

inline QVMRParams blockWith(const std::function<void(VMRParams&)>& edit) {
    VMRParams p = defaultParams();
    edit(p);
    return QVMRParams::fromBlock(p);
}

// A named accessor so a failing round trip says which field came back different.
struct Field {
    const char* name;
    std::function<double(const VMRParams&)> get;
};
#define VM_FIELD(f) paneltest::Field{#f, [](const VMRParams& p) { return static_cast<double>(p.f); }}

// setParams(p), then fillParams into a copy: the copy must equal p in every listed
// field (and as a whole), and the panel must not report a change meanwhile.
template <class Panel>
void expectRoundTrip(Panel* panel, const QVMRParams& p, const std::vector<Field>& fields, const std::string& label) {
    SCOPED_TRACE(label);
    QSignalSpy spy(panel, SIGNAL(changed(bool)));
    panel->setParams(&p);
    QVMRParams copy(p);
    panel->fillParams(&copy);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    for (const Field& f : fields)
        EXPECT_EQ(f.get(copy.block(0)), f.get(p.block(0))) << "field " << f.name;
    EXPECT_TRUE(copy.equals(p));
}

// A round-trip case: a label and the change made to the default block.
struct Case {
    std::string label;
    std::function<void(VMRParams&)> edit;
};

// A panel shown on its own with fresh settings, its controls found by name.
template <class Panel>
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        panel = std::make_unique<Panel>();
        panel->show();
        QCoreApplication::processEvents();
    }
    template <class T>
    T* get(const char* name) {
        return child<T>(panel.get(), name);
    }
    QVMRParams fillFrom(const QVMRParams& p) {
        QVMRParams copy(p);
        panel->fillParams(&copy);
        return copy;
    }
    std::unique_ptr<Panel> panel;
};

}  // namespace paneltest
