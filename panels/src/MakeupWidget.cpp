/*
 * Edits the make-up settings of the first parameter block: skin toning with its area and
 * foundation colour, and blush with its own colour. setParams carries a block into the controls
 * and fillParams carries the controls back, while skinColor_ and blushColor_ hold the two colours
 * in between. Each colour has a sampler and an HSB editor, whose handlers store the new colour
 * before they emit changed, so a listener that calls fillParams at once reads the new value.
 * buildForm has to run before the rest of the constructor, which connects the widgets it creates.
 */
#include "panels/MakeupWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "FeatureRows.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "panels/ColorSamplerWidget.h"
#include "panels/HsbColorWidget.h"

namespace {

// The swatch that marks the foundation colour as the user's own.
constexpr int kOwnFoundation = 4;

// The alpha byte of a stored colour is not used; the colour is always opaque.
QColor opaque(uint32_t stored) {
    // Forces the top byte to 255 and keeps the other three: 0x00C08060 becomes 0xFFC08060. Without
    // it a colour stored with a zero alpha byte would not equal the opaque colour of a swatch in
    // setParams.
    return QColor::fromRgb(static_cast<QRgb>(stored | 0xFF000000u));
}

}  // namespace

MakeupWidget::MakeupWidget(QWidget* parent) : GroupToolWidget(parent) {
    // Registered before the form is built, because the help icon is loaded from the compiled-in
    // resources.
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    // The order of the items is the stored value: index 0 is the face, 1 the whole body, and
    // fillParams writes the index without an offset. They are added before forwardChanges connects
    // the list, since the first item added to an empty list changes its current index and would
    // count as a change.
    areaComboBox->addItem(tr("Face Only"));
    areaComboBox->addItem(tr("Full Body"));
    setGroupButton(makeupRadioButton);
    // One list for each feature, with the colour widgets filed under the feature they belong to.
    // The sampler's fold and swatch buttons are named separately beside the sampler itself. A
    // control added to a feature in buildForm belongs in its list here as well.
    installAutoEnableFilter(toningRow.controls() << areaComboBox << skinHsv << skinSampler
                                                 << skinSampler->foldButton() << skinSampler->swatchButton());
    installAutoEnableFilter(blushRow.controls() << blushHsv << blushSampler << blushSampler->foldButton()
                                                << blushSampler->swatchButton());

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showMakeupAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_M));
    // Window scope lets the key work wherever the focus is in the window, not just inside this
    // panel.
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowMakeupTool"), showAction_, showButton, false);
    connect(makeupRadioButton, &QAbstractButton::toggled, this, &MakeupWidget::groupRadioButtonToggled);

    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {makeupRadioButton}, {areaComboBox}, {&toningRow, &blushRow});
    // A picked swatch is a finished change, so the moving flag is false; the HSB editor below
    // passes on its own flag.
    connect(skinSampler, &ColorSamplerWidget::currentColorChanged, this, [this](QColor color) {
        skinColor_ = color;
        emit changed(false);
    });
    // The swatch is switched before skinColor_ is assigned, so if the switch makes the sampler
    // report that swatch's colour, the edited colour still has the last word.
    connect(skinHsv, &HsbColorWidget::currentColorChanged, this, [this](QColor color, bool moving) {
        // A colour of one's own is the "Foundation" swatch's type.
        if (skinSampler->currentRow() != kOwnFoundation) skinSampler->setCurrentRow(kOwnFoundation);
        skinColor_ = color;
        emit changed(moving);
    });
    connect(blushSampler, &ColorSamplerWidget::currentColorChanged, this, [this](QColor color) {
        blushColor_ = color;
        emit changed(false);
    });
    connect(blushHsv, &HsbColorWidget::currentColorChanged, this, [this](QColor color, bool moving) {
        blushColor_ = color;
        emit changed(moving);
    });

    // The defaults come from the default parameter block, not from numbers repeated here, so a
    // change to that block reaches the sliders too.
    const VMRParams& d = defaultParams();
    toningRow.slider->setDefaultValue(d.fbSkinToning);
    blushRow.slider->setDefaultValue(d.fbBlush);
    connect(helpButton, &QAbstractButton::clicked, this, &MakeupWidget::helpButtonClicked);
}

MakeupWidget::~MakeupWidget() = default;

// Lays the controls out on a three-column grid: toning in row 0, its area in 1, the foundation
// sampler and editor in 2 and 3, then blush in 4 with its sampler and editor in 5 and 6. Labels
// take column 0, and the lists and colour widgets span columns 1 and 2. The widgets get their
// parents here, so Qt deletes them with the panel.
void MakeupWidget::buildForm() {
    setObjectName(QStringLiteral("MakeupWidget"));
    setWindowTitle(QStringLiteral("Form"));
    panelform::Header h = panelform::retouchHeader(this, QStringLiteral("verticalLayout_3"),
                                                   QStringLiteral("makeupRadioButton"), tr("MAKEUP"));
    h.contentLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    makeupRadioButton = h.groupButton;
    helpButton = h.helpButton;
    // No shortcut of its own on the fold button: M and the header already fold the
    // panel, and a Ctrl+S chord could never fire beside the window's Save.
    showButton = h.showButton;
    groupBox = h.body;

    auto* grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(8, 12, 8, 14);
    auto label = [this](const QString& name, const QString& text) {
        auto* l = new QLabel(text, groupBox);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    toningRow = panelform::featureRow(groupBox, grid, 0, QStringLiteral("toning"), tr("Skin Toning"));
    toningRow.box->setFocusPolicy(Qt::NoFocus);
    areaLabel = label(QStringLiteral("areaLabel"), tr("Toning Area"));
    // Set by hand because the toggled connections at the end of this method act on a change of the
    // check box, not on its starting state.
    areaLabel->setEnabled(false);
    areaComboBox = new QComboBox(groupBox);
    areaComboBox->setObjectName(QStringLiteral("areaComboBox"));
    areaComboBox->setFixedWidth(164);
    areaComboBox->setEnabled(false);
    grid->addWidget(areaLabel, 1, 0);
    grid->addWidget(areaComboBox, 1, 1, 1, 2);
    foundationColorLabel = label(QStringLiteral("foundationColorLabel"), tr("Foundation Color"));
    skinSampler = new FoundationWidget(groupBox);
    skinSampler->setObjectName(QStringLiteral("skinSampler"));
    skinSampler->setMaximumWidth(164);
    skinHsv = new HsbColorWidget(groupBox);
    skinHsv->setObjectName(QStringLiteral("skinHsv"));
    skinHsv->setMaximumWidth(164);
    grid->addWidget(foundationColorLabel, 2, 0);
    grid->addWidget(skinSampler, 2, 1, 1, 2);
    grid->addWidget(skinHsv, 3, 1, 1, 2);

    blushRow = panelform::featureRow(groupBox, grid, 4, QStringLiteral("blush"), tr("Blush"));
    blushColorLabel = label(QStringLiteral("blushColorLabel"), tr("Blush Color"));
    blushColorLabel->setEnabled(false);
    blushSampler = new BlushWidget(groupBox);
    blushSampler->setObjectName(QStringLiteral("blushSampler"));
    blushSampler->setMaximumWidth(164);
    blushHsv = new HsbColorWidget(groupBox);
    blushHsv->setObjectName(QStringLiteral("blushHsv"));
    blushHsv->setMaximumWidth(164);
    grid->addWidget(blushColorLabel, 5, 0);
    grid->addWidget(blushSampler, 5, 1, 1, 2);
    grid->addWidget(blushHsv, 6, 1, 1, 2);

    // The new check state is passed straight to setEnabled, so unticking a feature greys out its
    // details without changing their values.
    for (QWidget* w : std::initializer_list<QWidget*>{areaLabel, areaComboBox, foundationColorLabel, skinSampler, skinHsv})
        connect(toningRow.box, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{blushColorLabel, blushSampler, blushHsv})
        connect(blushRow.box, &QAbstractButton::toggled, w, &QWidget::setEnabled);
}

void MakeupWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-makeupgroup.html"));
}

// Keeps the help icon in step with the group switch, also when setParams flips the switch, since
// the button's own signals are not blocked there.
void MakeupWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

// Copies the controls into block 0 and leaves any further layers alone. Without a parameter object
// or a layer it does nothing.
void MakeupWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupMakeup = makeupRadioButton->isChecked();
    // Both levels are written whatever their switches say.
    p.fbSkinToningOn = toningRow.box->isChecked();
    p.fbSkinToning = toningRow.slider->value();
    // With no item current, the stored area stays as it was.
    panelform::writeChoice(areaComboBox, p.fbSkinToningMode);
    // No current swatch means a colour of the user's own, so -1 is stored as 4; rows 0 and up are
    // stored as they are.
    const int row = skinSampler->currentRow();
    p.fbSkinToningType = row < 0 ? kOwnFoundation : row;
    p.colorSkinToning = skinColor_.rgb() | 0xFF000000u;
    p.fbBlushOn = blushRow.box->isChecked();
    p.fbBlush = blushRow.spin->value();
    p.colorBlush = blushColor_.rgb() | 0xFF000000u;
}

// Shows block 0 without reporting a change. The colour members are refreshed along with the
// widgets, because fillParams reads the members and not the samplers.
void MakeupWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Blocks the signals of the panel alone. The child controls still emit, so the check boxes go
    // on enabling their rows while changed stays silent.
    const QSignalBlocker blocker(this);
    makeupRadioButton->setChecked(p.bGroupMakeup);
    toningRow.show(p.fbSkinToningOn, p.fbSkinToning);
    panelform::showChoice(areaComboBox, p.fbSkinToningMode);
    // A type no swatch has (from a hand-edited preset, say) is shown as the user's own
    // colour, so the stored colour survives the next fill instead of turning black.
    const bool ownColour = p.fbSkinToningType < 0 || p.fbSkinToningType >= kOwnFoundation;
    if (ownColour) {
        skinColor_ = opaque(p.colorSkinToning);
        // The sampler keeps its swatch when the colour is that swatch's; the type
        // stored here is the user's own, so no swatch may stay current.
        if (skinSampler->currentRow() >= 0 && skinSampler->currentRow() != kOwnFoundation &&
            skinSampler->currentColor() == skinColor_)
            skinSampler->setCurrentColor(QColor());
        skinSampler->setCurrentColor(skinColor_);
    } else {
        // For a fixed swatch the colour comes from the sampler and the stored one is ignored. The
        // row has to be set first, or currentColor would still answer for the previous swatch. The
        // next fillParams then writes the swatch's colour into the block.
        skinSampler->setCurrentRow(p.fbSkinToningType);
        skinColor_ = skinSampler->currentColor();
    }
    skinHsv->setCurrentColor(skinColor_);
    blushRow.show(p.fbBlushOn, p.fbBlush);
    blushColor_ = opaque(p.colorBlush);
    blushSampler->setCurrentColor(blushColor_);
    blushHsv->setCurrentColor(blushColor_);
}
