// Saving the current corrections as a preset and deleting presets and groups, as the
// preset catalogue asks the window to.
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QUndoStack>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "commands_test_support.h"
#include "documents/ModalHooks.h"
#include "controls/StrengthWidget.h"
#include "mainwindow/MainWindowForm.h"
#include "model/UberParams.h"
#include "views/OpenFileManager.h"

using namespace wintest;

namespace {

// Builds a preset that is in no group until the caller appends it. The strength of layer 0 makes
// presets with different arguments differ in their parameters as well as in name and id.
QSharedPointer<Preset> userPreset(const QString& name, int uid, int strength) {
    QSharedPointer<Preset> preset(new Preset);
    preset->setNames({{"user", name}});
    preset->setUid(uid);
    preset->layerParams(0)->strength = strength;
    return preset;
}

// What the dialog proposed when it opened, copied out so that it can be checked after the dialog
// has gone.
struct Proposal {
    QString name, group, description, icon;
};

// Gives each test a window with one photo and an empty group "Mine" in its catalogue. Dialogs and
// message boxes are answered through hooks, so no test waits for a user.
class PresetCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        w = windowWithPhoto("presetcommands");
        window = w->window.get();
        image = window->currentImage();
        ASSERT_TRUE(image);
        mine = new PresetGroup("Mine");
        window->presetManager()->appendGroup(mine);
    }
    void TearDown() override {
        // The hooks capture locals of calls that have returned by now, so they are cleared before
        // the window is destroyed. The folder can be removed only after that, because closing the
        // window writes to it.
        ModalHooks::setExecHook({});
        MainWindow::setMessageBoxHook({});
        w.reset();
        // The window writes user groups at exit; the next test starts without them.
        QDir(Environment::userPresetsFolder()).removeRecursively();
        clearSettings();
    }
    // Runs createPreset, reading the proposal and answering the dialog with `answer`.
    Proposal create(PresetGroup* group, const QString& defaultName,
                    const std::function<int(NewPresetDialog&)>& answer) {
        // Stays empty when no NewPresetDialog opens, so a check of the proposed name fails instead
        // of passing unnoticed.
        Proposal seen;
        // The proposal is read before the answer runs, so it holds what the window filled in and
        // not what the answer changes. Capturing by reference works because the dialog is answered
        // before createPreset returns.
        ModalHooks::setExecHook([&](QDialog& dialog) {
            auto* d = qobject_cast<NewPresetDialog*>(&dialog);
            if (!d) return int(QDialog::Rejected);
            seen = {d->presetName(), d->groupName(), d->description(), d->icon()};
            return answer(*d);
        });
        window->createPreset(group, defaultName);
        return seen;
    }
    std::unique_ptr<WindowUnderTest> w;
    MainWindow* window = nullptr;
    SharedVmrImage image;
    PresetGroup* mine = nullptr;
};

// Lets a test read a proposal without saving it. The name test calls create several times in a row
// and relies on this, since a saved preset would change the names that are free.
int reject(NewPresetDialog&) {
    return QDialog::Rejected;
}

}  // namespace

TEST_F(PresetCommandsTest, ProposedNameFollowsTheLatestCataloguePreset) {
    // With "New preset" and "New preset(2)" taken, the next free name in this group is "New
    // preset(3)". Without a group nothing is taken and the plain "New preset" is proposed.
    mine->appendPreset(userPreset("New preset", 900, 10));
    mine->appendPreset(userPreset("New preset(2)", 901, 20));
    // Without a latest catalogue preset: a name new in the group.
    PresetGroup* scratchGroup = new PresetGroup("Scratch");
    window->presetManager()->appendGroup(scratchGroup);
    const QSharedPointer<Preset> passing = userPreset("Passing", 902, 30);
    scratchGroup->appendPreset(passing);
    // The image takes the preset while its group is still in the catalogue, and the group is
    // removed afterwards. That leaves the image with a preset but the window without a latest
    // catalogue preset, which is the state the first two proposals need.
    image->setPreset(passing, "carousel", SEPARATE);
    window->presetManager()->removeGroup(scratchGroup);
    ASSERT_FALSE(window->latestPersistentPreset());
    EXPECT_EQ(create(mine, QString(), reject).name, "New preset(3)");
    EXPECT_EQ(create(nullptr, QString(), reject).name, "New preset");

    // A built-in preset: its name marked as edited.
    const QSharedPointer<Preset> builtIn = window->presetManager()->firstPreset();
    ASSERT_TRUE(builtIn && builtIn->isReadOnly());
    image->setPreset(builtIn, "carousel", SEPARATE);
    ASSERT_EQ(window->latestPersistentPreset(), builtIn);
    EXPECT_EQ(create(mine, QString(), reject).name, builtIn->name() + " - edited");

    // A user preset: its name, description and group.
    const QSharedPointer<Preset> portrait = userPreset("Portrait", 903, 40);
    portrait->setDescriptions({{"user", "soft light"}});
    mine->appendPreset(portrait);
    image->setPreset(portrait, "carousel", SEPARATE);
    // No group is passed, so "Mine" can only come from the preset itself. The name is proposed
    // unchanged although the group already has it: accepting it would overwrite the preset, as the
    // next test shows.
    const Proposal p = create(nullptr, QString(), reject);
    EXPECT_EQ(p.name, "Portrait");
    EXPECT_EQ(p.group, "Mine");
    EXPECT_EQ(p.description, "soft light");
    // A name asked for wins.
    EXPECT_EQ(create(mine, "Given", reject).name, "Given");
}

TEST_F(PresetCommandsTest, SavingUnderAnExistingNameOverwritesItInPlace) {
    const QSharedPointer<Preset> portrait = userPreset("Portrait", 900, 10);
    mine->appendPreset(portrait);
    // Held from before the save, to show that overwriting another preset neither replaces the
    // image's own preset nor adds an undo step.
    const QSharedPointer<Preset> current = image->preset();
    const int steps = image->undoStack()->count();
    create(mine, "Portrait", [](NewPresetDialog& d) {
        // Spaces at both ends are dropped and inner runs shrink to one, giving "warmer skin".
        d.setDescription("  warmer   skin ");
        return int(QDialog::Accepted);
    });
    ASSERT_EQ(mine->count(), 1);
    // The same object with the same id, not a replacement, so whoever holds the pointer sees the
    // new parameters.
    EXPECT_EQ(mine->presets().first(), portrait);
    EXPECT_EQ(portrait->uid(), 900);
    EXPECT_EQ(portrait->description("user"), "warmer skin");
    EXPECT_TRUE(portrait->params()->equals(*current->params()));
    EXPECT_EQ(image->preset(), current);
    EXPECT_EQ(image->undoStack()->count(), steps);
}

TEST_F(PresetCommandsTest, ANewPresetBecomesTheImagesPresetAsOneUndoStep) {
    const QSharedPointer<Preset> before = image->preset();
    // Read before saving, because the new preset takes this id.
    const int nextId = window->presetManager()->nextPresetId();
    create(mine, "Fresh", [](NewPresetDialog& d) {
        d.setIcon(":/Style/preset_icons/portrait.svg");
        return int(QDialog::Accepted);
    });
    ASSERT_EQ(mine->count(), 1);
    const QSharedPointer<Preset> fresh = mine->presets().first();
    EXPECT_EQ(fresh->name(), "Fresh");
    EXPECT_EQ(fresh->uid(), nextId);
    EXPECT_FALSE(fresh->isReadOnly());
    EXPECT_EQ(fresh->iconData("builtIn").data, QByteArray(":/Style/preset_icons/portrait.svg"));
    EXPECT_EQ(image->preset(), fresh);
    // A single undo must bring the earlier preset back; if the save had pushed two steps, the
    // image would still be between them.
    image->undoStack()->undo();
    // The same preset, or the photo's own copy of it once its automatic strength was synced.
    EXPECT_EQ(image->preset()->name(), before->name());
    EXPECT_EQ(image->preset()->ownerGroup(), before->ownerGroup());

    // A group name that is not in the catalogue makes a new group.
    create(mine, "Elsewhere", [](NewPresetDialog& d) {
        // The name typed into the box wins over the group passed to createPreset.
        d.findChild<QComboBox*>("newGroupComboBox")->setEditText("Brand new");
        return int(QDialog::Accepted);
    });
    PresetGroup* made = window->presetManager()->findGroup("Brand new");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->count(), 1);
}

TEST_F(PresetCommandsTest, DeletingAsksFirstAndCountsTheGroupsPresets) {
    // The expected text depends on the count: an empty group gets just the warning, while a group
    // with presets gets their number in front of it.
    struct Case {
        const char* what;
        int presets;
        int answer;
        const char* informative;
        bool removed;
    };
    const Case cases[] = {
        {"empty group, yes", 0, QMessageBox::Yes, "This operation cannot be undone.", true},
        {"two presets, no", 2, QMessageBox::No,
         "There are 2 preset(s) in this group that will also be deleted.  This operation cannot be undone.", false},
        {"two presets, yes", 2, QMessageBox::Yes,
         "There are 2 preset(s) in this group that will also be deleted.  This operation cannot be undone.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* group = new PresetGroup("Doomed");
        for (int i = 0; i < c.presets; ++i) group->appendPreset(userPreset(QString("P%1").arg(i), 950 + i, i));
        window->presetManager()->appendGroup(group);
        QString text, informative;
        // The return value stands for the button pressed. The texts are captured by reference and
        // declared inside the loop, so a box that never appears leaves them empty and fails the
        // checks.
        MainWindow::setMessageBoxHook([&](QMessageBox* box) {
            text = box->text();
            informative = box->informativeText();
            return c.answer;
        });
        window->deleteGroup(group);
        EXPECT_EQ(text, "Are you sure you want to delete the group:\n'Doomed'?");
        EXPECT_EQ(informative, QString::fromUtf8(c.informative));
        EXPECT_EQ(window->presetManager()->findGroup("Doomed") == nullptr, c.removed);
        // After a "No" the group is still in the catalogue. It is taken out here so that the next
        // case's search for "Doomed" cannot find this one.
        if (!c.removed) window->presetManager()->removeGroup(group);
    }

    const QSharedPointer<Preset> portrait = userPreset("Portrait", 960, 1);
    mine->appendPreset(portrait);
    // "No" has to come first: it must leave the preset in place for "Yes" to delete.
    for (int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        QString text;
        MainWindow::setMessageBoxHook([&](QMessageBox* box) {
            text = box->text();
            return answer;
        });
        window->deletePreset(portrait);
        EXPECT_EQ(text, "Are you sure you want to delete the preset:\n'Portrait'?");
        EXPECT_EQ(mine->count(), answer == QMessageBox::Yes ? 0 : 1);
    }
}

// A photo at STRENGTH 30, then 60, over the automatic exposure when its full-resolution copy comes
// with a new detection: the strength block keeps the automatic strength it scales (it was
// overwritten with the strength it had already scaled, so the next strength scaled that
// again), and a preset saved then holds the photo's corrections as shown and leaves its
// look as it was.
TEST(PresetStrengthTest, APresetSavedAtALowerStrengthReproducesThePhoto) {
    clearSettings();
    WindowUnderTest w(desktopOptions(photoCopies("lowstrength", 1, "chelsea.jpg")));
    MainWindow* window = w.window.get();
    const SharedVmrImage image = window->currentImage();
    ASSERT_TRUE(image);
    // The automatic strength is reported some time after the photo opens, and everything below is
    // calculated from it.
    ASSERT_TRUE(settle([&] { return image->detector() && image->detector()->strengthReported; }));
    ASSERT_EQ(image->preset()->layerParams(0)->ASSOn, 1);
    const int automatic = image->detector()->reportedStrength;
    ASSERT_GT(automatic, 9) << "a photo whose automatic strength shows at 30 %";
    // A copy, so working out the expected result at 60 leaves the image's own strength block
    // alone. It is taken before the strength is first changed.
    UberParams expected = *image->uberParams();
    expected.value = 60;
    const VMRParams atSixty = applyUberStrength(expected);
    // Counts the rounds of corrections that reached the low-resolution picture. The waits below
    // compare it with an earlier reading to know that a change has been carried out.
    int applied = 0;
    const QMetaObject::Connection counting =
        QObject::connect(image.data(), &VmrImage::requestImageChange, window, [&](ImageTypes changes) {
            if (changes.testFlag(LowResCorrected)) ++applied;
        });
    {
        // Read before the signal is emitted, so a correction that finishes during the emit is
        // counted too.
        const int before = applied;
        emit window->form()->strengthWidget->valueChanged(30, false);
        ASSERT_TRUE(settle([&] { return applied > before; }));
    }
    // The full-resolution photo arrives with a detection of its own, now at 30.
    ASSERT_FALSE(image->availableImages().testFlag(FullResCorrected));
    const int atLowRes = applied;
    window->show();
    // Both conditions are needed: the full-resolution picture has to exist and the low-resolution
    // one has to be corrected again after it was asked for.
    ASSERT_TRUE(settle([&] { return image->availableImages().testFlag(FullResCorrected) && applied > atLowRes; }));
    EXPECT_EQ(image->uberParams()->base.strength, automatic) << "the block scales the automatic strength";
    {
        const int before = applied;
        emit window->form()->strengthWidget->valueChanged(60, false);
        ASSERT_TRUE(settle([&] { return applied > before; }));
    }
    const VMRParams shown = *image->preset()->layerParams(0);
    EXPECT_EQ(shown.strength, atSixty.strength);
    // Integer arithmetic on the automatic strength. With an automatic 40, strength 30 gives 12 and
    // strength 60 gives 24; had the block kept the 12, strength 60 would give 12 * 60 / 100 = 7.
    EXPECT_EQ(shown.strength, automatic * 60 / 100);
    const QImage before = image->image(LowResCorrected);

    auto* mine = new PresetGroup("Mine");
    window->presetManager()->appendGroup(mine);
    // Accepts the dialog as proposed, and is cleared right after the save so that it answers no
    // later dialog.
    ModalHooks::setExecHook([](QDialog&) { return int(QDialog::Accepted); });
    window->createPreset(mine, "Softer");
    ModalHooks::setExecHook({});
    ASSERT_EQ(mine->count(), 1);
    const QSharedPointer<Preset> soft = mine->presets().first();
    EXPECT_TRUE(VMRParams::equals(*soft->layerParams(0), shown)) << "the preset reproduces the photo";
    EXPECT_EQ(image->preset(), soft);
    EXPECT_TRUE(VMRParams::equals(*image->preset()->layerParams(0), shown));
    // The new preset causes another round of corrections. Waiting for it means the comparison
    // looks at the picture made with the saved preset, not at the one left from before.
    const int saved = applied;
    ASSERT_TRUE(settle([&] { return applied > saved; }));
    EXPECT_EQ(image->image(LowResCorrected), before) << "the photo's look is as it was";
    // The lambda writes to a local that is destroyed before the window is, so the connection must
    // end here.
    QObject::disconnect(counting);
    QDir(Environment::userPresetsFolder()).removeRecursively();
    clearSettings();
}
