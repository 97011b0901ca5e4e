// The side-bar panels that have no controls yet (faces list, crop, graduated filter,
// finishing) as empty frames: each carries its title and the interface the window
// drives. They never report a change and leave parameters as they are, so no panel
// claims to correct anything.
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
#include "panels/GenericToolWidget.h"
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

class CropWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit CropWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("CROP"), parent) {}
    void setGlobalOperationsManager(GlobalOperationsManager* manager) { manager_ = manager; }
    GlobalOperationsManager* globalOperationsManager() const { return manager_; }
    void setCropSettings(const CropSettings& settings) { settings_ = settings; }
    CropSettings cropSettings() const { return settings_; }
    void imageChanged(QSize fullResSize, const CropSettings& settings);
    void setOverlayParent(QWidget* area) { overlayParent_ = area; }
    QWidget* overlayParent() const { return overlayParent_; }
public slots:
    void imageWillChange() {}
signals:
    void requestSettingsChange(CropSettings newSettings, bool userTriggered);
    void requestCropModeChange(bool enabled, bool userTriggered);

private:
    GlobalOperationsManager* manager_ = nullptr;
    CropSettings settings_;
    QWidget* overlayParent_ = nullptr;
};

class GraduatedFilterWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit GraduatedFilterWidget(QWidget* parent = nullptr)
        : EmptyToolFrame(QStringLiteral("GRADUATED FILTER"), parent) {}
    void setGlobalOperationsManager(GlobalOperationsManager* manager) { manager_ = manager; }
    GlobalOperationsManager* globalOperationsManager() const { return manager_; }
    void setSkyLookGroups(const QList<LookGroup*>& groups) { Q_UNUSED(groups); }
    void setFoliageLookGroups(const QList<LookGroup*>& green, const QList<LookGroup*>& brown) {
        Q_UNUSED(green);
        Q_UNUSED(brown);
    }
public slots:
    void activeImageAreaChanged(int idxOnPage, QWidget* newArea, QWidget* oldArea);
signals:
    void changed(bool moving);
    void maskChanging();
    void maskChangeFinished();

private:
    GlobalOperationsManager* manager_ = nullptr;
};

class FinishingToolsWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit FinishingToolsWidget(QWidget* parent = nullptr)
        : EmptyToolFrame(QStringLiteral("FINISHING TOOLS"), parent) {}
signals:
    void changed(bool moving);
};

// The separate RAW editor window. It has no development controls yet: it closes at
// once and hands every image back unchanged.
class RawEditorWindow : public QWidget {
    Q_OBJECT
public:
    explicit RawEditorWindow(QWidget* parent = nullptr);
    void openImages(const QList<SharedVmrImage>& images, const SharedVmrImage& current);
signals:
    void closed(QHash<SharedVmrImage, SharedVmrImage> changes);
};
