// Whole preset documents: catalogue files (root "profiles"), the last-used preset
// file (root "profile") and the export into the sibling preset program's shared file.
//
// Reading is all or nothing: a document that is not well-formed, has another root, or
// cannot be opened gives an error text and leaves the caller's data untouched.
// Writing goes through a temporary file that replaces the target only when complete.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "presets/Preset.h"
#include "presets/PresetGroup.h"

// Groups and the presets that stand directly under the root, in file order.
struct PresetCollection {
    std::vector<std::unique_ptr<PresetGroup>> groups;
    QList<QSharedPointer<Preset>> presets;

    // Hands the groups over to a caller that owns them from then on.
    QList<PresetGroup*> releaseGroups();
};

// Reads a catalogue document. builtIn marks every preset and group as read from the
// program's own resources; readIcons false skips every icon (the shared file).
bool readPresetFile(const QString& path, bool builtIn, bool readIcons, PresetCollection& out,
                    QString* errorText = nullptr);
// The document writePresetFile writes, in memory.
QByteArray presetFileBytes(const QList<const PresetGroup*>& groups,
                           const QList<QSharedPointer<Preset>>& presets);
// Writes every group (with its presets), then the loose presets.
bool writePresetFile(const QString& path, const QList<const PresetGroup*>& groups,
                     const QList<QSharedPointer<Preset>>& presets, QString* errorText = nullptr);
bool writePresetFile(const QString& path, const PresetCollection& collection, QString* errorText = nullptr);

// The built-in collections an editor reads, in order: the partner build reads its own
// collection only; otherwise the product's own collection comes first ("trovane" for
// the product "Velmora Trovane", else "omnira"), then the shared ones.
QStringList builtInPresetCollections(bool partnerBuild);

// The last-used preset document: one profile element as its root.
bool readLastUsedPreset(const QString& path, QSharedPointer<Preset>& out, QString* errorText = nullptr);
bool writeLastUsedPreset(const QString& path, const Preset& preset, QString* errorText = nullptr);

// Adds a copy of preset, named and described as the user typed it, to the sibling
// program's shared presets file (created when missing) in the shared-file schema. The
// presets already in the file are written back with the values they were read with;
// a file that cannot be read as a preset catalogue is left alone and reported.
bool exportToSharedPresetsFile(const QString& path, const Preset& preset, const QString& name,
                               const QString& description, QString* errorText = nullptr);
