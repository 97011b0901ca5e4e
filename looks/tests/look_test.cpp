/*
 * Checks how Look and LookGroup choose a display name and how a group hands back its looks. One
 * table of names runs through both classes, so their fallback orders cannot drift apart unnoticed.
 * The second test adds two looks and compares the pointers addLook returned with the list from
 * looks().
 */
#include "looks/Look.h"

#include <gtest/gtest.h>

namespace {

TEST(LookNames, FallBackFromLanguageToUserToEnglishToFirst) {
    struct Case {
        const char* what;
        LocalisedNames names;
        const char* language;
        const char* expected;
    };
    const Case cases[] = {
        {"own language wins", {{"en", "Warm"}, {"user", "Mine"}, {"de", "Warm DE"}}, "de", "Warm DE"},
        {"user before en", {{"en", "Warm"}, {"user", "Mine"}}, "fr", "Mine"},
        {"en before first", {{"it", "Caldo"}, {"en", "Warm"}}, "fr", "Warm"},
        // Names are kept ordered by language code: the first is the smallest code.
        {"first by code as last resort", {{"it", "Caldo"}, {"es", "Calido"}}, "fr", "Calido"},
        {"a single other language", {{"de", "Warm DE"}}, "fr", "Warm DE"},
        {"no names", {}, "fr", ""},
    };
    for (const Case& c : cases) {
        // Puts the row's description into any failure message, since EXPECT_EQ carries on with the
        // next row after a mismatch.
        SCOPED_TRACE(c.what);
        Look look(QStringLiteral("0123456789abcdef0123456789abcdef"), c.names);
        EXPECT_EQ(look.displayName(QString::fromLatin1(c.language)), QString::fromUtf8(c.expected));
        LookGroup group(c.names);
        EXPECT_EQ(group.displayName(QString::fromLatin1(c.language)), QString::fromUtf8(c.expected));
    }
}

TEST(LookGroup, KeepsLooksInOrderAndOwnsThem) {
    LookGroup group(LocalisedNames{{"en", "Cinema"}});
    Look* first = group.addLook(QStringLiteral("11111111111111111111111111111111"), {{"en", "One"}});
    Look* second = group.addLook(QStringLiteral("22222222222222222222222222222222"), {{"en", "Two"}});
    const QList<Look*> looks = group.looks();
    // ASSERT ends the test on a wrong size, because the lines below index the list.
    ASSERT_EQ(looks.size(), 2);
    EXPECT_EQ(looks[0], first);
    EXPECT_EQ(looks[1], second);
    EXPECT_EQ(looks[1]->id(), QStringLiteral("22222222222222222222222222222222"));
}

}  // namespace
