// The document's undoable state: setters that change nothing, merging on a test clock,
// undo and redo announcements, persistent presets, the undo limit, undo ids, strength.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QXmlStreamWriter>
#include <QUndoStack>
#include <functional>
#include <memory>

#include "documents/VmrImage.h"
#include "presets/PresetGroup.h"

namespace {

// Drives VmrImage through its setters and its undo stack, and reads the outcome from signal spies,
// the step count and the state it holds. The fixture swaps the undo clock for the counter below,
// so time moves only when a test adds to it and merging can be checked to the millisecond.
// Table-driven tests build a fresh document per case, and spies are created after the setup steps
// so that they count only the action under test. The suites outside the fixture cover undo ids,
// correction strength, queued delivery and the plain members, and run on whatever clock is
// installed.
qint64 g_now = 0;
qint64 fakeNow() {
    return g_now;
}

class Document : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is global and tests add to it, so each test starts again from the same
        // instant.
        g_now = 1000000;
        // setSource hands back the source it replaces. It must be kept, since TearDown puts it
        // back for tests that do not use this fixture.
        previousClock = UndoClock::setSource(&fakeNow);
    }
    void TearDown() override { UndoClock::setSource(previousClock); }

    // Layer 0 with a contrast that takes effect, so each value is a real change.
    static VMRParams withContrast(const VmrImage& doc, float contrast) {
        // A copy by value: the document's own layer stays as it is until a setter receives the
        // result, otherwise the setter would find nothing new.
        VMRParams p = *doc.preset()->layerParams(0);
        p.bGroupTone = 1;
        p.contrastOn = 1;
        p.contrast = contrast;
        return p;
    }
    static float contrastOf(const VmrImage& doc) { return doc.preset()->layerParams(0)->contrast; }

    UndoClock::Source previousClock = nullptr;
};

// For each case the four checks belong together: no state signal, no preset signal, no undo step,
// and the same state as before the call.
TEST_F(Document, SettersWithNothingNewRecordNoStepAndEmitNothing) {
    struct Case {
        const char* name;
        std::function<void(VmrImage&)> act;
    };
    const Case cases[] = {
        {"same layer 0", [](VmrImage& d) { d.setCorrectionParams(*d.preset()->layerParams(0), "settings"); }},
        {"same layer stack", [](VmrImage& d) { d.setCorrectionParamsGF(*d.preset()->params(), "settings"); }},
        {"equal RAW settings in another object",
         [](VmrImage& d) { d.setCorrectionParamsRaw(QSharedPointer<VMRRAWParams>::create(*d.rawParams())); }},
        {"no RAW settings", [](VmrImage& d) { d.setCorrectionParamsRaw(nullptr); }},
        {"same crop", [](VmrImage& d) { d.setCropSettings(d.cropSettings(), MERGEABLE); }},
        {"same preset object after its content changed",
         [](VmrImage& d) {
             // preset() returns the object the document holds, so these writes reach the current
             // state directly. setPreset then gets that same object back and must treat it as
             // nothing new, although its content differs from what it was.
             QSharedPointer<Preset> p = d.preset();
             p->layerParams(0)->bGroupTone = 1;
             p->layerParams(0)->contrastOn = 1;
             p->layerParams(0)->contrast += 0.5f;
             d.setPreset(p, "carousel");
         }},
        {"null preset", [](VmrImage& d) { d.setPreset(nullptr, "carousel"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmrImage doc("/photos/a.jpg");
        QSignalSpy states(&doc, &VmrImage::requestStateChange);
        QSignalSpy latest(&doc, &VmrImage::requestLatestPersistentPresetChange);
        const SharedVmrImageState before = doc.state();
        c.act(doc);
        EXPECT_EQ(states.count(), 0);
        EXPECT_EQ(latest.count(), 0);
        EXPECT_EQ(doc.undoStack()->count(), 0);
        EXPECT_EQ(doc.state(), before);
    }
}

TEST_F(Document, StrengthThatLeavesLayerZeroAloneStoresNothingNotEvenTheValue) {
    VmrImage doc("/photos/a.jpg");
    // Every level the strength moves already sits where a weaker correction moves it
    // (zero, noise strength -30, noise detail 5), so strength 50 changes nothing.
    VMRParams floor;
    clearParams(floor);
    floor.noiseStrength = -30;
    floor.noiseDetail = 5;
    // This records the one step that the later count still expects. The spy is created afterwards
    // and so does not see it.
    doc.setCorrectionParams(floor, "settings");
    ASSERT_EQ(doc.undoStack()->count(), 1);
    QSignalSpy states(&doc, &VmrImage::requestStateChange);
    doc.setUberValue(50, SEPARATE);
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(doc.undoStack()->count(), 1);
    // The value stays at 100: a strength that moves no level is dropped as a whole, so the stored
    // value cannot disagree with the corrections.
    EXPECT_EQ(doc.uberParams()->value, 100);
}

TEST_F(Document, MergingFollowsOptionTextAndTheSevenHundredMillisecondWindow) {
    enum Kind { Settings, Color, Raw };
    struct Push {
        // Time added before this push, so it is the distance from the previous one. The first
        // entry's gap has no effect, because every case starts with an empty undo stack.
        qint64 gapMs;
        PushOption opt;
        Kind kind;
    };
    struct Case {
        const char* name;
        std::vector<Push> pushes;
        int steps;
    };
    // The window is measured from the latest push, not from the first: four pushes 700 ms apart
    // span 2100 ms and still give one step. Merging also needs both neighbours to be mergeable,
    // hence a separate row for each side.
    const Case cases[] = {
        {"700 ms apart merge", {{0, MERGEABLE, Settings}, {700, MERGEABLE, Settings}}, 1},
        {"701 ms apart stay two", {{0, MERGEABLE, Settings}, {701, MERGEABLE, Settings}}, 2},
        {"an unbroken run is one step",
         {{0, MERGEABLE, Settings}, {700, MERGEABLE, Settings}, {700, MERGEABLE, Settings}, {700, MERGEABLE, Settings}},
         1},
        {"separate predecessor", {{0, SEPARATE, Settings}, {0, MERGEABLE, Settings}}, 2},
        {"separate successor", {{0, MERGEABLE, Settings}, {0, SEPARATE, Settings}}, 2},
        {"different texts", {{0, MERGEABLE, Settings}, {0, MERGEABLE, Color}}, 2},
        {"RAW steps never merge", {{0, MERGEABLE, Raw}, {0, MERGEABLE, Raw}}, 2},
        {"not recorded", {{0, MERGEABLE, Settings}, {0, NO_UNDO, Settings}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmrImage doc("/photos/a.jpg");
        float contrast = 0.1f;
        for (const Push& p : c.pushes) {
            // The clock is not reset between cases. That does not matter, since a new document has
            // no earlier step to merge with.
            g_now += p.gapMs;
            // Every push gets a new contrast (0.2, 0.3, 0.4 and so on). A repeated value would be
            // dropped as no change, and the step count would then say nothing about merging.
            contrast += 0.1f;
            if (p.kind == Raw) {
                auto raw = QSharedPointer<VMRRAWParams>::create(*doc.rawParams());
                raw->exposure += 0.25f;
                // The RAW setter is called without an option, so the option in a Raw row is not
                // used. The row shows that two RAW changes at the same instant stay two steps.
                doc.setCorrectionParamsRaw(raw);
            } else {
                // The text decides which steps may merge, because the undo id is derived from it.
                // With NO_UNDO the call adds no step, so that row expects only the first push to
                // be counted.
                doc.setCorrectionParams(withContrast(doc, contrast), p.kind == Settings ? "settings" : "color", p.opt);
            }
        }
        EXPECT_EQ(doc.undoStack()->count(), c.steps);
    }
}

TEST_F(Document, UndoAfterAMergeReturnsToTheStateBeforeTheFirstMergedPush) {
    VmrImage doc("/photos/a.jpg");
    // Recorded as separate, so the first mergeable push cannot join it although it comes only 300
    // ms later with the same text.
    doc.setCorrectionParams(withContrast(doc, 0.2f), "settings", SEPARATE);
    const float before = contrastOf(doc);
    for (float c : {0.3f, 0.4f, 0.5f}) {
        g_now += 300;
        doc.setCorrectionParams(withContrast(doc, c), "settings", MERGEABLE);
    }
    // One separate step plus one step that absorbed 0.3, 0.4 and 0.5. Undo therefore goes from 0.5
    // straight to 0.2, and redo goes back to 0.5 without stopping at the values between.
    ASSERT_EQ(doc.undoStack()->count(), 2);
    doc.undoStack()->undo();
    EXPECT_FLOAT_EQ(contrastOf(doc), before);
    doc.undoStack()->redo();
    EXPECT_FLOAT_EQ(contrastOf(doc), 0.5f);
}

TEST_F(Document, UndoAndRedoAnnounceWhatDiffersAndKeepTheStack) {
    VmrImage doc("/photos/a.jpg");
    // Changes are made on a copy of the RAW settings. The copy also serves at the end as the
    // reference for what redo must restore.
    auto raw = QSharedPointer<VMRRAWParams>::create(*doc.rawParams());
    raw->exposure = 1.5f;
    doc.setCorrectionParamsRaw(raw);
    CropSettings crop;
    crop.cropOn = true;
    crop.rect = QRectF(0.1, 0.1, 0.5, 0.5);
    doc.setCropSettings(crop);
    doc.setCorrectionParams(withContrast(doc, 0.7f), "settings");
    ASSERT_EQ(doc.undoStack()->count(), 3);

    QSignalSpy states(&doc, &VmrImage::requestStateChange);
    struct Step {
        bool undo;
        StateProperties props;
    };
    // Undo runs through the three edits in reverse order (corrections, crop, RAW) and redo in
    // their original order, so the expected flags mirror each other around the middle.
    const Step steps[] = {
        {true, CORRECTIONS | UBER},  // the strength block was rebased on other corrections
        {true, CROP},
        {true, RAW},
        {false, RAW},
        {false, CROP},
        {false, CORRECTIONS | UBER},
    };
    int at = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(at);
        if (s.undo)
            doc.undoStack()->undo();
        else
            doc.undoStack()->redo();
        // Exactly one signal per step. This is an assertion and not an expectation because the
        // next lines read the signal at this index.
        ASSERT_EQ(states.count(), at + 1);
        EXPECT_EQ(states.at(at).at(1).value<StateProperties>(), s.props);
        // The state sent with the signal is the one the document already holds, so a listener may
        // use either.
        EXPECT_EQ(states.at(at).at(0).value<SharedVmrImageState>(), doc.state());
        // Undo and redo only move the position in the stack. A count other than 3 would mean that
        // restoring a state had itself been recorded as an edit.
        EXPECT_EQ(doc.undoStack()->count(), 3);
        ++at;
    }
    EXPECT_FLOAT_EQ(contrastOf(doc), 0.7f);
    EXPECT_TRUE(doc.cropSettings() == crop);
    EXPECT_TRUE(doc.rawParams()->equals(*raw));
}

TEST_F(Document, PresetOfAGroupResetsStrengthAndIsAnnouncedOnce) {
    VmrImage doc("/photos/a.jpg");
    doc.setCorrectionParams(withContrast(doc, 0.2f), "settings");
    doc.setUberValue(150);
    // Guards the later check: a strength of 100 after the preset shows a reset only if it was
    // something else before.
    ASSERT_EQ(doc.uberParams()->value, 150);

    PresetGroup group("Mine");
    auto persistent = QSharedPointer<Preset>::create();
    persistent->setName("Warm");
    group.appendPreset(persistent);
    // Belonging to a group is what makes a preset persistent here. The loose preset below differs
    // in just that respect.
    ASSERT_TRUE(persistent->hasGroup());
    auto loose = QSharedPointer<Preset>::create();
    loose->setName("Loose");

    QSignalSpy latest(&doc, &VmrImage::requestLatestPersistentPresetChange);
    doc.setPreset(persistent, "carousel");
    EXPECT_EQ(doc.preset(), persistent);  // taken over, not copied
    EXPECT_EQ(doc.uberParams()->value, 100);
    ASSERT_EQ(latest.count(), 1);
    EXPECT_EQ(latest.at(0).at(0).value<QSharedPointer<Preset>>(), persistent);
    EXPECT_EQ(doc.latestPersistentPreset(), persistent);

    doc.setPreset(persistent, "carousel");  // the same object: nothing at all
    doc.setPreset(loose, "carousel");       // not persistent: not announced
    doc.setPreset(persistent, "carousel");  // still the latest: a step, no announcement
    EXPECT_EQ(latest.count(), 1);
    EXPECT_EQ(doc.latestPersistentPreset(), persistent);
    // Five steps: contrast, strength, persistent, loose, persistent again. Passing the same object
    // twice in a row adds none, and the three recorded preset changes stay apart although they
    // share a text and an instant.
    EXPECT_EQ(doc.undoStack()->count(), 5);

    // Editing a persistent preset's parameters makes the state's preset a loose copy.
    doc.setCorrectionParams(withContrast(doc, 0.9f), "settings");
    EXPECT_FALSE(doc.preset()->hasGroup());
    EXPECT_NE(doc.preset(), persistent);
}

TEST_F(Document, EachSetterAnnouncesItsPartAndEditsLeaveThePresetGroup) {
    struct Case {
        const char* name;
        std::function<void(VmrImage&)> act;
        StateProperties props;
        // Whether the document's preset still belongs to its group after the edit. RAW settings
        // take it out of the group although only RAW is announced; the crop leaves the preset
        // alone.
        bool staysInGroup;
    };
    const Case cases[] = {
        {"layer 0", [](VmrImage& d) { d.setCorrectionParams(withContrast(d, 0.9f), "settings"); },
         CORRECTIONS | UBER, false},
        {"all layers",
         [](VmrImage& d) {
             // Works on a copy of the whole stack and changes layer 3 only. Layer 0 stays equal,
             // and so the expected flags lack UBER, unlike the row that edits layer 0.
             QVMRParams layers(*d.preset()->params());
             layers.block(3).bGroupFinishing = 1;
             layers.block(3).bFinishExposure = 1;
             layers.block(3).iFinishExposure = 25;
             d.setCorrectionParamsGF(layers, "settings");
         },
         CORRECTIONS, false},
        {"RAW settings",
         [](VmrImage& d) {
             auto raw = QSharedPointer<VMRRAWParams>::create(*d.rawParams());
             raw->exposure = 2.0f;
             d.setCorrectionParamsRaw(raw);
         },
         RAW, false},
        {"strength", [](VmrImage& d) { d.setUberValue(180); }, CORRECTIONS | UBER, false},
        {"crop",
         [](VmrImage& d) {
             CropSettings c = d.cropSettings();
             c.cropOn = true;
             d.setCropSettings(c);
         },
         CROP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmrImage doc("/photos/a.jpg");
        PresetGroup group("Mine");
        auto persistent = QSharedPointer<Preset>::create();
        *persistent->layerParams(0) = withContrast(doc, 0.4f);
        group.appendPreset(persistent);
        // This is the first of the two steps expected at the end. Its signal is not counted, as
        // the spy is created after it.
        doc.setPreset(persistent, "carousel");
        QSignalSpy states(&doc, &VmrImage::requestStateChange);
        c.act(doc);
        ASSERT_EQ(states.count(), 1);
        EXPECT_EQ(states.at(0).at(1).value<StateProperties>(), c.props);
        EXPECT_EQ(doc.preset()->hasGroup(), c.staysInGroup);
        // The catalogue's preset object itself is never edited.
        EXPECT_TRUE(persistent->hasGroup());
        // The contrast is still the 0.4 given before the preset joined the group, so the edit went
        // into a copy and not into the shared object.
        EXPECT_FLOAT_EQ(persistent->layerParams(0)->contrast, 0.4f);
        EXPECT_EQ(doc.undoStack()->count(), 2);
    }
}

TEST_F(Document, TheHundredthStepDropsTheOldest) {
    VmrImage doc("/photos/a.jpg");
    // A hundred different contrasts from 0.01 to 1.00, each a real change. The test clock stands
    // still meanwhile, so they stay separate steps because of the default option and not because
    // of time.
    for (int i = 1; i <= 100; ++i) doc.setCorrectionParams(withContrast(doc, 0.01f * i), "settings");
    // The stack keeps 99 steps. The hundredth push drops the step from the initial state to 0.01,
    // so 99 undos lead from 1.00 back to 0.01 and no further.
    EXPECT_EQ(doc.undoStack()->count(), 99);
    while (doc.undoStack()->canUndo()) doc.undoStack()->undo();
    // The first step is gone: undo ends at the state it led to.
    EXPECT_FLOAT_EQ(contrastOf(doc), 0.01f);
}

TEST(UndoId, FirstFourBytesOfTheMd5ReadBigEndian) {
    struct Case {
        const char* text;
        // Signed, as QUndoCommand::id() returns an int: a digest whose first byte is 0x80 or above
        // gives a negative id, as for "uber" and "crop".
        qint32 id;
    };
    // Reference values from an independent MD5 implementation.
    const Case cases[] = {
        {"settings", 777882275}, {"uber", -1839906943}, {"crop", -1506482282},
        {"RAWParams", 1313930612}, {"", -736260903},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(undoIdOf(QString::fromUtf8(c.text)), c.id);
        // The pointers may be null here because only the id is read, and the command is neither
        // pushed nor run. QUndoStack tries to merge only neighbours with equal ids, so this id is
        // what ties merging to the text.
        BaseCommand<VmrImageState> cmd(nullptr, nullptr, nullptr, QString::fromUtf8(c.text), MERGEABLE);
        EXPECT_EQ(cmd.id(), c.id);
    }
}

// The detector's value counts only if the layer asks for automatic strength and the detector
// reported one; otherwise the layer's own level is used. With 80 detected and a level of 40, the
// first three rows give 40, 80 and 40. The finishing exposure replaces a level of zero only under
// the right application name and with both finishing switches on.
TEST(DocumentStrength, DetectorAndTheDarrowRule) {
    struct Case {
        const char* name;
        const char* app;
        bool asso;
        bool detectorFound;
        int detected;
        int level;
        bool groupFinishing, finishExposure;
        int finishExposureLevel;
        int expected;
    };
    const Case cases[] = {
        {"level", "Velmora", false, true, 80, 40, false, false, 0, 40},
        {"automatic strength", "Velmora", true, true, 80, 40, false, false, 0, 80},
        {"automatic, nothing found", "Velmora", true, false, 80, 40, false, false, 0, 40},
        {"zero elsewhere stays zero", "Velmora", false, false, 0, 0, true, true, 30, 0},
        {"Darrow, both finishing switches", "Darrow Studio", false, false, 0, 0, true, true, 30, 30},
        {"Darrow, group off", "Darrow Studio", false, false, 0, 0, false, true, 30, 0},
        {"Darrow, exposure off", "Darrow Studio", false, false, 0, 0, true, false, 30, 0},
        {"darrow is case-sensitive", "darrow", false, false, 0, 0, true, true, 30, 0},
        {"Darrow, non-zero level wins", "Darrow", false, false, 0, 12, true, true, 30, 12},
    };
    // The application name is global to the process, so it is saved here and put back after the
    // loop for the tests that follow.
    const QString appName = QCoreApplication::applicationName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCoreApplication::setApplicationName(QString::fromUtf8(c.app));
        VmrImage doc("/photos/a.jpg");
        // Writes straight into the document's preset, past the setters, so the case is set up
        // without undo steps or signals.
        VMRParams* l = doc.preset()->layerParams(0);
        l->ASSOn = c.asso;
        l->strength = c.level;
        l->bGroupFinishing = c.groupFinishing;
        l->bFinishExposure = c.finishExposure;
        l->iFinishExposure = c.finishExposureLevel;
        VMRDetector detector;
        detector.strengthReported = c.detectorFound;
        detector.reportedStrength = c.detected;
        doc.setDetector(&detector);
        EXPECT_EQ(doc.strength(), c.expected);
    }
    QCoreApplication::setApplicationName(appName);
}

// A preset of a user group applied to photos: each photo's automatic strength goes into
// that photo's own copy. The group's preset, and the group as it would be written to
// the disk, stay as saved; each photo renders its own level.
TEST(DocumentStrength, SyncNeverWritesIntoTheCataloguesPreset) {
    struct Case {
        const char* name;
        bool automatic;          // ASSOn in the preset
        QList<int> detected;     // one photo each, what its analysis reported
        QList<int> expected;     // the photo's own strength afterwards
    };
    const Case cases[] = {
        {"automatic level, two photos", true, {77, 12}, {77, 12}},
        {"automatic level, one photo synced twice", true, {0}, {0}},
        {"fixed level", false, {90, 5}, {30, 30}},
    };
    // Serialising the group catches a change in any field that is written out, not only in the
    // strength that is checked directly.
    const auto xmlOf = [](const PresetGroup& group) {
        QString text;
        QXmlStreamWriter writer(&text);
        group.writeXml(writer);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetGroup group("Mine");
        auto preset = QSharedPointer<Preset>::create();
        preset->setName("Warm", QString());
        preset->layerParams(0)->ASSOn = c.automatic;
        // The saved level differs from all the detected ones, so a value that leaked from a photo
        // into the shared preset would show.
        preset->layerParams(0)->strength = 30;
        group.appendPreset(preset);
        const QString saved = xmlOf(group);
        std::vector<std::unique_ptr<VmrImage>> docs;
        // Held through pointers, so that a detector keeps its address when the vector grows. The
        // document was given that address.
        std::vector<std::unique_ptr<VMRDetector>> detectors;
        for (int i = 0; i < c.detected.size(); ++i) {
            docs.push_back(std::make_unique<VmrImage>(QString("/photos/%1.jpg").arg(i)));
            detectors.push_back(std::make_unique<VMRDetector>());
            detectors.back()->strengthReported = 1;
            detectors.back()->reportedStrength = c.detected[i];
            docs.back()->setDetector(detectors.back().get());
            // All photos of a case receive the same preset object. Only the sync that follows may
            // give a photo its own copy.
            docs.back()->setPreset(preset, "preset");
            docs.back()->syncStrength();
            // The second sync must change nothing further: the checks below expect the same
            // strength, group and step count as after one.
            docs.back()->syncStrength();  // after each preview apply
        }
        for (size_t i = 0; i < docs.size(); ++i) {
            // In the first row two photos share a preset saved at 30 and end at 77 and 12. With
            // automatic strength off, both stay at 30 whatever was detected.
            EXPECT_EQ(docs[i]->preset()->layerParams(0)->strength, c.expected[int(i)]);
            EXPECT_EQ(docs[i]->uberParams()->base.strength, c.expected[int(i)]);
            // Unlike an edit through a setter, the sync keeps the link to the group, although the
            // photo's preset now carries a different strength.
            EXPECT_EQ(docs[i]->preset()->ownerGroup(), &group) << "still the unedited preset of its group";
            EXPECT_EQ(docs[i]->undoStack()->count(), 1) << "the apply only";
        }
        EXPECT_EQ(preset->layerParams(0)->strength, 30);
        EXPECT_EQ(group.presets().size(), 1);
        EXPECT_EQ(xmlOf(group), saved);
        // Undone and redone, the photo comes back to the state the apply made.
        docs[0]->undoStack()->undo();
        // Redo must bring back the synced strength, so the sync has to reach the state that the
        // undo step keeps. If that step still held the shared preset, this would restore 30.
        docs[0]->undoStack()->redo();
        EXPECT_EQ(docs[0]->preset()->layerParams(0)->strength, c.expected[0]);
        EXPECT_EQ(preset->layerParams(0)->strength, 30);
    }
}

// This preset belongs to no group, so the sync may write into it directly. Layer 0 follows the
// detector on every sync, while the strength block takes the value once per setDetector call.
TEST(DocumentStrength, SyncWritesInPlaceAndTheStrengthBlockOnlyOnce) {
    VmrImage doc("/photos/a.jpg");
    doc.preset()->layerParams(0)->ASSOn = 1;
    VMRDetector detector;
    detector.strengthReported = 1;
    detector.reportedStrength = 77;
    doc.setDetector(&detector);
    QSignalSpy states(&doc, &VmrImage::requestStateChange);
    const SharedVmrImageState state = doc.state();

    doc.syncStrength();
    EXPECT_EQ(doc.preset()->layerParams(0)->strength, 77);
    EXPECT_EQ(doc.uberParams()->base.strength, 77);
    // Only the report changes, without a new setDetector call. That separates the two targets: the
    // layer goes to 55 while the strength block keeps 77.
    detector.reportedStrength = 55;
    doc.syncStrength();
    EXPECT_EQ(doc.preset()->layerParams(0)->strength, 55);
    EXPECT_EQ(doc.uberParams()->base.strength, 77);  // synced already
    doc.setDetector(&detector);                      // a new detector syncs again
    doc.syncStrength();
    EXPECT_EQ(doc.uberParams()->base.strength, 55);

    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(doc.undoStack()->count(), 0);
    // The levels were changed inside the existing state. No new state was made, which is why there
    // is nothing to announce or undo.
    EXPECT_EQ(doc.state(), state);
}

// Receives on the main thread what the document sent through queued connections.
class QueuedProbe : public QObject {
public:
    SharedVmrImageState state;
    StateProperties props;
    QList<VMR_FACE> faces;
    // Counts deliveries of both signals together, so 2 means one state and one face list.
    int calls = 0;
};

TEST(DocumentSignals, StatesAndFacesTravelThroughQueuedConnections) {
    VmrImage doc("/photos/a.jpg");
    QueuedProbe probe;
    // A queued connection copies the arguments into an event, so their types must be known to Qt's
    // meta-type system. Naming the probe as context makes the lambda run in the probe's thread.
    QObject::connect(
        &doc, &VmrImage::requestStateChange, &probe,
        [&](SharedVmrImageState s, StateProperties p) {
            probe.state = s;
            probe.props = p;
            ++probe.calls;
        },
        Qt::QueuedConnection);
    QObject::connect(
        &doc, &VmrImage::requestSfbFacesChange, &probe,
        [&](QList<VMR_FACE> f) {
            probe.faces = f;
            ++probe.calls;
        },
        Qt::QueuedConnection);
    CropSettings crop;
    crop.cropOn = true;
    doc.setCropSettings(crop);
    VMR_FACE face{};
    face.id = 3;
    face.width = 40;
    doc.setSFBFaces({face});
    // Nothing may arrive before the event loop turns; a direct connection would already have
    // counted 2 here.
    EXPECT_EQ(probe.calls, 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(probe.calls, 2);
    EXPECT_EQ(probe.state, doc.state());
    // On a fresh document the first crop announces the strength block as well. In the other tests
    // an earlier step precedes the crop, and there only CROP is expected.
    EXPECT_EQ(probe.props, StateProperties(CROP | UBER));
    ASSERT_EQ(probe.faces.size(), 1);
    EXPECT_EQ(probe.faces[0].id, 3);
    EXPECT_EQ(probe.faces[0].width, 40);
    // The face list converts to a sequential iterable, as views read it from variants.
    EXPECT_TRUE(QVariant::fromValue(probe.faces).canConvert<QVariantList>());
}

}  // namespace

namespace {

// The plain members: each setter announces a change once, and the same value again
// only where callers rely on hearing every call (faces, image model).
TEST(DocumentMembers, SettersAnnounceChangesOnce) {
    struct Case {
        const char* name;
        // Each row watches a different signal, and the spy must be attached to the document made
        // for that case. It is returned through a pointer because QSignalSpy cannot be copied.
        std::function<std::unique_ptr<QSignalSpy>(VmrImage&)> spy;
        std::function<void(VmrImage&)> set;
        int firstCall, secondCall;  // emissions after the first and after an equal second call
    };
    // Declared before the documents so that it outlives them; they are given only its address.
    ImageModel model;
    const Case cases[] = {
        {"index", [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestIndexChange); },
         [](VmrImage& d) { d.setIndex(4); }, 1, 1},
        {"load status",
         [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestLoadStatusChange); },
         [](VmrImage& d) { d.setLoadStatus(LowResLoaded); }, 1, 1},
        {"image sizes",
         [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestImageSizeChange); },
         [](VmrImage& d) { d.setImageSizes(QSize(4000, 3000), QSize(1200, 900)); }, 1, 1},
        {"full resolution wanted",
         [](VmrImage& d) {
             return std::make_unique<QSignalSpy>(&d, &VmrImage::requestShouldComputeFullResChange);
         },
         [](VmrImage& d) { d.setShouldComputeFullRes(true); }, 1, 1},
        {"available images",
         [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestAvailableImagesChange); },
         [](VmrImage& d) { d.setAvailableImages(LowResOriginal | LowResCorrected); }, 1, 1},
        {"visibility",
         [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestVisibilityStatusChange); },
         [](VmrImage& d) { d.setVisibilityStatus(Shown); }, 1, 1},
        {"image model",
         [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestImageModelChange); },
         [&model](VmrImage& d) { d.setImageModel(&model); }, 1, 1},
        {"faces always",
         [](VmrImage& d) { return std::make_unique<QSignalSpy>(&d, &VmrImage::requestSfbFacesChange); },
         [](VmrImage& d) { d.setSFBFaces({VMR_FACE{}}); }, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmrImage doc("/photos/a.jpg");
        auto spy = c.spy(doc);
        c.set(doc);
        EXPECT_EQ(spy->count(), c.firstCall);
        c.set(doc);
        // The spy is not cleared between the calls, so the counts add up: 1 then 1 means the
        // second call was silent, and 1 then 2, as for the faces, that it was announced again.
        EXPECT_EQ(spy->count(), c.secondCall);
    }
    // Removing the model is announced as well, with a null model.
    VmrImage doc("/photos/a.jpg");
    doc.setImageModel(&model);
    // Created after the model was set, so the one signal expected is the removal.
    QSignalSpy models(&doc, &VmrImage::requestImageModelChange);
    doc.setImageModel(nullptr);
    ASSERT_EQ(models.count(), 1);
    EXPECT_EQ(models.at(0).at(0).value<ImageModel*>(), nullptr);
}

}  // namespace
