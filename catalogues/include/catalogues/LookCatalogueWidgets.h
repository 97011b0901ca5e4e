// The look library and the preset and look views the window places. The library reads
// no folders yet and the views stay empty: they show nothing to pick, render nothing
// and never ask for a preset or a look.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "panels/GenericToolWidget.h"
#include "panels/VMRParamsFill.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"

class LookGroup;
class PresetManager;
class QAbstractItemModel;
class QLabel;
class QStandardItemModel;
class QVMRPlatform;

class LooksLibrary {
public:
    explicit LooksLibrary(const QString& path);
    void scanFolder(const QString& prefix);
    // No look groups until look folders are read.
    QList<LookGroup*> groups() const { return {}; }
    QString path() const { return path_; }

private:
    QString path_;
};

// A titled, empty side-bar section: says what will appear there.
class EmptySection : public QWidget {
    Q_OBJECT
public:
    EmptySection(const QString& title, const QString& note, QWidget* parent);
};

class PresetWidget : public EmptySection {
    Q_OBJECT
public:
    explicit PresetWidget(QWidget* parent = nullptr);
    void updateVerticalPolicy();
    void hidePresetMenuButton() { menuButtonHidden_ = true; }
    bool presetMenuButtonHidden() const { return menuButtonHidden_; }
    void loadFavorites() {}
    void saveFavorites() {}
    void renderThumbnails(const QString& path, QVMRPlatform* platform);
    void setCurrentPreset(QSharedPointer<Preset> preset) { current_ = preset; }
    QSharedPointer<Preset> currentPreset() const { return current_; }
    int groupCount() const { return groups_.size(); }

public slots:
    void setPresetManager(PresetManager* manager) { manager_ = manager; }
    void setPresetGroups(QList<PresetGroup*> groups) { groups_ = groups; }
    void insertPresetGroup(PresetGroup* group, int position) { groups_.insert(qBound(0, position, groups_.size()), group); }
    void presetGroupAboutToBeRemoved(PresetGroup* group) { groups_.removeAll(group); }
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void onVmoModeChanged() {}

signals:
    void requestActivatePreset(QSharedPointer<Preset> preset);
    void requestAppendPresetGroup(PresetGroup* group);
    void appEventGenerated(QString category, QString name);
    void appNumEventGenerated(QString category, QString name, double value);
    void appTxtEventGenerated(QString category, QString name, QString text);
    void requestCreateNewPreset(PresetGroup* group, QString presetName);
    void requestDeletePreset(QSharedPointer<Preset> preset);
    void requestDeleteGroup(PresetGroup* group);

private:
    PresetManager* manager_ = nullptr;
    QList<PresetGroup*> groups_;
    QSharedPointer<Preset> current_;
    bool menuButtonHidden_ = false;
};

class PresetCarousel : public QWidget {
    Q_OBJECT
public:
    explicit PresetCarousel(QWidget* parent = nullptr);
    void setCurrentPreset(QSharedPointer<Preset> preset);
    QSharedPointer<Preset> currentPreset() const { return current_; }

public slots:
    void buildCarousel() {}
    void setPresetGroups(QList<PresetGroup*> groups) { groups_ = groups; }
    void presetAdded(QSharedPointer<Preset>) {}
    void presetChanged(QSharedPointer<Preset>) {}
    void presetGroupAboutToBeRemoved(PresetGroup* group) { groups_.removeAll(group); }
    void presetRemoved(QSharedPointer<Preset> preset);
    void insertGroup(PresetGroup* group, int position) { groups_.insert(qBound(0, position, groups_.size()), group); }

signals:
    void requestActivatePreset(QSharedPointer<Preset> preset);

private:
    QList<PresetGroup*> groups_;
    QSharedPointer<Preset> current_;
    QLabel* label_ = nullptr;
};

class LooksViewWidget : public EmptySection {
    Q_OBJECT
public:
    explicit LooksViewWidget(QWidget* parent = nullptr);
    void updateVerticalPolicy();
    void setLookGroups(const QList<LookGroup*>& groups) { groups_ = groups; }
    QAbstractItemModel* looksModel() const;
    void loadFavorites() {}
    void saveFavorites() {}
    void renderThumbnails(const QString& path, QVMRPlatform* platform);
    void setV3AdjustmentsDisabled(bool disabled) { v3Disabled_ = disabled; }
    bool v3AdjustmentsDisabled() const { return v3Disabled_; }

public slots:
    void onVmoModeChanged() {}

signals:
    void strengthChanged(int value, bool moving);
    void appEventGenerated(QString category, QString name);
    void displayV3Limits();

private:
    QList<LookGroup*> groups_;
    QStandardItemModel* model_ = nullptr;
    bool v3Disabled_ = false;
};

class LooksWidget : public GenericToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit LooksWidget(QWidget* parent = nullptr);
    void setLooksModel(QAbstractItemModel* model) { model_ = model; }
    int strength() const { return strength_; }
    void fillParams(QVMRParams*) override {}
    void setParams(const QVMRParams*) override {}

public slots:
    void setStrength(int value, bool moving);

signals:
    void changed(bool moving);
    void appEventGenerated(QString category, QString name);

private:
    QAbstractItemModel* model_ = nullptr;
    int strength_ = 100;
};
