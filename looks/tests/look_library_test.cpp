// Look libraries scanned from folder trees written into a temporary folder: groups,
// names, identifiers and the faults of "localize.xml" files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>

#include "environment/environment.h"
#include "looks/LooksLibrary.h"
#include "vmplat/lut/lut_store.h"

namespace {

// Holds the messages logged since the last clear. It is global because a Qt message handler is a
// plain function and cannot carry a pointer to the fixture.
QStringList g_log;

// Keeps the bare text without its type or source position, so a test can compare whole lines.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_log.append(message);
}

// Computes the digest apart from md5Hex, so the expected identifiers do not come from the function
// being tested.
QString md5Of(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// "@(Output/Film/Warm.cube)" stands for the identifier of that relative path.
QString expandIds(QString text) {
    // The capture runs to the first closing bracket, so several tokens can stand in one line. Each
    // replacement is made of hexadecimal digits and cannot match again, which is why the loop
    // ends.
    static const QRegularExpression token(QStringLiteral("@\\(([^)]*)\\)"));
    QRegularExpressionMatch m;
    while ((m = token.match(text)).hasMatch()) text.replace(m.capturedStart(), m.capturedLength(), md5Of(m.captured(1)));
    return text;
}

// A table the reader takes: size, title and domain lines, the blank line that ends the
// header, then the data.
#define VM_CUBE_HEADER(size) "# test\nLUT_3D_SIZE " size "\nTITLE \"t\"\nDOMAIN_MIN 0 0 0\n\n"
// Size 2 means a grid of 2 x 2 x 2, hence eight data lines, with the first column changing
// fastest. The refused tables in the cases reuse this header and spoil the data or the size.
const char kCube[] = VM_CUBE_HEADER("2") "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Creates the missing parent folders first and reports a short write as a failure, so a test does
// not go on with a half-written tree.
bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// One line per group, sorted (sibling folders come in the file system's order):
// "name{look=id,look=id}" with names in French and "-" for an empty identifier.
QStringList dump(const QList<LookGroup*>& groups) {
    // The groups are sorted but the looks inside a group are not, so a case also checks the order
    // of looks: by file name for a plain folder, by document order for a "localize.xml".
    QStringList lines;
    for (const LookGroup* g : groups) {
        QStringList looks;
        for (const Look* l : g->looks()) {
            // The test data holds no French names, so this goes through the fallback: a look from
            // a plain folder shows its "user" name, and one with "de" and "en" names shows the
            // English one.
            QString entry = l->displayName(QStringLiteral("fr")) + QLatin1Char('=') + (l->id().isEmpty() ? QStringLiteral("-") : l->id());
            // The order is printed after "#" when it was set, so "#7" proves that it was read and
            // its absence that it stayed at -1.
            if (l->order != -1) entry += QStringLiteral("#%1").arg(l->order);
            looks << entry;
        }
        lines << g->name(QString()) + QLatin1Char('{') + looks.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Wraps the given groups in the usual "looks" root. Cases about other roots or malformed text
// write their XML out in full.
QByteArray localize(const QByteArray& groups) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<looks>\n" + groups + "</looks>\n";
}

// One folder tree to build, the library inside it to scan and the outcome to expect. The logged
// line is optional, and null leaves the log unchecked.
struct ScanCase {
    const char* what;
    // Relative to the temporary root; "" content means a cube, "<pipe>" a named pipe and
    // "<folder>" a folder of that name.
    QList<QPair<QString, QByteArray>> files;
    const char* library;                      // relative to the root
    const char* prefix;
    QStringList expected;                     // dump() with @(...) tokens
    const char* logged = nullptr;             // a log line that must appear ("%ROOT%" is the root)
};

// Redirects Qt's log into g_log while a test runs.
class LookLibraryScan : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        g_log.clear();
        previous = qInstallMessageHandler(&captureLog);
    }
    // The earlier handler is put back so that the capture does not outlive the test.
    void TearDown() override { qInstallMessageHandler(previous); }
    QTemporaryDir root;
    QtMessageHandler previous = nullptr;
};

TEST_F(LookLibraryScan, TreesBecomeGroupsWithTheirIdentifiers) {
    // Packs several edge cases into one group: a look whose German name comes before the English
    // one, a name without a language that must be dropped, and an order "x" that is not a number.
    // Cases that write just one of the two tables use it for the missing file too.
    const QByteArray warmXml = localize(
        "<group><names><name lang=\"en\">Film</name><name lang=\"de\">Filmisch</name></names>"
        "<look><names><name lang=\"de\">Warm DE</name><name lang=\"en\">Warm</name></names>"
        "<filename>Warm.cube</filename><order>7</order></look>"
        "<look><names><name>no language</name><name lang=\"en\">Cold</name></names>"
        "<filename>Cold.cube</filename><order>x</order></look>"
        "</group>");
    // Each expected line can be traced by hand. For "foliage/green" the parent folder is "foliage"
    // and the relative folder "green", so the prefix "foliage/" makes the hashed text
    // "foliage/green/Leaf.cube". The relative folder has no slash, so the group name before the
    // brace is empty.
    const ScanCase cases[] = {
        {"a plain .cube folder below the library",
         {{"Output/Film/Warm.cube", ""}, {"Output/Film/Cool.cube", ""}},
         "Output",
         "",
         {"Film{Cool=@(Output/Film/Cool.cube),Warm=@(Output/Film/Warm.cube)}"}},
        {"a prefixed foliage library with its files at its root",
         {{"foliage/green/Leaf.cube", ""}},
         "foliage/green",
         "foliage/",
         {"{Leaf=@(foliage/green/Leaf.cube)}"}},
        {".cube files at the library root make one group without a name",
         {{"Output/Root.cube", ""}},
         "Output",
         "",
         {"{Root=@(Output/Root.cube)}"}},
        {"nested folders name the group with their path below the library",
         {{"Output/A/B/Deep.cube", ""}},
         "Output",
         "",
         {"A/B{Deep=@(Output/A/B/Deep.cube)}"}},
        {"a folder with localize.xml offers only the looks it names",
         {{"Output/Film/localize.xml", warmXml},
          {"Output/Film/Warm.cube", ""},
          {"Output/Film/Cold.cube", ""},
          {"Output/Film/Extra.cube", ""}},
         "Output",
         "",
         {"Film{Warm=@(Output/Film/Warm.cube)#7,Cold=@(Output/Film/Cold.cube)}"}},
        {"only \".cube\" is taken off a name; X.CUBE alone is no look folder",
         {{"Output/Double/a.cube.cube", ""}, {"Output/Double/B.CUBE", ""}, {"Output/Upper/X.CUBE", ""}},
         "Output",
         "",
         {"Double{a=@(Output/Double/a.cube.cube),B.CUBE=@(Output/Double/B.CUBE)}"}},
        {"a missing file leaves the look listed without an identifier",
         {{"Output/Film/localize.xml", warmXml}, {"Output/Film/Warm.cube", ""}},
         "Output",
         "",
         {"Film{Warm=@(Output/Film/Warm.cube)#7,Cold=-}"},
         "Cube file not found %ROOT%/Output/Film/Cold.cube"},
        {"file names leaving the folder count as missing, even when the file exists",
         {{"Output/Film/localize.xml",
           localize(
               "<group><names><name lang=\"en\">Film</name></names>"
               "<look><names><name lang=\"en\">Up</name></names><filename>../Secret.cube</filename></look>"
               "<look><names><name "
               "lang=\"en\">Abs</name></names><filename>%ROOT%/Output/Secret.cube</filename></look>"
               "<look><names><name lang=\"en\">Inside</name></names><filename>sub/In.cube</filename></look>"
               "</group>")},
          {"Output/Secret.cube", ""},
          {"Output/Film/sub/In.cube", ""}},
         "Output",
         "",
         // sub/ is scanned on its own as well.
         {"Film/sub{In=@(Output/Film/sub/In.cube)}", "Film{Up=-,Abs=-,Inside=@(Output/Film/sub/In.cube)}",
          "{Secret=@(Output/Secret.cube)}"},
         "Cube file not found %ROOT%/Output/Film/../Secret.cube"},
        {"malformed XML keeps the groups read in full before it",
         {{"Output/Mixed/localize.xml",
           "<looks><group><names><name lang=\"en\">First</name></names>"
           "<look><names><name lang=\"en\">One</name></names><filename>One.cube</filename></look></group>"
           "<group><names><name "
           "lang=\"en\">Broken</name></names><look><filename>One.cube</look></group></looks>"},
          {"Output/Mixed/One.cube", ""}},
         "Output",
         "",
         {"First{One=@(Output/Mixed/One.cube)}"}},
        {"a root element group yields that group; other roots none",
         {{"Output/G/localize.xml", "<group><names><name lang=\"en\">Alone</name></names></group>"},
          {"Output/H/localize.xml", "<other><group/></other>"},
          {"Output/H/Skipped.cube", ""}},
         "Output",
         "",
         {"Alone{}"}},
        {"a missing library folder gives nothing", {}, "Nowhere", "", {}},
        {"a table the reader refuses (a NaN, too few entries, too large a grid) is no look",
         {{"Output/Odd/Real.cube", ""},
          {"Output/Odd/NaN.cube", VM_CUBE_HEADER("2") "nan 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"},
          {"Output/Odd/Short.cube", VM_CUBE_HEADER("2") "0 0 0\n1 0 0\n0 1 0\n"},
          {"Output/Odd/Big.cube", VM_CUBE_HEADER("64") "0 0 0\n"},
          {"Output/AllRefused/Only.cube", VM_CUBE_HEADER("2") "0 0 0\n"},
          {"Output/Listed/localize.xml",
           localize("<group><names><name lang=\"en\">Listed</name></names>"
                    "<look><names><name lang=\"en\">Fine</name></names><filename>Fine.cube</filename></look>"
                    "<look><names><name lang=\"en\">Bad</name></names><filename>Bad.cube</filename></look>"
                    "</group>")},
          {"Output/Listed/Fine.cube", ""},
          {"Output/Listed/Bad.cube", VM_CUBE_HEADER("2") "0 0 0\n"}},
         "Output",
         "",
         {"Odd{Real=@(Output/Odd/Real.cube)}", "Listed{Fine=@(Output/Listed/Fine.cube)}"},
         "Look table could not be read %ROOT%/Output/Listed/Bad.cube"},
        {"a pipe or a folder named like a table is no look",
         {{"Output/Odd/Real.cube", ""},
          {"Output/Odd/Pipe.cube", "<pipe>"},
          {"Output/Odd/Folder.cube", "<folder>"},
          {"Output/PipesOnly/Only.cube", "<pipe>"}},
         "Output",
         "",
         {"Odd{Real=@(Output/Odd/Real.cube)}"}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps the files of one tree from turning up in the scan of
        // another.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Symbolic links in the temporary path are resolved once, so the library path, the
        // "%ROOT%" texts and the logged paths share one spelling.
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        for (const auto& file : c.files) {
            const QString path = base + QLatin1Char('/') + file.first;
            if (file.second == "<pipe>" || file.second == "<folder>") {
                // For a pipe just the parent folder is made and mkfifo creates the entry itself;
                // for a folder the whole path is made, including its last part.
                ASSERT_TRUE(QDir().mkpath(file.second == "<pipe>" ? QFileInfo(path).absolutePath() : path));
                if (file.second == "<pipe>") {
                    // Opening a pipe for reading waits for a writer, and there is none here, so a
                    // scan that tried to read it would hang instead of failing.
                    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                }
                continue;
            }
            QByteArray content = file.second.isEmpty() ? QByteArray(kCube) : file.second;
            // Gives the XML a true absolute file name, so the case of a name leaving the folder
            // points at a table that exists.
            content.replace("%ROOT%", base.toUtf8());
            ASSERT_TRUE(writeFile(base + QLatin1Char('/') + file.first, content));
        }
        // Cleared after the tree is written, so that the lines checked below come from this case's
        // scan.
        g_log.clear();
        LooksLibrary library(base + QLatin1Char('/') + QString::fromLatin1(c.library));
        library.scanFolder(QString::fromLatin1(c.prefix));
        const QList<LookGroup*> groups = library.groups();
        QStringList expected;
        // The tokens must be expanded before sorting, because dump() sorts lines that already hold
        // the digests. Sorting the tokens could give another order.
        for (const QString& line : c.expected) expected << expandIds(line);
        std::sort(expected.begin(), expected.end());
        // Joined into one string, a mismatch prints both complete lists.
        EXPECT_EQ(dump(groups).join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
        if (c.logged) {
            const QString line = QString::fromLatin1(c.logged).replace(QStringLiteral("%ROOT%"), base);
            EXPECT_TRUE(g_log.contains(line)) << g_log.join(QLatin1Char('\n')).toStdString();
        }
        // Every call hands out the same groups.
        EXPECT_EQ(library.groups(), groups);
        // The groups outlive the library object, so they are freed here for each case. The scan's
        // own record holds QPointers, which turn null now, so nothing is deleted twice at exit.
        qDeleteAll(groups);
    }
}

TEST_F(LookLibraryScan, GermanAndEnglishNamesUnderAFrenchInterfaceGiveTheEnglishOne) {
    QStandardPaths::setTestModeEnabled(true);
    QSettings hubrix(Environment::organisationName(), QStringLiteral("Corvanta Hubrix"));
    hubrix.setValue(QStringLiteral("SelectedLocale"), QStringLiteral("fr-FR"));
    hubrix.sync();
    // Called after the setting is written, and again after it is removed below, so that the
    // language is determined anew each time.
    Environment::resetUiLanguage();
    // Traced for "fr": there is no "fr" and no "user" name, so "en" gives "Warm". The second look
    // has no "en" either and falls to its first name by code, the German one.
    Look both(QString(), LocalisedNames{{QStringLiteral("de"), QStringLiteral("Warm DE")},
                                        {QStringLiteral("en"), QStringLiteral("Warm")}});
    Look germanOnly(QString(), LocalisedNames{{QStringLiteral("de"), QStringLiteral("Warm DE")}});
    // The stored locale "fr-FR" is expected to come out as the bare language code, which is the
    // form the name maps use as keys.
    EXPECT_EQ(Environment::uiLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(both.displayName(), QStringLiteral("Warm"));
    EXPECT_EQ(germanOnly.displayName(), QStringLiteral("Warm DE"));
    // The checks above are EXPECT and do not leave the test when they fail, so the setting is
    // removed in either case and later tests do not run in French.
    hubrix.remove(QStringLiteral("SelectedLocale"));
    hubrix.sync();
    Environment::resetUiLanguage();
}

TEST_F(LookLibraryScan, IdentifiersAreTheDigestOfTheUtf8Text) {
    // The well-known MD5 of empty input, written out so that the digit count and the lower case
    // are checked against a fixed text.
    EXPECT_EQ(md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(md5Hex(QStringLiteral("Output/Film/Warm.cube")), md5Of(QStringLiteral("Output/Film/Warm.cube")));
    // The escapes are UTF-8, two bytes for one letter. Hashing the text as Latin-1 would use one
    // byte there and give another digest, which a plain ASCII path could not reveal.
    EXPECT_EQ(md5Hex(QString::fromUtf8("Output/Fr\xC3\xBCh/K\xC3\xBChl.cube")),
              md5Of(QString::fromUtf8("Output/Fr\xC3\xBCh/K\xC3\xBChl.cube")));
}

}  // namespace

namespace {

// Every look a library offers must be found by the platform's table index, or choosing
// it would silently apply nothing.
TEST_F(LookLibraryScan, EveryOfferedLookIsInThePlatformsIndex) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString looks = dir.path() + QStringLiteral("/looks");
    const QString plugin = dir.path() + QStringLiteral("/plugin");
    for (const char* rel : {"looks/Output/Root.cube", "looks/Output/Film/Warm.cube", "looks/Output/A/B/Deep.cube",
                            "looks/Output/Film/sub/In.cube", "looks/Input/Haze.cube", "looks/Input/Water/Blue.cube",
                            "plugin/lut/sky/Blue.cube", "plugin/lut/sky/Evening/Red.cube",
                            "plugin/lut/foliage/green/Leaf.cube", "plugin/lut/foliage/brown/deeper/Bark.cube"})
        ASSERT_TRUE(writeFile(dir.path() + QLatin1Char('/') + QString::fromLatin1(rel), kCube));
    // Names a table in a sub-folder as well. That folder is also scanned by itself, so "In.cube"
    // is offered twice, and both times the hashed text is "Output/Film/sub/In.cube".
    ASSERT_TRUE(writeFile(looks + QStringLiteral("/Output/Film/localize.xml"),
                          localize("<group><names><name lang=\"en\">Film</name></names>"
                                   "<look><filename>Warm.cube</filename></look>"
                                   "<look><filename>sub/In.cube</filename></look></group>")));
    vmplat::LutStore store(plugin.toStdString(), looks.toStdString());
    // Both scans must run before the lookups. The flag is the same one that tableMap takes below:
    // false for the looks folders, true for those under the plugin folder.
    store.scanLookupTables(false);
    store.scanLookupTables(true);
    // The prefix makes up for a library that starts one level deeper. The parent of "lut/sky" is
    // "lut", giving "sky/Blue.cube", while the parent of "lut/foliage/green" is "lut/foliage",
    // giving "green/Leaf.cube" until "foliage/" is put in front.
    const struct {
        QString folder;
        const char* prefix;
        bool builtIn;
    } libraries[] = {
        {looks + QStringLiteral("/Output"), "", false},
        {looks + QStringLiteral("/Input"), "", false},
        {plugin + QStringLiteral("/lut/sky"), "", true},
        {plugin + QStringLiteral("/lut/foliage/green"), "foliage/", true},
        {plugin + QStringLiteral("/lut/foliage/brown"), "foliage/", true},
    };
    int offered = 0;
    for (const auto& library : libraries) {
        LooksLibrary scanned(library.folder);
        scanned.scanFolder(QString::fromLatin1(library.prefix));
        const auto index = store.tableMap(library.builtIn);
        for (LookGroup* group : scanned.groups()) {
            for (const Look* look : group->looks()) {
                ++offered;
                SCOPED_TRACE((library.folder + QLatin1Char(' ') + look->fileName).toStdString());
                // An identifier absent from the index counts 0, so a difference in how the two
                // sides build the hashed path fails here, with the folder and file name in the
                // trace.
                EXPECT_EQ(index.count(look->id().toStdString()), 1u);
            }
        }
        // groups() returns the same pointers as in the loop above, so this frees those very
        // objects; the library is not used again afterwards.
        qDeleteAll(scanned.groups());
    }
    // Output offers 5 (Root, Warm, Deep and In twice), Input 2, sky 2, and green and brown 1 each.
    // The fixed total keeps the test from passing when a scan finds nothing and the inner loops do
    // not run.
    EXPECT_EQ(offered, 11);
}

}  // namespace
