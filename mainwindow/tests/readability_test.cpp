// The editor's dark theme as a photographer reads it, on offscreen grabs with the program's
// style sheet and font: in the window at 1288 x 761 with the TONE and COLOR panels open,
// in every message box, dialog and combo popup, text stands out from what it is drawn on
// by at least 4.5:1, lists are dark, and no panel label is cut or runs into its neighbour.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QThreadPool>
#include <QToolButton>
#include <cmath>
#include <functional>
#include <memory>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "documents/JobDialog.h"
#include "documents/SaveFileCollisionDialog.h"
#include "documents/SaveFileDialog.h"
#include "fixtures.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/VMRMainWindow.h"
#include "panels/ColorWidget.h"
#include "panels/CropWidget.h"
#include "panels/GenericToolWidget.h"
#include "panels/ToneWidget.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

constexpr double kLeastContrast = 4.5;

double channel(int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb c) {
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a grab shows in `area`: its commonest colour (what the text is drawn on) and the
// colour that stands out most from it (the text's, at the stems of its letters).
struct Reading {
    QRgb background = 0, text = 0;
    double ratio = 1;
};
Reading readGrab(const QImage& grab, QRect area) {
    Reading r;
    area = area.intersected(grab.rect());
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[grab.pixel(x, y) | 0xff000000u];
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), r.background = it.key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = contrast(it.key(), r.background);
        if (c > r.ratio) r.ratio = c, r.text = it.key();
    }
    return r;
}

// The part of a widget that holds its text: a check box's or radio button's text beside
// its indicator, a field's or push button's contents, a label whole.
QRect textArea(QWidget* w) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    }
    return w->contentsRect();
}

// The text a widget shows, empty for widgets that show none (or only a picture).
QString shownText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->pixmap(Qt::ReturnByValue).isNull() ? label->text() : QString();
    if (auto* tool = qobject_cast<QToolButton*>(w))
        return tool->toolButtonStyle() == Qt::ToolButtonIconOnly ? QString() : tool->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    return QString();
}

bool shown(QWidget* w) {
    return w->isVisible() && w->width() > 2 && w->height() > 2;
}

// Every enabled widget under `root` that shows text reads at 4.5:1 at least (a disabled
// control is exempt, as the guidelines have it), and every list is dark. The reading is
// taken from a grab of the whole window, so that what a widget is drawn on is what the
// user sees behind it, not the widget's own palette.
void expectReadable(QWidget* root, const QString& where) {
    SCOPED_TRACE(where.toStdString());
    QWidget* window = root->window();
    const QImage grab = window->grab().toImage();
    const auto onWindow = [&](QWidget* w, QRect area) {
        const QRect visible = w->visibleRegion().boundingRect();
        return area.intersected(visible).translated(w->mapTo(window, QPoint(0, 0)));
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    int readCount = 0;
    for (QWidget* w : widgets) {
        if (!shown(w) || !w->isEnabled() || w->visibleRegion().isEmpty()) continue;
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            const Reading r = readGrab(grab, onWindow(view->viewport(), view->viewport()->rect()));
            EXPECT_LT(luminance(r.background), 0.05) << "a light list: " << view->objectName().toStdString()
                                                     << " " << QColor(r.background).name().toStdString();
            continue;
        }
        const QString text = shownText(w).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('<'))) continue;  // rich text draws its own colours
        const QRect area = onWindow(w, textArea(w));
        if (area.size() != textArea(w).size()) continue;  // partly scrolled out of sight
        const Reading r = readGrab(grab, area);
        ++readCount;
        EXPECT_GE(r.ratio, kLeastContrast)
            << "\"" << text.toStdString() << "\" (" << w->metaObject()->className() << " "
            << w->objectName().toStdString() << "): " << QColor(r.text).name().toStdString() << " on "
            << QColor(r.background).name().toStdString();
    }
    EXPECT_GT(readCount, 0) << "no text read";
}

// Each combo box under `root` opened: every row of its popup, the highlighted current one
// and the others, reads at 4.5:1, and the rows that are not highlighted are dark.
void expectPopupsReadable(QWidget* root, const QString& where) {
    for (QComboBox* combo : root->findChildren<QComboBox*>()) {
        if (!shown(combo) || !combo->isEnabled() || combo->count() == 0) continue;
        combo->showPopup();
        QCoreApplication::processEvents();
        QAbstractItemView* view = combo->view();
        QWidget* popup = view->window();
        const QImage grab = popup->grab().toImage();
        const QPoint origin = view->viewport()->mapTo(popup, QPoint(0, 0));
        for (int row = 0; row < combo->count(); ++row) {
            const QModelIndex index =
                combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex());
            const QRect rect = view->visualRect(index).intersected(view->viewport()->rect());
            if (rect.height() < 4 || combo->itemText(row).trimmed().isEmpty()) continue;
            const Reading r = readGrab(grab, rect.translated(origin));
            SCOPED_TRACE((where + QStringLiteral(", popup of ") + combo->objectName() + QStringLiteral(": ") +
                          combo->itemText(row))
                             .toStdString());
            EXPECT_GE(r.ratio, kLeastContrast)
                << QColor(r.text).name().toStdString() << " on " << QColor(r.background).name().toStdString();
            if (view->currentIndex() != index) EXPECT_LT(luminance(r.background), 0.05);
        }
        combo->hidePopup();
        QCoreApplication::processEvents();
    }
}

// The labels, check boxes and radio buttons of a tool panel are as wide as their text
// needs and none lies over another control of the panel.
void expectLabelsWhole(QWidget* panel) {
    SCOPED_TRACE(panel->objectName().toStdString());
    QList<QWidget*> controls;
    for (QWidget* w : panel->findChildren<QWidget*>())
        if (shown(w) && (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) ||
                         qobject_cast<QRadioButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)))
            controls << w;
    int checked = 0;
    for (QWidget* w : controls) {
        const QString text = shownText(w);
        if (text.isEmpty() || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) continue;
        auto* label = qobject_cast<QLabel*>(w);
        ++checked;
        if (!(label && label->wordWrap()))
            EXPECT_LE(w->sizeHint().width(), w->width()) << "\"" << text.toStdString() << "\" is cut";
        const QRect box(w->mapTo(panel, QPoint(0, 0)), w->size());
        for (QWidget* other : controls) {
            if (other == w || other->isAncestorOf(w) || w->isAncestorOf(other)) continue;
            const QRect otherBox(other->mapTo(panel, QPoint(0, 0)), other->size());
            EXPECT_FALSE(box.intersects(otherBox))
                << "\"" << text.toStdString() << "\" runs into " << other->objectName().toStdString();
        }
    }
    EXPECT_GT(checked, 3);
}

void openPanel(GenericToolWidget* panel) {
    auto* show = panel->findChild<QToolButton*>(QStringLiteral("showButton"));
    ASSERT_TRUE(show);
    if (!show->isChecked()) show->click();
    settle([&] { return show->isChecked(); });
}

class Readability : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        // As the program starts: its style sheet and its font.
        QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/OpenSans-Regular.ttf"));
        font_ = QApplication::font();
        QFont open(QStringLiteral("Open Sans"), 12);
        open.setStyleName(QStringLiteral("normal"));
        QApplication::setFont(open);
    }
    void TearDown() override {
        MainWindow::setMessageBoxHook({});
        qApp->setStyleSheet(QString());
        QApplication::setFont(font_);
        clearSettings();
    }
    QFont font_;
};

// The style of a desktop whose theme puts icons on the standard dialog buttons.
class DialogButtonIconsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

TEST_F(Readability, WindowBoxesDialogsAndPopupsReadWellAndPanelLabelsAreWhole) {
    const QStringList photos = photoCopies(QStringLiteral("readability"), 1);
    auto window = std::make_unique<VMRMainWindow>(nullptr, nullptr, desktopOptions(photos));
    QSignalSpy loaded(window.get(), &MainWindow::pageLoaded);
    window->setWindowState(Qt::WindowNoState);
    window->resize(1288, 761);
    window->show();
    ASSERT_TRUE(settle([&] { return loaded.count() > 0; }, 2000));

    // The window with each of the two busiest panels open.
    for (GenericToolWidget* panel :
         QList<GenericToolWidget*>{window->findChild<ToneWidget*>(), window->findChild<ColorWidget*>()}) {
        ASSERT_TRUE(panel);
        openPanel(panel);
        settle([] { return false; }, 5);
        expectLabelsWhole(panel);
        expectReadable(window.get(), QStringLiteral("the window with %1 open").arg(panel->objectName()));
        expectPopupsReadable(panel, panel->objectName());
    }

    // Every message box the window shows, read while it is up, under a style that gives
    // dialog buttons icons as a desktop's theme does.
    // The suites run under Fusion (window_test_support.cpp), which comes back after.
    QApplication::setStyle(new DialogButtonIconsStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QString answer;
    int boxes = 0;
    MainWindow::setMessageBoxHook([&](QMessageBox* box) {
        box->show();
        settle([] { return false; }, 3);
        expectReadable(box, box->text());
        ++boxes;
        // The boxes' buttons carry their text only: an icon beside "OK" reads as a stray glyph.
        for (QAbstractButton* button : box->buttons())
            EXPECT_TRUE(button->icon().isNull()) << box->text().toStdString() << ": " << button->text().toStdString();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer) return int(box->buttonRole(button) == QMessageBox::AcceptRole);
        return int(QMessageBox::Cancel);
    });
    const QString dng = QString::fromStdString(fixtures::writeDng((scratch() + "/shot.dng").toStdString()));
    auto userPreset = QSharedPointer<Preset>::create();
    userPreset->setName(QStringLiteral("Mine"));
    const struct {
        const char* what;
        const char* answer;
        std::function<void()> ask;
    } boxCases[] = {
        {"unsupported format", "OK", [&] { window->showUnsupportedFormatMessage(QString()); }},
        {"RAW question", "Open", [&] { window->handleRawFiles({SharedVmrImage::create(dng)}); }},
        {"save summary", "Done", [&] { window->closeProgress({}, {}, 0); }},
        {"save summary with failures", "Leave photo(s) open", [&] { window->closeProgress({}, {}, 2); }},
        {"preset deletion", "No", [&] { window->deletePreset(userPreset); }},
    };
    for (const auto& c : boxCases) {
        SCOPED_TRACE(c.what);
        answer = QString::fromLatin1(c.answer);
        const int before = boxes;
        c.ask();
        EXPECT_EQ(boxes, before + 1) << "no box came";
    }
    MainWindow::setMessageBoxHook({});
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The save progress, and the dialogs, each shown on its own.
    window->showProgress(3);
    ASSERT_TRUE(window->progressDialog());
    window->progressDialog()->show();
    settle([] { return false; }, 3);
    expectReadable(window->progressDialog(), QStringLiteral("save progress"));
    window->progressDialog()->hide();

    PresetManager presets(nullptr);
    StartupOptions options;
    const struct {
        const char* what;
        std::function<QDialog*()> make;
    } dialogs[] = {
        {"save dialog",
         [&] { return new SaveFileDialog(window->openFileManager()->openImages(), window.get()); }},
        {"file collision", [&] { return new SaveFileCollisionDialog(photos.first(), window.get()); }},
        {"job session", [&] { return new JobDialog(scratch(), {}, true, window.get()); }},
        {"about box",
         [&] {
             return new AboutDialog(QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1.1299"), &options,
                                    window.get());
         }},
        {"aspect ratio", [&] { return new CropCustomAspectRatioDialog(window.get()); }},
        {"new preset", [&] { return new NewPresetDialog(&presets, false, window.get()); }},
    };
    for (const auto& d : dialogs) {
        std::unique_ptr<QDialog> dialog(d.make());
        dialog->show();
        settle([] { return false; }, 3);
        expectReadable(dialog.get(), QString::fromLatin1(d.what));
        expectPopupsReadable(dialog.get(), QString::fromLatin1(d.what));
        dialog->hide();
    }
}

}  // namespace
