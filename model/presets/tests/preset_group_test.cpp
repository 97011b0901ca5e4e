/*
 * Exercises a group of presets and its XML form: expansion, names per language, membership, change
 * forwarding, comparison, reading and writing. Small helpers make presets and carry a group to
 * bytes and back. Signal tests create the QSignalSpy before the step under test, because a spy
 * records only what is emitted after it exists. Membership tests look at list position, owner link
 * and signals together, since inserting, removing, taking and replacing presets treat these
 * differently.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "TestHome.h"
#include "XmlHelpers.h"
#include "presets/PresetGroup.h"

namespace {

// Two calls with the same arguments give separate objects with equal content, which the identity
// tests rely on.
QSharedPointer<Preset> named(const QString& name, int uid = 0) {
    auto p = QSharedPointer<Preset>::create();
    p->setNames({{"en", name}});
    p->setUid(uid);
    return p;
}

// The first index picks the emission, the second its only argument, unwrapped from the QVariant
// the spy stored.
QSharedPointer<Preset> spyArg(const QSignalSpy& spy, int index) {
    return spy.at(index).at(0).value<QSharedPointer<Preset>>();
}

std::unique_ptr<PresetGroup> readGroup(const QByteArray& xml, bool* error = nullptr) {
    QXmlStreamReader reader(xml);
    // The reader has to stand on the root start tag before readXml takes over.
    reader.readNextStartElement();
    std::unique_ptr<PresetGroup> group(PresetGroup::readXml(reader, false, true));
    // The reader is local, so its error state must be copied out before returning; callers that
    // don't care pass nothing.
    if (error) *error = reader.hasError();
    return group;
}

QByteArray writeGroup(const PresetGroup& group) {
    QByteArray out;
    QXmlStreamWriter writer(&out);
    group.writeXml(writer);
    return out;
}

TEST(ExpandableGroupTest, StatusChangesOnlyOnRealChanges) {
    PresetGroup group("g");
    QSignalSpy spy(&group, &ExpandableGroup::statusChanged);
    // A new group is collapsed, so both calls ask for the state it already has and must stay
    // silent.
    group.setExpanded(false);
    group.collapse();
    EXPECT_EQ(spy.count(), 0);
    group.expand();
    group.expand();
    group.setExpanded(true);
    // Three requests to expand give one signal, because only the first changes the state.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    group.collapse();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    EXPECT_FALSE(group.isExpanded());
}

TEST(PresetGroupTest, NamesPerLanguage) {
    struct Case {
        const char* what;
        LanguageMap names;
        const char* language;
        const char* expected;
    };
    // The cases walk the lookup order: the exact code, then "user", then "en", then the smallest
    // code. Asked for "es" with only "fr" and "de" present, "de" sorts first and gives "Porträts".
    const Case cases[] = {
        {"exact", {{"de", "Porträts"}, {"en", "Portraits"}}, "de", "Porträts"},
        {"en when no user", {{"de", "Porträts"}, {"en", "Portraits"}}, "fr", "Portraits"},
        {"user before en", {{"user", "Mine"}, {"en", "Portraits"}}, "fr", "Mine"},
        {"smallest code", {{"fr", "Portraits FR"}, {"de", "Porträts"}}, "es", "Porträts"},
        {"none", {}, "en", ""},
    };
    for (const Case& c : cases) {
        PresetGroup group;
        for (auto it = c.names.constBegin(); it != c.names.constEnd(); ++it)
            group.setName(it.value(), it.key());
        EXPECT_EQ(group.name(c.language), QString(c.expected)) << c.what;
    }
    // A null name creates no entry at all, while a name given without a language is filed under
    // "user".
    EXPECT_TRUE(PresetGroup(QString()).names().isEmpty());
    EXPECT_EQ(PresetGroup("Typed").names(), (LanguageMap{{"user", "Typed"}}));
}

TEST(PresetGroupTest, InsertClampsAndSignals) {
    struct Case {
        int index;
        int expectedPosition;
    };
    // The group holds three presets, so valid positions are 0 to 3. Index 7 is cut to 3 and -5
    // raised to 0, but -1 means append and also lands at 3.
    for (const Case& c : {Case{7, 3}, Case{-5, 0}, Case{-1, 3}, Case{1, 1}, Case{3, 3}}) {
        PresetGroup group("g");
        for (int i = 0; i < 3; ++i) group.appendPreset(named(QString::number(i)));
        QSignalSpy added(&group, &PresetGroup::presetAdded);
        const auto extra = named("extra");
        group.insertPreset(extra, c.index);
        EXPECT_EQ(group.presets().indexOf(extra), c.expectedPosition) << c.index;
        ASSERT_EQ(added.count(), 1);
        EXPECT_EQ(spyArg(added, 0), extra);
        EXPECT_EQ(extra->ownerGroup(), &group);
    }
}

TEST(PresetGroupTest, OwnerGroupIsKeptOnInsertAndMovedBySetPresets) {
    PresetGroup first("first");
    PresetGroup second("second");
    const auto preset = named("p");
    first.appendPreset(preset);
    second.appendPreset(preset);
    // The second append does not take over a preset that already has an owner; the link changes
    // only with setPresets below.
    EXPECT_EQ(preset->ownerGroup(), &first);
    QSignalSpy added(&second, &PresetGroup::presetAdded);
    second.setPresets({preset});
    EXPECT_EQ(preset->ownerGroup(), &second);
    // Replacing the whole list is not reported as an addition, so listeners to presetAdded hear
    // nothing of it.
    EXPECT_EQ(added.count(), 0);
}

TEST(PresetGroupTest, RemoveByIdentityWithSignalsInOrder) {
    PresetGroup group("g");
    const auto member = named("same", 1);
    group.appendPreset(named("other", 2));
    group.appendPreset(member);
    const auto lookalike = named("same", 1);

    // indexOf compares content, so the lookalike is found at the member's position, yet
    // removePreset below acts only on the very same object.
    EXPECT_EQ(group.indexOf(lookalike), 1);
    QSignalSpy aboutToBeRemoved(&group, &PresetGroup::presetAboutToBeRemoved);
    QSignalSpy removed(&group, &PresetGroup::presetRemoved);
    group.removePreset(lookalike);
    EXPECT_EQ(group.count(), 2);
    EXPECT_EQ(removed.count(), 0);

    // The member is still in the list when the first signal arrives.
    QObject::connect(&group, &PresetGroup::presetAboutToBeRemoved,
                     [&](QSharedPointer<Preset> p) { EXPECT_EQ(group.presets().indexOf(p), 1); });
    QObject::connect(&group, &PresetGroup::presetRemoved,
                     [&](QSharedPointer<Preset> p) { EXPECT_EQ(group.presets().indexOf(p), -1); });
    group.removePreset(member);
    // These counts also prove that the two lambdas ran; their expectations would go unchecked if
    // no signal were sent.
    ASSERT_EQ(aboutToBeRemoved.count(), 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(spyArg(removed, 0), member);
    EXPECT_EQ(group.count(), 1);
    EXPECT_EQ(member->ownerGroup(), &group);  // removing leaves the link as it is
}

TEST(PresetGroupTest, ChangesAreForwardedUntilTaken) {
    PresetGroup group("g");
    const auto preset = named("p");
    group.appendPreset(preset);
    QSignalSpy changed(&group, &PresetGroup::presetChanged);
    emit preset->changed();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(spyArg(changed, 0), preset);

    QSignalSpy added(&group, &PresetGroup::presetAdded);
    QSignalSpy removed(&group, &PresetGroup::presetRemoved);
    // Unlike removePreset, takePreset clears the owner link, sends neither membership signal and
    // ends the forwarding.
    group.takePreset(preset);
    EXPECT_EQ(group.count(), 0);
    EXPECT_FALSE(preset->hasGroup());
    EXPECT_EQ(added.count() + removed.count(), 0);
    emit preset->changed();
    EXPECT_EQ(changed.count(), 1);

    // Added again, it is forwarded again.
    group.appendPreset(preset);
    group.appendPreset(named("q"));
    emit preset->changed();
    // One emission must add exactly one. A connection left from the first append, or a second one
    // made when "q" was added, would raise the count further.
    EXPECT_EQ(changed.count(), 2);
}

TEST(PresetGroupTest, FindByExactNameAndCompareGroups) {
    PresetGroup group("g");
    group.appendPreset(named("Warm"));
    group.appendPreset(named("warm"));
    // "Warm" stands first in the list, so a search that ignored case would return the wrong preset
    // here.
    EXPECT_EQ(group.findPreset("warm", "en")->name("en"), "warm");
    EXPECT_TRUE(group.findPreset("WARM", "en").isNull());

    PresetGroup same("g");
    same.appendPreset(named("Warm"));
    same.appendPreset(named("warm"));
    // Expansion and the built-in flag take no part in equals, whereas the read-only flag does.
    same.expand();
    same.setBuiltIn(true);
    EXPECT_TRUE(group.equals(same));
    same.setReadOnly(true);
    EXPECT_FALSE(group.equals(same));
}

TEST(PresetGroupXml, ChildrenIgnoreCaseButNameEntriesDoNot) {
    bool error = false;
    auto group = readGroup(
        "<group><Names><name lang=\"en\">A</name><name>no lang</name><name lang=\"de\">B</name></Names>"
        "<READONLY>TRUE</READONLY><Profile><uid>3</uid></Profile><unknown/></group>",
        &error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(group->isReadOnly());
    // The entry without a lang attribute is dropped; the two with a code are kept.
    EXPECT_EQ(group->names(), (LanguageMap{{"en", "A"}, {"de", "B"}}));
    ASSERT_EQ(group->count(), 1);
    EXPECT_EQ(group->presets()[0]->uid(), 3);
    EXPECT_EQ(group->presets()[0]->ownerGroup(), group.get());

    auto capitalEntry =
        readGroup("<group><names><Name lang=\"en\">A</Name></names><readOnly>true</readOnly></group>");
    // The entry's tag is matched exactly, so "Name" is skipped even inside an accepted names
    // element.
    EXPECT_TRUE(capitalEntry->names().isEmpty());
    EXPECT_TRUE(capitalEntry->isReadOnly());
}

TEST(PresetGroupXml, BrokenProfileKeepsEarlierPresetsAndReportsTheError) {
    bool error = false;
    auto group = readGroup(
        "<group><profile><uid>1</uid></profile><profile><uid>2</uid><uid></profile></group>", &error);
    EXPECT_TRUE(error);
    // The second profile breaks off at a wrongly nested uid. It is not added half-read, although
    // its uid 2 had already been parsed.
    ASSERT_EQ(group->count(), 1);
    EXPECT_EQ(group->presets()[0]->uid(), 1);
}

TEST(PresetGroupXml, WriteOrderAndRoundTrip) {
    PresetGroup empty;
    EXPECT_EQ(writeGroup(empty), QByteArray("<group><names/><readonly>false</readonly></group>"));

    PresetGroup group;
    group.setName("Warm", "en");
    group.setName("Warm DE", "de");
    group.setReadOnly(true);
    auto v2 = named("shared", 9);
    v2->setVersion(2);
    group.appendPreset(named("first", 1));
    group.appendPreset(v2);
    const QByteArray xml = writeGroup(group);
    // Names are written in the order of their codes, not the order they were set, so "de" precedes
    // "en".
    EXPECT_LT(xml.indexOf("lang=\"de\""), xml.indexOf("lang=\"en\""));
    EXPECT_EQ(xmltest::childNames(xml, "group"), QStringList({"names", "readonly", "profile", "profile"}));

    auto read = readGroup(xml);
    EXPECT_TRUE(read->equals(group) == false);  // the shared preset's name comes back under "user"
    EXPECT_EQ(read->names(), group.names());
    EXPECT_TRUE(read->isReadOnly());
    ASSERT_EQ(read->count(), 2);
    EXPECT_TRUE(read->presets()[0]->equals(group.presets()[0]));
    // A version 2 preset stores a single name without a language, so asking for "en" succeeds
    // through the "user" entry.
    EXPECT_EQ(read->presets()[1]->name("en"), "shared");
    EXPECT_EQ(read->presets()[1]->version(), 2);
}

}  // namespace
