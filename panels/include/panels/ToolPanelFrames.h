// The tool panels of the right side bar as empty frames: each carries its title and
// the interface the window drives, but has no controls yet (crop, graduated filter and
// finishing are real panels, pulled in here for the window). They never report a change
// and leave parameters as they are, so no panel claims to correct anything.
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
class SFBFacesModel;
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


class ToneWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit ToneWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("TONE"), parent) {}
signals:
    void changed(bool changed);
};

class ColorWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit ColorWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("COLOR"), parent) {}
    void setSkyLookGroups(const QList<LookGroup*>& groups) { Q_UNUSED(groups); }
    void setFoliageLookGroups(const QList<LookGroup*>& green, const QList<LookGroup*>& brown) {
        Q_UNUSED(green);
        Q_UNUSED(brown);
    }
signals:
    void changed(bool moving);
};

class DetailsWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit DetailsWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("DETAILS"), parent) {}
signals:
    void changed(bool moving);
};

class FaceWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit FaceWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("FACE"), parent) {}
signals:
    void changed(bool moving);
};

class EyesWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit EyesWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("EYES"), parent) {}
signals:
    void changed(bool moving);
};

class SkinWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit SkinWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("SKIN"), parent) {}
signals:
    void changed(bool moving);
};

class MakeupWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit MakeupWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("MAKEUP"), parent) {}
signals:
    void changed(bool moving);
};

class PreprocessWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit PreprocessWidget(QWidget* parent = nullptr) : EmptyToolFrame(QStringLiteral("PREPROCESSING"), parent) {}
    void setCorrectiveFilterGroups(const QList<LookGroup*>& groups) { Q_UNUSED(groups); }
signals:
    void changed(bool moving);
};

class QuickCorrectWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit QuickCorrectWidget(QWidget* parent = nullptr)
        : EmptyToolFrame(QStringLiteral("QUICK CORRECTIONS"), parent) {}
    void setActions(QAction* sync, QAction* copy, QAction* paste, QAction* clear);
    void setQuickCorrectValue(int kind, int value);
    int quickCorrectValue(int kind) const { return values_.value(kind, 0); }
signals:
    void changed(bool moving);
    void quickCorrectChanged(int kind, int button, Qt::KeyboardModifiers modifiers);

private:
    QHash<int, int> values_;
};

class RAWAdjustmentsWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit RAWAdjustmentsWidget(QWidget* parent = nullptr)
        : EmptyToolFrame(QStringLiteral("RAW ADJUSTMENTS"), parent) {}
    void fillRawSettings(QSharedPointer<VMRRAWParams> params) { Q_UNUSED(params); }
    void setRawSettings(QSharedPointer<VMRRAWParams> params) { rawSettings_ = params; }
    void setRawInfo(bool supported, const QString& make, const QString& model);
    bool rawSupported() const { return supported_; }
signals:
    void changed();
    void requestEditor(int mode);

private:
    QSharedPointer<VMRRAWParams> rawSettings_;
    bool supported_ = false;
};

class FaceSelectionWidget : public EmptyToolFrame {
    Q_OBJECT
public:
    explicit FaceSelectionWidget(QWidget* parent = nullptr)
        : EmptyToolFrame(QStringLiteral("FACES"), parent) {}
    void setFacesModel(SFBFacesModel* model) { model_ = model; }
    SFBFacesModel* facesModel() const { return model_; }
    void setFaceListEnabled(bool enabled) { Q_UNUSED(enabled); }
    void setLocked(bool locked) { locked_ = locked; }
    void hideManualAddPanel() { manualAddHidden_ = true; }
    bool manualAddPanelHidden() const { return manualAddHidden_; }
signals:
    void faceSelected(QRect face);

private:
    SFBFacesModel* model_ = nullptr;
    bool locked_ = false;
    bool manualAddHidden_ = false;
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
