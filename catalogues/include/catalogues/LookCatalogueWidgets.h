// The catalogue views the window places: the look library with the looks panel and
// tool, and the preset views, which stay empty until preset browsing arrives (they show
// nothing to pick, render nothing and never ask for a preset).
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "catalogues/LooksLibrary.h"
#include "catalogues/LooksModel.h"
#include "catalogues/LooksViewWidget.h"
#include "catalogues/LooksWidget.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"

class PresetManager;
class QLabel;
class QVMRPlatform;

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
