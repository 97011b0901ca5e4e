/*
 * Lets a user crop, turn and mirror an image from a side panel, and holds the small dialog for
 * typing an aspect ratio of one's own. Crop mode, whatever switches it, runs through one method
 * that opens or ends a session: opening saves the image's crop, shows the whole image and lays an
 * overlay on it; ending puts the saved crop back. Applying first copies the overlay's rectangle
 * into the saved one, so ending then keeps it. Turns and mirrors remap the stored rectangles and
 * the live overlay together. Results leave as signals, and a new image must arrive as end of
 * session, then size, then settings.
 */
#include "panels/CropWidget.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "PanelForm.h"
#include "environment/environment.h"
#include "panels/CropOverlay.h"
#include "views/GlobalOperationsManager.h"

// Declared at global scope because the constructor calls it before its definition at the end.
void vmInitCropPanelResources();

namespace {

const QString kOverlayStyleKey = QStringLiteral("CropOverlayStyle");
const QString kShowKey = QStringLiteral("ShowCropTool");
// Crop rectangles are fractions of the image as displayed, after turning and mirroring, so this
// one covers it whatever its pixel size.
const QRectF kWholeImage(0.0, 0.0, 1.0, 1.0);

// QSettings can be neither copied nor moved, so this return by value relies on the guaranteed copy
// elision of C++17. Keep the object built directly in the return statement.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// Relative comparison to about twelve digits: 1.5 and 1.500000000001 match, since the difference
// scales to about 1, below 1.5, while 1.5 and 1.500001 scale to about a million and do not.
// Because the limit is the smaller magnitude, 0 matches only an exact 0.
bool fuzzyEqualValue(double a, double b) {
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// Compares position and size part by part. An edge lying exactly on 0 must be exactly 0 in both
// rectangles to count as equal.
bool fuzzyEqualRect(const QRectF& a, const QRectF& b) {
    return fuzzyEqualValue(a.x(), b.x()) && fuzzyEqualValue(a.y(), b.y()) && fuzzyEqualValue(a.width(), b.width()) &&
           fuzzyEqualValue(a.height(), b.height());
}

// The fixed choices from "16 : 10" (index 4) to "10 : 16" (index 16).
const double kFixedRatios[] = {1.6, 16.0 / 9.0, 1.4, 1.25, 4.0 / 3.0, 1.5, 1.0,
                               2.0 / 3.0, 0.75, 0.8, 5.0 / 7.0, 0.5625, 0.625};

QPushButton* iconButton(QWidget* parent, const QString& name, const QString& icon) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setFixedSize(20, 20);
    b->setIcon(QIcon(icon));
    return b;
}

QToolButton* guideButton(QWidget* parent, const QString& name, const QString& image) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setFixedSize(45, 30);
    b->setIconSize(QSize(45, 30));
    b->setCheckable(true);
    // Auto-exclusive buttons exclude their siblings under the same parent, so the guide buttons
    // must share one parent for just one to stay down.
    b->setAutoExclusive(true);
    QIcon icon;
    // The Off and On states carry separate pictures, so the checked button changes its look
    // without further code.
    icon.addFile(QStringLiteral(":/Style/Images/%1.svg").arg(image), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/Style/Images/%1-on.svg").arg(image), QSize(), QIcon::Normal, QIcon::On);
    b->setIcon(icon);
    return b;
}

QPushButton* modeButton(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumWidth(110);
    return b;
}

}  // namespace

// --- CropCustomAspectRatioDialog ---------------------------------------------------

CropCustomAspectRatioDialog::CropCustomAspectRatioDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CropCustomAspectRatioDialog"));
    setWindowTitle(tr("Enter Custom Aspect Ratio"));
    resize(335, 106);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* label = new QLabel(tr("Aspect Ratio:"), this);
    label->setObjectName(QStringLiteral("label"));
    aspectRatioWidthLineEdit = new QLineEdit(this);
    aspectRatioWidthLineEdit->setObjectName(QStringLiteral("aspectRatioWidthLineEdit"));
    auto* x = new QLabel(tr("x"), this);
    x->setObjectName(QStringLiteral("label_2"));
    aspectRatioHeightLineEdit = new QLineEdit(this);
    aspectRatioHeightLineEdit->setObjectName(QStringLiteral("aspectRatioHeightLineEdit"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(aspectRatioWidthLineEdit, 0, 1);
    grid->addWidget(x, 0, 2);
    grid->addWidget(aspectRatioHeightLineEdit, 0, 3);
    grid->addWidget(buttonBox, 1, 1, 1, 3);

    setAccessibleName(QStringLiteral("cropCustomAspectRatioDialog"));
    for (QWidget* w : std::initializer_list<QWidget*>{label, aspectRatioWidthLineEdit, x, aspectRatioHeightLineEdit,
                                                      buttonBox})
        w->setAccessibleName(QStringLiteral("cropCustomAspectRatioDialog/") + w->objectName());

    // The range keeps zero and negative numbers out, which protects the division in aspectRatio().
    // The open upper end is no real limit, because isInputValid() bounds the quotient instead.
    validator_ = new QDoubleValidator(0.00001, std::numeric_limits<double>::infinity(), 5, this);
    // Digits with a decimal point, as toDouble reads them, whatever the system locale.
    validator_->setLocale(QLocale::c());
    // Standard notation refuses exponents, so text such as 1e3 does not count as acceptable.
    validator_->setNotation(QDoubleValidator::StandardNotation);
    aspectRatioWidthLineEdit->setValidator(validator_);
    aspectRatioHeightLineEdit->setValidator(validator_);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(aspectRatioWidthLineEdit, &QLineEdit::textChanged, this, &CropCustomAspectRatioDialog::updateOkButton);
    connect(aspectRatioHeightLineEdit, &QLineEdit::textChanged, this, &CropCustomAspectRatioDialog::updateOkButton);
    // Both fields start empty and textChanged has not fired yet, so the button has to be disabled
    // by hand here; later edits go through updateOkButton().
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

// Width divided by height, so 16 and 10 give 1.6. If either text is not a number the result falls
// back to 1.0, a square. A zero height is not checked here; the validator keeps it from being
// accepted.
double CropCustomAspectRatioDialog::aspectRatio() const {
    bool okWidth = false;
    bool okHeight = false;
    const double w = aspectRatioWidthLineEdit->text().toDouble(&okWidth);
    const double h = aspectRatioHeightLineEdit->text().toDouble(&okHeight);
    if (!okWidth || !okHeight) return 1.0;
    return w / h;
}

bool CropCustomAspectRatioDialog::isInputValid() const {
    // validate() takes its text and position by non-const reference, hence the local copies.
    QString w = aspectRatioWidthLineEdit->text();
    QString h = aspectRatioHeightLineEdit->text();
    int pos = 0;
    if (validator_->validate(w, pos) != QValidator::Acceptable) return false;
    if (validator_->validate(h, pos) != QValidator::Acceptable) return false;
    const double r = aspectRatio();
    // Each number may be fine alone while the quotient is not: 1 and 200 pass the validator, but
    // 0.005 lies below 0.01 and keeps the OK button disabled.
    return r >= 0.01 && r <= 999.9;
}

void CropCustomAspectRatioDialog::updateOkButton() {
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(isInputValid());
}

// --- CropWidget ---------------------------------------------------------------------

CropWidget::CropWidget(QWidget* parent) : GroupToolWidget(parent) {
    // The resources must be registered before buildForm() and the style sheet below ask for paths
    // under :/Style.
    vmInitPanelResources();
    vmInitCropPanelResources();
    buildForm();
    setFixedWidth(305);
    guideStyle_ = appSettings().value(kOverlayStyleKey, 1).toInt();
    QFile css(QStringLiteral(":/Style/crop-tool-styles.css"));
    if (css.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(css.readAll()));

    QSizePolicy keep = resetCropButton->sizePolicy();
    // A hidden reset button still keeps its place in the row, so the layout reserves its width
    // when crop mode is off.
    keep.setRetainSizeWhenHidden(true);
    resetCropButton->setSizePolicy(keep);
    resetCropButton->hide();
    applyCropButton->hide();
    startCroppingButton->show();

    setGroupButton(groupRadioButton);
    installAutoEnableFilter({cropModeCheckBox, startCroppingButton, gridFrameButton, thirdsFrameButton,
                             goldenRatioFrameButton, goldenSpiralFrameButton, aspectRatioComboBox});
    // The turn and mirror buttons lead lists of their own: led by the crop-mode box, a
    // click would only open a crop session and the turn would wait for the next click.
    for (QWidget* orientationButton : {static_cast<QWidget*>(rotateCWButton), static_cast<QWidget*>(horizontalFlipButton),
                                       static_cast<QWidget*>(verticalFlipButton)})
        installAutoEnableFilter({orientationButton});

    rotateAction_ = new QAction(tr("Rotate"), this);
    rotateAction_->setObjectName(QStringLiteral("rotateCropAction"));
    rotateAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_R));
    flipHorizontalAction_ = new QAction(tr("Flip Horizontally"), this);
    flipHorizontalAction_->setObjectName(QStringLiteral("flipHorizontalAction"));
    flipVerticalAction_ = new QAction(tr("Flip Vertically"), this);
    flipVerticalAction_->setObjectName(QStringLiteral("flipVerticalAction"));
    startCroppingAction_ = new QAction(tr("Start Cropping"), this);
    startCroppingAction_->setObjectName(QStringLiteral("startCroppingAction"));
    startCroppingAction_->setShortcut(QKeySequence(Qt::Key_C));
    for (QAction* a : {rotateAction_, flipHorizontalAction_, flipVerticalAction_, startCroppingAction_}) {
        // A window shortcut works while the panel's window is active, but only if the action has
        // been added to a widget there, which addAction() does.
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    // The orientation actions differ only in the change they hand to changeOrientation(). The
    // matching buttons trigger these actions, so shortcut and click follow the same path.
    connect(rotateAction_, &QAction::triggered, this,
            [this] { changeOrientation([](CropTransform& t) { t.rotate(90.0f); }); });
    connect(flipHorizontalAction_, &QAction::triggered, this,
            [this] { changeOrientation([](CropTransform& t) { t.flipHorizontally(); }); });
    connect(flipVerticalAction_, &QAction::triggered, this,
            [this] { changeOrientation([](CropTransform& t) { t.flipVertically(); }); });
    connect(startCroppingAction_, &QAction::triggered, this, [this] {
        // The group is switched on first, since its toggled handler may set crop mode from the
        // remembered wish. The call after it then records the user's wish as on in either case.
        groupRadioButton->setChecked(true);
        setCropModeEnabled(true, true);
    });
    connect(rotateCWButton, &QAbstractButton::clicked, rotateAction_, &QAction::trigger);
    connect(horizontalFlipButton, &QAbstractButton::clicked, flipHorizontalAction_, &QAction::trigger);
    connect(verticalFlipButton, &QAbstractButton::clicked, flipVerticalAction_, &QAction::trigger);

    // R belongs to the RAW ADJUSTMENTS panel's show action; two panels on one key in
    // the same window would leave the key dead for both.
    showAction_ = new QAction(tr("Show Crop"), this);
    showAction_->setObjectName(QStringLiteral("showCropAction"));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(kShowKey, showAction_, showButton, true);

    // Switching the group off ends cropping without forgetting that the user wanted it: the call
    // passes false for userTriggered, so userCropMode_ stays and switching the group on again
    // reopens the session.
    connect(groupRadioButton, &QAbstractButton::toggled, this, [this](bool checked) {
        emit requestSettingsChange(recordedCropSettings(), true);
        setCropModeEnabled(userCropMode_ && checked, false);
        helpButton->setIcon(panelform::helpIcon(checked));
    });

    QToolButton* guides[] = {gridFrameButton, thirdsFrameButton, goldenRatioFrameButton, goldenSpiralFrameButton};
    // A stored style outside 0 to 3 leaves all guide buttons up. Checking one here stores nothing,
    // because the connections listen to clicked, which setChecked() does not emit.
    if (guideStyle_ >= 0 && guideStyle_ <= 3) guides[guideStyle_]->setChecked(true);
    for (int style = 0; style < 4; ++style)
        connect(guides[style], &QAbstractButton::clicked, this, [this, style] { setGuideStyle(style); });

    connect(cropModeCheckBox, &QCheckBox::toggled, this, &CropWidget::on_cropModeCheckBox_toggled);
    connect(aspectRatioComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CropWidget::on_aspectRatioComboBox_currentIndexChanged);
    connect(applyCropButton, &QAbstractButton::clicked, this, &CropWidget::on_applyCropButton_clicked);
    connect(resetCropButton, &QAbstractButton::clicked, this, &CropWidget::on_resetCropButton_clicked);
    connect(startCroppingButton, &QAbstractButton::clicked, this, &CropWidget::on_startCroppingButton_clicked);
    connect(helpButton, &QAbstractButton::clicked, this, &CropWidget::on_helpButton_clicked);

    // Hooks for the operations manager. Accept and cancel go through the widgets and so count as
    // the user's own choice, while deactivate and activate pass false and leave userCropMode_ as
    // it was, so a pause can be undone.
    cropOperation_ = new GlobalOperation;
    cropOperation_->accept = [this] { applyCropButton->click(); };
    cropOperation_->cancel = [this] { cropModeCheckBox->setChecked(false); };
    cropOperation_->deactivate = [this] { setCropModeEnabled(false, false); };
    cropOperation_->activate = [this] { setCropModeEnabled(true, false); };
}

CropWidget::~CropWidget() {
    // The operation leaves the manager before it is deleted, so the manager is not left with a
    // dangling pointer. The overlay is a child of the image area, not of this panel, so it needs
    // its own delete.
    if (manager_) manager_->remove(cropOperation_);
    delete cropOperation_;
    delete overlay_.data();
}

void CropWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("CropWidget"));
    panelform::Header h =
        panelform::buildHeader(this, QStringLiteral("verticalLayout_2"), QStringLiteral("groupRadioButton"), tr("CROP"));
    groupRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setMaximumHeight(20);
    h.label->setObjectName(QStringLiteral("label"));
    h.contentLayout->setContentsMargins(0, 0, 0, 0);
    groupBox = h.body;

    auto* body = new QVBoxLayout(groupBox);
    body->setObjectName(QStringLiteral("bodyLayout"));
    body->setContentsMargins(12, 8, 12, 10);
    body->setSpacing(6);

    auto* ratioRow = new QHBoxLayout;
    aspectRatioLabel = new QLabel(tr("Aspect Ratio"), groupBox);
    aspectRatioLabel->setObjectName(QStringLiteral("aspectRatioLabel"));
    aspectRatioComboBox = new QComboBox(groupBox);
    aspectRatioComboBox->setObjectName(QStringLiteral("aspectRatioComboBox"));
    // The position of each entry is its meaning: cropAspectRatio() and cropAspectIndex() work with
    // these indexes. Index 4, "16 : 10", is the first entry of kFixedRatios, so inserting or
    // moving a choice means changing the table and both methods too.
    aspectRatioComboBox->addItems({tr("Original"), tr("Free Resize"), tr("Transposed"), tr("Custom"), tr("16 : 10"),
                                   tr("16 : 9"), tr("7 : 5"), tr("5 : 4"), tr("4 : 3"), tr("3 : 2"),
                                   tr("1 : 1 (Square)"), tr("2 : 3"), tr("3 : 4"), tr("4 : 5"), tr("5 : 7"),
                                   tr("9 : 16"), tr("10 : 16")});
    // This runs before the combo box is connected, so choosing the first entry does not start a
    // crop session.
    aspectRatioComboBox->setCurrentIndex(0);
    cropModeCheckBox = new QCheckBox(groupBox);
    cropModeCheckBox->setObjectName(QStringLiteral("cropModeCheckBox"));
    cropModeCheckBox->setLayoutDirection(Qt::RightToLeft);
    cropModeCheckBox->setTristate(false);
    ratioRow->addWidget(aspectRatioLabel);
    ratioRow->addWidget(aspectRatioComboBox, 1);
    ratioRow->addWidget(cropModeCheckBox);
    body->addLayout(ratioRow);

    auto* turnRow = new QHBoxLayout;
    rotateCWButton = iconButton(groupBox, QStringLiteral("rotateCWButton"), QStringLiteral(":/Style/Images/rotate-CW.svg"));
    horizontalFlipButton = iconButton(groupBox, QStringLiteral("horizontalFlipButton"),
                                      QStringLiteral(":/Style/Images/horizontal-double-arrow.svg"));
    verticalFlipButton = iconButton(groupBox, QStringLiteral("verticalFlipButton"),
                                    QStringLiteral(":/Style/Images/vertical-double-arrow.svg"));
    turnRow->addStretch(1);
    turnRow->addWidget(rotateCWButton);
    turnRow->addWidget(horizontalFlipButton);
    turnRow->addWidget(verticalFlipButton);
    auto* turnHolder = new QWidget(groupBox);
    turnHolder->setMinimumHeight(20);
    turnHolder->setLayout(turnRow);
    turnRow->setContentsMargins(0, 0, 0, 0);
    body->addWidget(turnHolder);

    cropStyleFrame = new QFrame(groupBox);
    cropStyleFrame->setObjectName(QStringLiteral("cropStyleFrame"));
    auto* styleRow = new QHBoxLayout(cropStyleFrame);
    styleRow->setContentsMargins(0, 0, 0, 0);
    gridFrameButton = guideButton(cropStyleFrame, QStringLiteral("gridFrameButton"), QStringLiteral("grid-frame"));
    thirdsFrameButton = guideButton(cropStyleFrame, QStringLiteral("thirdsFrameButton"), QStringLiteral("thirds-frame"));
    goldenRatioFrameButton =
        guideButton(cropStyleFrame, QStringLiteral("goldenRatioFrameButton"), QStringLiteral("golden-ratio-frame"));
    goldenSpiralFrameButton =
        guideButton(cropStyleFrame, QStringLiteral("goldenSpiralFrameButton"), QStringLiteral("golden-spiral-frame"));
    for (QToolButton* b : {gridFrameButton, thirdsFrameButton, goldenRatioFrameButton, goldenSpiralFrameButton})
        styleRow->addWidget(b);
    body->addWidget(cropStyleFrame);

    auto* buttonRow = new QHBoxLayout;
    resetCropButton = modeButton(groupBox, QStringLiteral("resetCropButton"), tr("Reset Crop"));
    applyCropButton = modeButton(groupBox, QStringLiteral("applyCropButton"), tr("Apply Crop"));
    startCroppingButton = modeButton(groupBox, QStringLiteral("startCroppingButton"), tr("Start Cropping"));
    buttonRow->addStretch(1);
    buttonRow->addWidget(resetCropButton);
    buttonRow->addWidget(applyCropButton);
    buttonRow->addWidget(startCroppingButton);
    buttonRow->addStretch(1);
    body->addLayout(buttonRow);
}

void CropWidget::setOverlayParent(QWidget* area) {
    if (!area) deleteOverlay();
    imageArea_ = area;
    if (area && overlay_ && cropModeCheckBox->isChecked() && groupRadioButton->isChecked()) {
        overlay_->setCropRect(savedRect_);
        // Giving a widget a new parent hides it, so it must be shown and raised again afterwards.
        overlay_->setParent(area);
        overlay_->show();
        overlay_->raise();
    }
}

void CropWidget::setGlobalOperationsManager(GlobalOperationsManager* manager) {
    manager_ = manager;
}

// Reports the rectangle in use at this moment, which during a session is the whole image. Code
// that sends out the image's own crop uses recordedCropSettings() instead.
CropSettings CropWidget::currentCropSettings() const {
    CropSettings s;
    s.cropOn = groupRadioButton->isChecked();
    s.flipHorizontal = orientation_.isFlippedHorizontally();
    s.flipVertical = orientation_.isFlippedVertically();
    s.angle = static_cast<double>(orientation_.angle());
    s.rect = currentRect_;
    return s;
}

// Maps the pixel rectangle through the orientation, so a 3000 by 2000 image turned by a quarter
// gives 2000 by 3000. Without a valid image size the result is an invalid size, which
// cropAspectRatio() treats as empty.
QSizeF CropWidget::displayedSize() const {
    if (!imageSize_.isValid()) return QSizeF();
    const QRect shown = orientation_.toTransform().mapRect(QRect(0, 0, imageSize_.width(), imageSize_.height()));
    return QSizeF(shown.size());
}

void CropWidget::deleteOverlay() {
    if (!overlay_) return;
    overlay_->hide();
    delete overlay_.data();
}

// Opens or ends a session. Only a call with userTriggered set changes userCropMode_; calls made
// for a new image, the group button or the operations manager leave it alone, so the mode can come
// back later. The signal, check box and buttons are updated even when no session is opened or
// ended.
void CropWidget::setCropModeEnabled(bool enabled, bool userTriggered) {
    if (userTriggered) userCropMode_ = enabled;
    emit requestCropModeChange(enabled, userTriggered);
    {
        // Without the blocker the check box would call back into this method with userTriggered
        // set, and a change made by the program would be taken for the user's wish.
        const QSignalBlocker blocker(cropModeCheckBox);
        cropModeCheckBox->setChecked(enabled);
    }
    resetCropButton->setVisible(enabled);
    applyCropButton->setVisible(enabled);
    startCroppingButton->setVisible(!enabled);

    if (enabled) {
        // An open overlay means the session is already running. Starting again would save the
        // whole-image view over the real crop.
        if (overlay_ || !imageArea_) return;
        // The real crop must be saved before currentRect_ is widened, since it is what ending the
        // session restores.
        savedRect_ = currentRect_;
        currentRect_ = kWholeImage;
        // The image is shown whole (still turned and mirrored) while the user crops.
        emit requestSettingsChange(currentCropSettings(), false);
        // Receivers of the signal may have taken the image area away through setOverlayParent(),
        // so it is tested again, and the crop is put back if no overlay can be made.
        if (!imageArea_) {
            currentRect_ = savedRect_;
            return;
        }
        overlay_ = new CropOverlay(imageArea_);
        cropSession_ = true;
        overlay_->setGuideStyle(guideStyle_);
        overlay_->show();
        overlay_->raise();
        const QSizeF shown = displayedSize();
        overlay_->setMaxCropSize(shown);
        // An image that never told its rectangle starts from the whole of it.
        overlay_->setCropRect(savedRect_.isNull() ? kWholeImage : savedRect_);
        // An uncropped image has no shape of its own to keep, so the choice in the combo box
        // decides the ratio. Otherwise the existing crop decides, and the combo box follows it.
        if (savedRect_.isNull() || fuzzyEqualRect(savedRect_, kWholeImage)) {
            applyAspectRatio(shown);
        } else {
            // Blocked so that showing the matching entry does not run the index handler, which
            // would apply a ratio a second time.
            const QSignalBlocker blocker(aspectRatioComboBox);
            // The rectangle holds fractions, so the pixel size has to enter the ratio. Half the
            // width and half the height of a 3000 by 2000 image is 1500 by 1000, giving 1.5, not
            // 1.
            const double r = (savedRect_.width() * shown.width()) / (savedRect_.height() * shown.height());
            const int index = cropAspectIndex(r, shown);
            aspectRatioComboBox->setCurrentIndex(index);
            if (index == FreeResize)
                overlay_->setFreeAspect();
            else
                overlay_->setAspectRatio(r);
        }
        if (manager_) manager_->push(cropOperation_);
        return;
    }

    // The session outlives an overlay that its image area took down with it, so ending
    // crop mode still restores the rectangle and leaves the operations stack.
    if (!cropSession_) return;
    // Cleared before the signal below, so a receiver that ends crop mode again returns at the test
    // above.
    cropSession_ = false;
    deleteOverlay();
    // After an apply both rectangles are already equal, so nothing is sent here. After a cancel
    // they differ if the image had a crop, and the whole-image view is replaced by it.
    if (!fuzzyEqualRect(savedRect_, currentRect_)) {
        currentRect_ = savedRect_;
        emit requestSettingsChange(currentCropSettings(), userTriggered);
    }
    if (manager_) manager_->remove(cropOperation_);
}

// Stores the choice for later runs, keeps it for the next session and passes it to an overlay that
// is open now.
void CropWidget::setGuideStyle(int style) {
    Environment::storeSetting(kOverlayStyleKey, style);
    guideStyle_ = style;
    if (overlay_) overlay_->setGuideStyle(style);
}

void CropWidget::applyAspectRatio(QSizeF displayedSize) {
    if (!overlay_) return;
    const int index = aspectRatioComboBox->currentIndex();
    if (index == FreeResize) {
        overlay_->setFreeAspect();
    } else if (index == Custom) {
        CropCustomAspectRatioDialog dialog;
        // The dialog runs an event loop of its own, in which the overlay may be deleted, so it is
        // tested again. Cancelling leaves the overlay's ratio as it was.
        if (dialog.exec() == QDialog::Accepted && overlay_) overlay_->setAspectRatio(dialog.aspectRatio());
    } else {
        overlay_->setAspectRatio(cropAspectRatio(index, displayedSize));
    }
}

double CropWidget::cropAspectRatio(int index, QSizeF displayedSize) {
    const bool empty = displayedSize.isEmpty();
    switch (index) {
    case Original:
        return empty ? 1.0 : displayedSize.width() / displayedSize.height();
    case Transposed:
        return empty ? 1.0 : displayedSize.height() / displayedSize.width();
    case FreeResize:
    case Custom:
        return -1.0;
    default:
        break;
    }
    if (index >= 4 && index <= 16) return kFixedRatios[index - 4];
    return -1.0;
}

int CropWidget::cropAspectIndex(double ratio, QSizeF displayedSize) {
    // The order settles ties: on a 3000 by 2000 display a ratio of 1.5 fits both Original and "3 :
    // 2", and Original wins. Custom is not tried, so a typed ratio that fits no other entry comes
    // back as FreeResize.
    const int order[] = {Original, Transposed, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int index : order)
        if (fuzzyEqualValue(ratio, cropAspectRatio(index, displayedSize))) return index;
    return FreeResize;
}

// Carries the rectangles from the old orientation to the new one by undoing the old transform and
// applying the new. The turned unit square may land off the origin, and shifting by its corner u
// brings it back. With a quarter turn sending (x, y) to (-y, x), the square starts at (-1, 0), and
// a rectangle at (0.1, 0.2) sized 0.3 by 0.4 moves to (0.4, 0.1) sized 0.4 by 0.3.
void CropWidget::remapForOrientation(const QTransform& before) {
    const QTransform after = orientation_.toTransform();
    const QTransform back = before.inverted();
    const QRectF u = after.mapRect(back.mapRect(kWholeImage));
    auto remap = [&](const QRectF& r) {
        // A null rectangle means none was given, and it must stay null for setCropModeEnabled() to
        // recognise it.
        if (r.isNull()) return r;
        const QRectF m = after.mapRect(back.mapRect(r));
        // The intersection trims rounding errors, which could otherwise push an edge just outside
        // the image and make the apply step refuse it.
        return m.translated(-u.topLeft()).intersected(kWholeImage);
    };
    currentRect_ = remap(currentRect_);
    savedRect_ = remap(savedRect_);
    if (overlay_) {
        // Read before the maximum size changes, so the remapping starts from what the user last
        // saw.
        const QRectF shown = overlay_->cropRect();
        overlay_->setMaxCropSize(displayedSize());
        overlay_->setCropRect(remap(shown));
    }
}

void CropWidget::changeOrientation(const std::function<void(CropTransform&)>& change) {
    // The old transform must be taken before the change, because remapForOrientation() needs both
    // and orientation_ holds only the new one afterwards.
    const QTransform before = orientation_.toTransform();
    change(orientation_);
    remapForOrientation(before);
    emit requestSettingsChange(recordedCropSettings(), true);
}

CropSettings CropWidget::recordedCropSettings() const {
    CropSettings s = currentCropSettings();
    // While cropping, the current rectangle is only the whole-image view; the image's
    // own crop is the saved one, and a recorded step must not replace it by the whole.
    if (cropSession_) s.rect = savedRect_;
    return s;
}

// Ends the session while the old image's rectangles are still in place. The user's wish is kept,
// so imageChanged() can open crop mode again for the next image.
void CropWidget::imageWillChange() {
    setCropModeEnabled(false, false);
}

void CropWidget::imageChanged(QSize size, CropSettings settings) {
    // Size and settings come first, because opening a session reads both for the overlay's limits,
    // starting rectangle and ratio.
    imageSize_ = size;
    setCropSettings(settings);
    setCropModeEnabled(userCropMode_ && settings.cropOn, false);
}

void CropWidget::setCropSettings(CropSettings settings) {
    if (cropModeCheckBox->isChecked() && cropSession_) {
        // Sent by hand before the panel's signals are blocked. Ending the session would otherwise
        // also send the old crop as a settings request while new settings are being loaded.
        emit requestCropModeChange(false, false);
        const QSignalBlocker blocker(this);
        setCropModeEnabled(false, false);
    }
    // Compared only after the session has ended, when currentRect_ holds the real crop again and
    // not the whole-image view.
    if (currentCropSettings() == settings) return;
    {
        // The toggled handler would send the settings back out and switch crop mode, so it is kept
        // quiet; the body and the help icon are therefore updated by hand below.
        const QSignalBlocker blocker(groupRadioButton);
        groupRadioButton->setChecked(settings.cropOn);
    }
    groupBox->setEnabled(settings.cropOn);
    helpButton->setIcon(panelform::helpIcon(settings.cropOn));
    currentRect_ = settings.rect;
    orientation_ = CropTransform(settings);
}

void CropWidget::on_cropModeCheckBox_toggled(bool checked) {
    setCropModeEnabled(checked, true);
}

void CropWidget::on_aspectRatioComboBox_currentIndexChanged(int index) {
    Q_UNUSED(index);
    // Picking a ratio outside crop mode starts a session, and for an uncropped image
    // setCropModeEnabled() then applies the new choice itself.
    if (!cropModeCheckBox->isChecked() || !overlay_) {
        setCropModeEnabled(true, true);
        return;
    }
    applyAspectRatio(displayedSize());
}

void CropWidget::on_applyCropButton_clicked() {
    if (!overlay_) {
        setCropModeEnabled(false, true);
        return;
    }
    currentRect_ = overlay_->cropRect();
    // The float 0.01 is slightly below the double 0.01, so a side of exactly one hundredth still
    // passes.
    const double minimum = static_cast<double>(0.01f);
    const bool refused = currentRect_.isNull() || !kWholeImage.contains(currentRect_) ||
                         currentRect_.width() < minimum || currentRect_.height() < minimum;
    if (refused) {
        // A refused rectangle resets the overlay and leaves crop mode on, so the user can try
        // again; the saved crop is untouched.
        overlay_->resetCrop();
        currentRect_ = overlay_->cropRect();
        return;
    }
    // Must come before crop mode ends, or ending it would restore the old crop over the new one.
    // The settings are copied here too, and sent only once the session is closed.
    savedRect_ = currentRect_;
    const CropSettings s = currentCropSettings();
    setCropModeEnabled(false, true);
    emit requestSettingsChange(s, true);
}

void CropWidget::on_resetCropButton_clicked() {
    if (!overlay_) return;
    overlay_->resetCrop();
    // Only the working rectangle follows the reset. The saved crop stays until Apply, so
    // cancelling still brings it back.
    currentRect_ = overlay_->cropRect();
}

void CropWidget::on_startCroppingButton_clicked() {
    setCropModeEnabled(true, true);
}

void CropWidget::on_helpButton_clicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-cropgroup.html"));
}

// Outside any namespace, as the resource initialiser requires.
void vmInitCropPanelResources() {
    // The static local makes the registration run once, however many panels are created.
    static const bool done = [] {
        Q_INIT_RESOURCE(crop_panels);
        return true;
    }();
    Q_UNUSED(done);
}
