// The window in German, Spanish and French, with the catalogues installed as the program's
// start installs them: every menu title and action is translated with accelerators unique
// per menu and Ctrl+V still pastes; the side bar's texts are translated (the few that are
// the same word in a language are listed); no text of the window is cut, the fixed-width
// panels' included; and the English catalogue gives the save summary its singular and plural.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolButton>
#include <QTranslator>
#include <QtTest/QTest>
#include <memory>

#include "documents/JobDialog.h"
#include "documents/SaveFileCollisionDialog.h"
#include "documents/SaveFileDialog.h"
#include "fixtures.h"
#include "mainwindow/AboutDialog.h"
#include "catalogues/PresetManager.h"
#include "catalogues/ThumbnailCategoryView.h"
#include "looks/Look.h"
#include "panels/CropWidget.h"
#include "presets/PresetGroup.h"
#include "panels/RawEditorWindow.h"
#include "vmplat/imageio/RawEngine.h"
#include "mainwindow/VMRMainWindow.h"
#include "views/OpenFileManager.h"
#include "window_test_support.h"
#include "vm_scratch.h"

using namespace wintest;

namespace {

// The program's and Qt's catalogues for the language chosen in the update manager's
// settings, installed for the object's life.
class Language {
public:
    explicit Language(const QString& code) {
        QSettings hubrix(QStringLiteral("Corvanta"), QStringLiteral("Corvanta Hubrix"));
        hubrix.setValue(QStringLiteral("SelectedLocale"), code);
        hubrix.sync();
        ::Environment::resetUiLanguage();
        app_.reset(::Environment::loadAppTranslator(::Environment::selectedLocale()));
        qt_.reset(::Environment::loadQtTranslator(::Environment::selectedLocale()));
        for (QTranslator* t : {app_.get(), qt_.get()})
            if (t) QCoreApplication::installTranslator(t);
    }
    ~Language() {
        for (QTranslator* t : {app_.get(), qt_.get()})
            if (t) QCoreApplication::removeTranslator(t);
        QSettings hubrix(QStringLiteral("Corvanta"), QStringLiteral("Corvanta Hubrix"));
        hubrix.remove(QStringLiteral("SelectedLocale"));
        hubrix.sync();
        ::Environment::resetUiLanguage();
    }
    bool loaded() const { return app_ && qt_; }
    bool programCatalogueLoaded() const { return app_ != nullptr; }

private:
    std::unique_ptr<QTranslator> app_, qt_;
};

// The accelerator letter of a menu text ("&&" is a plain ampersand), or none.
QChar accelerator(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

struct Menus {
    QMap<QString, QString> texts;            // menu or "menu/#index" -> text
    QMap<QString, QStringList> itemsByMenu;  // "menubar" or a menu's name -> its item texts
};

Menus menusOf(MainWindow* window) {
    Menus m;
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        m.texts.insert(menu->objectName(), top->text());
        m.itemsByMenu[QStringLiteral("menubar")] << top->text();
        int index = 0;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator()) continue;
            const QString key = menu->objectName() + QStringLiteral("/#") + QString::number(index++);
            m.texts.insert(key, item->text());
            m.itemsByMenu[menu->objectName()] << item->text();
        }
    }
    return m;
}

// Every text the side bar's panels show, by panel and control (and item for lists).
QMap<QString, QString> sideBarTexts(QWidget* sideBar) {
    QMap<QString, QString> texts;
    for (QWidget* w : sideBar->findChildren<QWidget*>()) {
        QWidget* panel = w;
        while (panel->parentWidget() && panel->parentWidget() != sideBar) panel = panel->parentWidget();
        const QString key = panel->objectName() + QLatin1Char('/') + w->objectName();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!button->text().isEmpty()) texts.insert(key, button->text());
            if (!button->toolTip().isEmpty()) texts.insert(key + QStringLiteral("#tip"), button->toolTip());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty()) texts.insert(key, label->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                texts.insert(key + QStringLiteral("#") + QString::number(i), combo->itemText(i));
        }
    }
    return texts;
}

// The width a list shows its current item in.
int editRoom(QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.frame = combo->hasFrame();
    return combo->style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
        .width();
}

// A button's text as shown: "&&" is an ampersand, a single "&" marks the accelerator.
QString shownText(const QString& text) {
    return QString(text)
        .replace(QLatin1String("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// Controls that show less than their whole text (in the whole window).
QStringList cutTexts(QWidget* root) {
    QStringList cut;
    auto note = [&cut](QWidget* w, const QString& text, int needed, int room) {
        // Numbers (a zoom percentage) are not the catalogues' concern.
        if (needed > room && text.contains(QRegularExpression(QStringLiteral("[^\\W\\d_]"))))
            cut << QStringLiteral("%1/%2 \"%3\" needs %4, has %5")
                       .arg(w->parentWidget()->objectName(), w->objectName(), text)
                       .arg(needed)
                       .arg(room);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // A catalogue tile's name: whole, on as many lines as it takes, each line within
        // the label.
        if (auto* tile = qobject_cast<ThumbnailWidget*>(w)) {
            QLabel* name = tile->nameLabel();
            const QStringList lines = name->text().split(QLatin1Char('\n'));
            QString joined = lines.join(QString());
            if (joined.remove(QLatin1Char(' ')) != QString(tile->text()).remove(QLatin1Char(' ')))
                cut << QStringLiteral("tile \"%1\" shows \"%2\"").arg(tile->text(), name->text());
            for (const QString& line : lines)
                note(name, line, name->fontMetrics().horizontalAdvance(line), name->contentsRect().width());
            continue;
        }
        const QFontMetrics fm = w->fontMetrics();
        QStyle* style = w->style();
        // A check box or radio button: its indicator, the spacing and the text.
        const bool box = qobject_cast<QCheckBox*>(w) != nullptr;
        if (box || qobject_cast<QRadioButton*>(w)) {
            const QString text = shownText(static_cast<QAbstractButton*>(w)->text());
            if (text.isEmpty()) continue;
            note(w, text,
                 style->pixelMetric(box ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                    nullptr, w) +
                     style->pixelMetric(
                         box ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr,
                         w) +
                     fm.horizontalAdvance(text),
                 w->width());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            const QString text = shownText(button->text());
            // A button clips its text to its padding; the size hint measures the text in the
            // style sheet's font, with that padding.
            if (!text.isEmpty()) note(w, text, button->sizeHint().width() - 2, button->width());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text())) continue;
            // A text of several lines needs the width of its longest line.
            int widest = 0;
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                widest = std::max(widest, fm.horizontalAdvance(line));
            note(w, label->text(), widest + 2 * label->margin(), label->contentsRect().width());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                // The recipes' names are fixed at their first use: measured apart.
                const QString text = combo->objectName() == QLatin1String("presetComboBox")
                                         ? QCoreApplication::translate("QObject", combo->itemText(i).toUtf8())
                                         : combo->itemText(i);
                note(w, text, fm.horizontalAdvance(text), editRoom(combo));
            }
        }
    }
    return cut;
}

class TranslatedWindowTest : public ::testing::Test {
protected:
    // The program's look: its style sheet over Open Sans at 12 points.
    void SetUp() override {
        clearSettings();
        QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
        if (sheet.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        font_ = QApplication::font();
        QApplication::setFont(QFont(QStringLiteral("Open Sans"), 12));
    }
    void TearDown() override {
        QApplication::setFont(font_);
        qApp->setStyleSheet(QString());
        clearSettings();
    }
    QFont font_;

    // The desktop program's window over a photo, every panel of the side bar unfolded.
    static std::unique_ptr<WindowUnderTest> shown() {
        auto w = std::make_unique<WindowUnderTest>(nullptr);
        w->window = std::make_unique<VMRMainWindow>(
            nullptr, nullptr, desktopOptions({smallJpeg(scratch() + "/languages", "a.jpg")}));
        w->pageLoaded = std::make_unique<QSignalSpy>(w->window.get(), &MainWindow::pageLoaded);
        EXPECT_TRUE(w->waitForPageLoaded());
        Ui::MainWindow* ui = w->window->form();
        ui->autoCollapseButton->setChecked(false);
        w->window->setWindowState(Qt::WindowNoState);
        w->window->resize(1288, 900);
        w->window->show();
        for (QToolButton* show :
             ui->rightToolbarScrollAreaContents->findChildren<QToolButton*>(QStringLiteral("showButton")))
            show->setChecked(true);
        settle([] { return false; }, 5);
        return w;
    }
};

}  // namespace

TEST_F(TranslatedWindowTest, MenusSideBarAndListsSpeakTheChosenLanguage) {
    std::unique_ptr<WindowUnderTest> english = shown();
    const Menus englishMenus = menusOf(english->window.get());
    const QMap<QString, QString> englishSideBar =
        sideBarTexts(english->window->form()->rightToolbarScrollAreaContents);
    english.reset();

    // Side-bar texts that stay as they are: the product's names, and words that are the
    // same in the language.
    const QSet<QString> names = {"LOOK", "LOOKs", "LOOKS", "Lumiva Smooth"};
    const struct {
        const char* code;
        QSet<QString> same;
    } languages[] = {
        {"de",
         {"DETAILS", "Details", "Standard", "Minimum", "Maximum", "Original", "Normal", "Softbox",
          "Beauty Dish", "Warm", "Rouge", "Flash"}},
        {"es", {"COLOR", "Radial", "Original", "Normal", "Flash"}},
        {"fr",
         {"Minimum", "Maximum", "Standard", "Portrait", "Original", "Normal", "Radial", "Saturation",
          "Rotation", "Contraste", "Flash", "Incandescent", "Fluorescent", "Blush"}},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.code);
        Language language(QString::fromLatin1(l.code));
        ASSERT_TRUE(language.loaded());
        std::unique_ptr<WindowUnderTest> w = shown();
        MainWindow* window = w->window.get();
        Ui::MainWindow* ui = window->form();

        // Every menu title and action is translated, each menu's accelerators are its own.
        const Menus menus = menusOf(window);
        ASSERT_EQ(menus.texts.keys(), englishMenus.texts.keys());
        for (auto it = menus.texts.cbegin(); it != menus.texts.cend(); ++it)
            EXPECT_NE(it.value(), englishMenus.texts.value(it.key())) << it.key().toStdString();
        for (auto it = menus.itemsByMenu.cbegin(); it != menus.itemsByMenu.cend(); ++it) {
            QSet<QChar> seen;
            for (const QString& text : it.value()) {
                const QChar key = accelerator(text);
                if (key.isNull()) continue;
                EXPECT_FALSE(seen.contains(key)) << it.key().toStdString() << ": " << text.toStdString();
                seen.insert(key);
            }
        }
        // The shortcut text stays English, so it still parses.
        EXPECT_EQ(ui->actionPasteSettings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));

        // The side bar speaks the language, and every text of the window fits its control.
        QWidget* bar = ui->rightToolbarScrollAreaContents;
        const QMap<QString, QString> texts = sideBarTexts(bar);
        QStringList untranslated;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            const QString source = englishSideBar.value(it.key());
            // The recipes' names are fixed at their first use, for the program's life.
            if (it.key().contains(QLatin1String("presetComboBox"))) continue;
            if (it.value() == source && !source.isEmpty() && !l.same.contains(source) &&
                !names.contains(source) && source.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}"))))
                untranslated << it.key() + QStringLiteral(": ") + source;
        }
        EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join(QLatin1Char('\n')).toStdString();
        const QStringList cut = cutTexts(window);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        // The catalogue tiles are among the texts measured.
        int tiles = 0;
        for (ThumbnailWidget* tile : ui->presetWidget->findChildren<ThumbnailWidget*>()) tiles += tile->isVisible();
        EXPECT_GT(tiles, 0) << "no PRESETS tile shown";
        // A word, not a placeholder sign, on the window's buttons.
        for (QPushButton* button : {ui->learnButton, ui->cancelButton, ui->applyButton})
            EXPECT_TRUE(button->text().contains(QRegularExpression(QStringLiteral("[^\\W\\d_]{2}"))))
                << button->objectName().toStdString() << ": " << button->text().toStdString();
    }
}

TEST_F(TranslatedWindowTest, EnglishSaveSummaryHasItsSingularAndPlural) {
    // The C locale (CI runs under C.UTF-8) reads as English, which has no Qt catalogue.
    Language english(QStringLiteral("C"));
    ASSERT_TRUE(english.programCatalogueLoaded());
    const QString folder = scratch() + "/plurals";
    WindowUnderTest w(
        desktopOptions({smallJpeg(folder, "a.jpg"), smallJpeg(folder, "b.jpg"), smallJpeg(folder, "c.jpg")}));
    const QList<SharedVmrImage> images = w.window->openFileManager()->openImages();
    ASSERT_EQ(images.size(), 3);
    const struct {
        int count;
        const char* summary;
    } cases[] = {{1, "Saving 1 photo:"}, {3, "Saving 3 photos:"}};
    for (const auto& c : cases) {
        SaveFileDialog dialog(images.mid(0, c.count));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileCountLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromLatin1(c.summary));
    }
}

namespace {

struct CatalogueMessage {
    QString context, source;
    bool plural = false;
    QStringList forms;  // the plural forms, or the one translation
};

QList<CatalogueMessage> catalogueMessages(const QString& language) {
    QFile file(fromEnv("VM_SOURCE_DIR") + "/resources/translations/language_" + language + ".ts");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    QList<CatalogueMessage> messages;
    static const QRegularExpression context(QStringLiteral("<context>\\s*<name>(.*?)</name>(.*?)</context>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression message(
        QStringLiteral("<message( numerus=\"yes\")?>\\s*<source>(.*?)</source>\\s*<translation[^>]*>(.*?)</translation>"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression form(QStringLiteral("<numerusform>(.*?)</numerusform>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    for (auto c = context.globalMatch(text); c.hasNext();) {
        const QRegularExpressionMatch cm = c.next();
        for (auto m = message.globalMatch(cm.captured(2)); m.hasNext();) {
            const QRegularExpressionMatch mm = m.next();
            CatalogueMessage one;
            one.context = cm.captured(1);
            one.source = mm.captured(2);
            one.plural = !mm.captured(1).isEmpty();
            if (one.plural)
                for (auto f = form.globalMatch(mm.captured(3)); f.hasNext();) one.forms << f.next().captured(1);
            else
                one.forms << mm.captured(3);
            messages << one;
        }
    }
    return messages;
}

}  // namespace

// Every text that counts something has its singular and its plural in each catalogue: a
// count left to a plain text reads "1 trouvés" in French.
TEST(Catalogues, EveryPluralTextHasItsSingularAndPlural) {
    QStringList countedInEnglish;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("es"),
                                    QStringLiteral("fr")}) {
        SCOPED_TRACE(language.toStdString());
        const QList<CatalogueMessage> messages = catalogueMessages(language);
        ASSERT_FALSE(messages.isEmpty());
        int plurals = 0;
        for (const CatalogueMessage& m : messages) {
            // A count in a plain text: "%1 found", "%1 photos" and the like.
            static const QRegularExpression counted(QStringLiteral("%[1n] (found|photo|image|file|face|preset|look)"));
            if (!m.plural) {
                EXPECT_FALSE(m.source.contains(counted)) << m.context.toStdString() << ": " << m.source.toStdString();
                continue;
            }
            ++plurals;
            ASSERT_EQ(m.forms.size(), 2) << m.context.toStdString() << ": " << m.source.toStdString();
            for (const QString& f : m.forms)
                EXPECT_FALSE(f.trimmed().isEmpty()) << m.context.toStdString() << ": " << m.source.toStdString();
        }
        EXPECT_GT(plurals, 10);
    }
}

TEST_F(TranslatedWindowTest, OneFaceTakesTheSingular) {
    const struct {
        const char* language;
        int count;
        const char* title;
    } cases[] = {
        {"fr", 1, "VISAGES (1 trouvé)"},    {"fr", 3, "VISAGES (3 trouvés)"},
        {"es", 1, "CARAS (1 encontrada)"},  {"es", 2, "CARAS (2 encontradas)"},
        {"de", 1, "GESICHTER (1 gefunden)"}, {"C", 1, "FACE SELECTION (1 found)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
        Language language(QString::fromLatin1(c.language));
        ASSERT_TRUE(language.programCatalogueLoaded());
        EXPECT_EQ(QCoreApplication::translate("FaceSelectionWidget", "FACE SELECTION (%1 found)", nullptr, c.count)
                      .arg(c.count),
                  QString::fromUtf8(c.title));
    }
}

namespace {

// Message boxes: no icon on their buttons, and their text kept off the box's edge.
QStringList boxFaults(QMessageBox* box) {
    QStringList faults;
    auto* buttons = box->findChild<QDialogButtonBox*>();
    if (buttons && box->style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, buttons))
        faults << QStringLiteral("\"%1\": its buttons carry icons").arg(box->text());
    for (QAbstractButton* button : box->buttons())
        if (!button->icon().isNull() && button->isVisible())
            faults << QStringLiteral("\"%1\": button \"%2\" carries an icon").arg(box->text(), button->text());
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QRect r = label->geometry();
        if (!label->text().isEmpty() && (r.top() < 8 || r.left() < 8))
            faults << QStringLiteral("\"%1\": its text touches the edge at %2,%3").arg(box->text()).arg(r.left()).arg(r.top());
    }
    return faults;
}

}  // namespace

// Every label, button and list of the window, its panels, its message boxes, its dialogs
// and the RAW editor is whole, in each language, at the window's first size and at full HD.
TEST_F(TranslatedWindowTest, EveryTextIsWholeInEveryLanguageAtBothSizes) {
    const std::string plugins = fromEnv("VM_PLUGIN_DIR").toStdString();
    void* rawSdk = vmplat::imageio::loadRawSdk(plugins + "/roviksdk.so",
                                               vmplat::imageio::utf8ToWide(plugins + "/supportfiles"),
                                               vmplat::imageio::utf8ToWide(vmScratchDir()));
    ASSERT_TRUE(rawSdk);
    Environment::setRawSdkHandle(rawSdk);
    const QStringList formats = Environment::supportedFormats();
    Environment::setSupportedFormats(QStringList{"JPEG", "TIF", "bmp", "png"} + Environment::rawSuffixes());
    QDir().mkpath(scratch() + "/whole");
    const QString dng = QString::fromStdString(fixtures::writeDng((scratch() + "/whole/shot.dng").toStdString()));
    const QSize sizes[] = {QSize(1288, 761), QSize(1920, 1080)};
    QStringList faults;
    for (const char* code : {"C", "de", "es", "fr"}) {
        Language language(QString::fromLatin1(code));
        ASSERT_TRUE(language.programCatalogueLoaded()) << code;
        for (const QSize size : sizes) {
            const QString where = QStringLiteral("%1 %2x%3: ").arg(QString::fromLatin1(code)).arg(size.width()).arg(size.height());
            auto note = [&](const QStringList& found) {
                for (const QString& f : found) faults << where + f;
            };
            std::unique_ptr<WindowUnderTest> w = shown();
            MainWindow* window = w->window.get();
            window->resize(size);
            settle([] { return false; }, 5);
            note(cutTexts(window));

            // Every message box of the window, while it is up.
            int boxes = 0;
            MainWindow::setMessageBoxHook([&](QMessageBox* box) {
                box->show();
                settle([] { return false; }, 3);
                box->adjustSize();
                settle([] { return false; }, 3);
                // A box is kept narrower than the screen less 480 pixels; the test's screen is
                // smaller than the sizes the window is tried at, so the box is measured as it
                // would be laid out there: its buttons at their own widths.
                QStringList boxCut = cutTexts(box);
                if (QGuiApplication::primaryScreen()->size().width() < 1288 + 480)
                    boxCut = boxCut.filter(QRegularExpression(QStringLiteral("^(?!qt_msgbox_buttonbox/)")));
                note(boxCut);
                note(boxFaults(box));
                ++boxes;
                return int(QMessageBox::Cancel);
            });
            window->showUnsupportedFormatMessage(QString());
            window->handleRawFiles({SharedVmrImage::create(dng)});
            static_cast<VMRMainWindow*>(window)->closeProgress({}, {}, 0);
            static_cast<VMRMainWindow*>(window)->closeProgress({}, {}, 2);
            MainWindow::setMessageBoxHook({});
            EXPECT_EQ(boxes, 4) << where.toStdString();

            // The dialogs.
            StartupOptions options;
            std::vector<std::unique_ptr<QDialog>> dialogs;
            dialogs.emplace_back(new SaveFileDialog(window->openFileManager()->openImages(), window));
            dialogs.emplace_back(new SaveFileCollisionDialog(dng, window));
            dialogs.emplace_back(new JobDialog(scratch(), {}, true, window));
            dialogs.emplace_back(
                new AboutDialog(QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1.1299"), &options, window));
            dialogs.emplace_back(new CropCustomAspectRatioDialog(window));
            for (auto& dialog : dialogs) {
                dialog->show();
                settle([] { return false; }, 3);
                note(cutTexts(dialog.get()));
                dialog->hide();
            }
            dialogs.clear();

            // The RAW editor over a RAW photo, its panel's rows switched on.
            SharedVmrImage raw = SharedVmrImage::create(dng);
            {
                RawEditorWindow editor;
                editor.openImages({raw}, raw);
                editor.resize(size);
                editor.show();
                settle([&] { return editor.currentImage() && editor.currentImage()->loadStatus() == Loaded; }, 2000);
                settle([] { return false; }, 5);
                note(cutTexts(&editor));
                editor.close();
                settle([] { return false; }, 5);
            }
            w.reset();
        }
    }
    Environment::setSupportedFormats(formats);
    Environment::setRawSdkHandle(nullptr);
    vmplat::imageio::unloadRawSdk(rawSdk);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The built-in preset groups and look groups are named in the chosen language where their
// files name them so; a group list asks for no language and gets that one.
TEST_F(TranslatedWindowTest, BuiltInGroupsAreNamedInTheChosenLanguage) {
    static const QRegularExpression groupNames(
        QStringLiteral("<group>\\s*<names>(.*?)</names>"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression name(QStringLiteral("<name lang=\"(\\w+)\">([^<]*)</name>"));
    auto namesIn = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QMap<QString, QString> names;
        const QRegularExpressionMatch group = groupNames.match(QString::fromUtf8(file.readAll()));
        for (auto it = name.globalMatch(group.captured(1)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            names.insert(m.captured(1), m.captured(2).replace(QLatin1String("&amp;"), QLatin1String("&")));
        }
        return names;
    };
    // Every shipped look group has a name in each language.
    QList<QMap<QString, QString>> lookGroups;
    for (const char* folder : {"Output/Cinematic", "Output/Creative", "Input/Corrective"}) {
        lookGroups << namesIn(fromEnv("VM_BINARY_DIR") + "/bin/looks/" + folder + "/localize.xml");
        for (const char* language : {"en", "de", "es", "fr"})
            EXPECT_FALSE(lookGroups.last().value(QString::fromLatin1(language)).isEmpty()) << folder << " " << language;
    }
    for (const char* code : {"de", "es", "fr"}) {
        SCOPED_TRACE(code);
        Language language(QString::fromLatin1(code));
        ASSERT_TRUE(language.programCatalogueLoaded());
        std::unique_ptr<WindowUnderTest> w = shown();
        int checked = 0;
        for (PresetGroup* group : w->window->presetManager()->presetGroups()) {
            for (const QString& file : QDir(fromEnv("VM_SOURCE_DIR") + "/resources/presets").entryList({"*.preset"})) {
                const QMap<QString, QString> names = namesIn(fromEnv("VM_SOURCE_DIR") + "/resources/presets/" + file);
                if (names.value(QStringLiteral("en")) != group->name(QStringLiteral("en"))) continue;
                EXPECT_EQ(group->name(QString()), names.value(QString::fromLatin1(code))) << file.toStdString();
                ++checked;
            }
        }
        EXPECT_GE(checked, 8);
        for (const QMap<QString, QString>& names : lookGroups) {
            LookGroup group{LocalisedNames(names)};
            EXPECT_EQ(group.name(QString()), names.value(QString::fromLatin1(code)));
        }
    }
}
