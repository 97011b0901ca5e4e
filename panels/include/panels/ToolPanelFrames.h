// The empty frame the window's placeholders share; crop, graduated filter and finishing
// are real panels, pulled in here for the window. A frame never reports a change and
// leaves parameters as they are, so no stand-in claims to correct anything.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "documents/CropSettings.h"
#include "documents/VmrImage.h"
#include "panels/CropWidget.h"
#include "panels/FinishingToolsWidget.h"
#include "panels/GenericToolWidget.h"
#include "panels/GraduatedFilterWidget.h"
#include "panels/VMRParamsFill.h"

class GlobalOperationsManager;
class LookGroup;
class QAction;
class QLabel;
struct VMRRAWParams;

// An empty, titled panel frame.
class EmptyToolFrame : public GenericToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    EmptyToolFrame(const QString& title, QWidget* parent);
    void fillParams(QVMRParams* params) override { Q_UNUSED(params); }
    void setParams(const QVMRParams* params) override {
        Q_UNUSED(params);
        ++paramsSetCount_;
    }
    QString title() const;
    // How often the window has set the panel's (absent) controls from parameters.
    int paramsSetCount() const { return paramsSetCount_; }

private:
    QLabel* title_ = nullptr;
    int paramsSetCount_ = 0;
};
