/*
 * Edits two masked layers, 1 and 2, that form either a radial gradient (inside and outside) or a
 * linear one (top and bottom). layers_ is the working copy, and currentLayer_ picks which of the
 * two the adjustment controls show. An edit runs controlChanged, which writes the controls into
 * layers_ and then emits changed; fillParams copies layers_ out to a caller. The other way,
 * setParams, a layer switch, a swap or a preset alters layers_ or currentLayer_ and calls refresh,
 * which blocks the panel's signals so that loading the controls does not write them back.
 */
#include "panels/GraduatedFilterWidget.h"

#include "views/GlobalOperationsManager.h"

#include <algorithm>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOption>
#include <cmath>

#include "LayerAdjustmentRows.h"
#include "PanelForm.h"
#include "model/LayerRecipes.h"
#include "controls/WheelEventFilter.h"
#include "documents/VmrImage.h"
#include "views/ImageArea.h"
#include "views/ImagePointSelectionWidget.h"

// Must stay at global scope: inside the anonymous namespace below it would name a different
// function with internal linkage.
void vmInitCropPanelResources();

namespace {

// Rounded to the nearest integer, halves upward.
int roundHalfUp(double v) {
    // floor(v + 0.5) sends 2.5 to 3 and -2.5 to -2, whereas std::round would give -3 for the
    // second.
    return static_cast<int>(std::floor(v + 0.5));
}

void setPair(SliderWrapper* slider, SpinBoxWrapper* spin, int value) {
    // Sets both halves directly, so the result does not hinge on the link made by panelform::pair.
    slider->setValue(value);
    spin->setValue(value);
}

QGroupBox* plainGroup(QWidget* parent, const QString& name) {
    auto* g = new QGroupBox(parent);
    g->setObjectName(name);
    g->setTitle(QString());
    // Starts disabled; buildForm connects the group switch to setEnabled of each of these boxes.
    g->setEnabled(false);
    return g;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, bool indented = false) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    if (indented) l->setStyleSheet(QStringLiteral("padding-left:16px"));
    return l;
}

// 1 when the recipe makes layer 1 radial, 2 when it makes layers 1 and 2 a top and a
// bottom band, else 0.
int recipeKind(const LayerRecipe& recipe) {
    if (!recipe.apply) return 0;
    // The recipe is run on a scratch set of four layers and judged by the masks it leaves, so the
    // kind does not depend on its name. A recipe that gives neither pattern returns 0 and is left
    // out of the preset list.
    QVMRParams probe(4);
    recipe.apply(probe);
    if (probe.mask(1).type == MaskRadial) return 1;
    if (probe.mask(1).type == MaskTop && probe.mask(2).type == MaskBottom) return 2;
    return 0;
}

}  // namespace

// --- SeparatorFixComboBoxDelegate ----------------------------------------------------

SeparatorFixComboBoxDelegate::SeparatorFixComboBoxDelegate(QComboBox* comboBox, QObject* parent)
    : QItemDelegate(parent), comboBox_(comboBox) {}

bool SeparatorFixComboBoxDelegate::isSeparator(const QModelIndex& index) {
    // QComboBox::insertSeparator marks its row with this text in this role.
    return index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

void SeparatorFixComboBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    if (!isSeparator(index)) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    // sizeHint gives a separator just 2 by 2 pixels, so the line is widened to the list's
    // viewport. opt stays without State_Horizontal, for which Qt's common style draws a horizontal
    // line.
    QRect rect = option.rect;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        rect.setWidth(view->viewport()->width());
    QStyleOption opt;
    opt.rect = rect;
    comboBox_->style()->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &opt, painter, comboBox_);
}

QSize SeparatorFixComboBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (isSeparator(index)) return QSize(2, 2);
    return QItemDelegate::sizeHint(option, index);
}

// --- GraduatedFilterWidget -----------------------------------------------------------

GraduatedFilterWidget::GraduatedFilterWidget(QWidget* parent)
    : GroupToolWidget(parent), rows_(new layeradjust::Rows) {
    // buildForm loads icons from resource paths, so both resource calls come ahead of it.
    vmInitPanelResources();
    vmInitCropPanelResources();
    buildForm();
    // buildForm checks the outside button, so a new panel starts on layer 2. controlChanged and
    // refresh rely on this being 1 or 2.
    currentLayer_ = insideButton->isChecked() ? 1 : 2;
    WheelEventFilter::protectChildren(this);

    setGroupButton(graduatedFilterRadioButton);
    // Each call creates one filter. autoEnableClick decides by the clicked control alone, so how
    // the controls are grouped into calls makes no difference to the result.
    installAutoEnableFilter({radialGradientButton});
    installAutoEnableFilter({linearGradientButton});
    installAutoEnableFilter({centerButton_});
    installAutoEnableFilter({insideButton});
    installAutoEnableFilter({outsideButton});
    installAutoEnableFilter({presetComboBox});
    installAutoEnableFilter({strengthSlider, strengthSpinBox});
    installAutoEnableFilter({shapeSlider, shapeSpinBox});
    installAutoEnableFilter({sizeSlider, sizeSpinBox});
    installAutoEnableFilter({featherSlider, featherSpinBox});
    installAutoEnableFilter({rotationSlider, rotationSpinBox});
    for (int i = 0; i < layeradjust::kCount; ++i)
        installAutoEnableFilter({rows_->checkBoxes[i], rows_->sliders[i], rows_->spinBoxes[i]});
    installAutoEnableFilter({skyEnhancementCheckbox, skyEnhancementStrengthSlider, skyEnhancementStrengthSpinBox,
                             skyEnhancementComboBox});
    installAutoEnableFilter({foliageEnhancementCheckBox, foliageEnhancement1StrengthSlider,
                             foliageEnhancement1StrengthSpinBox, foliageEnhancement1ComboBox,
                             foliageEnhancement2StrengthSlider, foliageEnhancement2StrengthSpinBox,
                             foliageEnhancement2ComboBox});

    showAction_ = new QAction(tr("Show Graduated Filter"), this);
    showAction_->setObjectName(QStringLiteral("showGraduatedFilterAction"));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowGraduatedFilterTool"), showAction_, showButton, true);
    showAdjustmentsAction_ = new QAction(tr("Show Graduated Filter Adjustments"), this);
    showAdjustmentsAction_->setObjectName(QStringLiteral("showGraduatedFilterFinishingToolsAction"));
    showAdjustmentsAction_->setShortcutContext(Qt::WindowShortcut);
    // buildForm has already linked this button to the visibility of the adjustment and look
    // groups, so a stored hidden state takes effect while it is being restored.
    bindShowAction(QStringLiteral("ShowGraduatedFilterFinishingToolsTool"), showAdjustmentsAction_,
                   finishingToolsShowButton, false);

    // Slots bound to single controls; the invert slot runs before the change handler.
    connect(graduatedFilterRadioButton, &QAbstractButton::toggled, this,
            &GraduatedFilterWidget::on_graduatedFilterRadioButton_toggled);
    connect(helpButton, &QAbstractButton::clicked, this, &GraduatedFilterWidget::on_helpButton_clicked);
    connect(radialGradientButton, &QAbstractButton::clicked, this,
            &GraduatedFilterWidget::on_radialGradientButton_clicked);
    connect(linearGradientButton, &QAbstractButton::clicked, this,
            &GraduatedFilterWidget::on_linearGradientButton_clicked);
    connect(insideButton, &QAbstractButton::clicked, this, &GraduatedFilterWidget::on_insideButton_clicked);
    connect(outsideButton, &QAbstractButton::clicked, this, &GraduatedFilterWidget::on_outsideButton_clicked);
    connect(invertButton, &QAbstractButton::clicked, this, &GraduatedFilterWidget::on_invertButton_clicked);
    // textActivated is sent for a choice by the user, not for setCurrentIndex, so refresh can
    // select a preset without applying it again.
    connect(presetComboBox, &QComboBox::textActivated, this, &GraduatedFilterWidget::on_presetComboBox_activated);

    // The change handler.
    auto now = [this] { controlChanged(false, false); };
    // now passes false for moving, since a toggle or a list choice is a finished edit with no
    // drag.
    connect(graduatedFilterRadioButton, &QAbstractButton::toggled, this, now);
    for (QCheckBox* box : rows_->checkBoxes) connect(box, &QAbstractButton::toggled, this, now);
    // Ticked over a list that shows no look, the sky takes the list's first look.
    panelform::pickFirstWhenTicked(this, skyEnhancementCheckbox, skyEnhancementComboBox);
    // Connected after pickFirstWhenTicked, so that controlChanged already finds the picked look in
    // the list.
    connect(skyEnhancementCheckbox, &QAbstractButton::toggled, this, now);
    connect(foliageEnhancementCheckBox, &QAbstractButton::toggled, this, now);
    for (QComboBox* combo : {skyEnhancementComboBox, foliageEnhancement1ComboBox, foliageEnhancement2ComboBox})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, now);
    // clicked is used here instead of toggled: the setChecked calls in showMaskControls then stay
    // silent, and choosing one of the exclusive pair runs the handler once, not once for each
    // button that flips.
    for (QPushButton* b : {radialGradientButton, linearGradientButton, invertButton})
        connect(b, &QAbstractButton::clicked, this, now);
    connect(centerButton_, &ImagePointSelectionWidget::selectedPointChanged, this,
            [this](QPointF, bool moving) { controlChanged(moving, false); });
    // Queued: the handler runs once the paired control has followed.
    QList<SliderWrapper*> valueSliders(rows_->sliders.begin(), rows_->sliders.end());
    // The four geometry sliders are left out here and get their own loop below, because they
    // report a mask change as well. Their number boxes stay in spins and report a plain change.
    valueSliders << strengthSlider << skyEnhancementStrengthSlider << foliageEnhancement1StrengthSlider
                 << foliageEnhancement2StrengthSlider;
    QList<SpinBoxWrapper*> spins(rows_->spinBoxes.begin(), rows_->spinBoxes.end());
    spins << strengthSpinBox << skyEnhancementStrengthSpinBox << foliageEnhancement1StrengthSpinBox
          << foliageEnhancement2StrengthSpinBox << shapeSpinBox << sizeSpinBox << featherSpinBox << rotationSpinBox;
    for (SliderWrapper* s : valueSliders)
        connect(s, QOverload<int, bool>::of(&SliderWrapper::valueChanged), this,
                [this](int, bool moving) { controlChanged(moving, false); }, Qt::QueuedConnection);
    for (SpinBoxWrapper* s : spins)
        connect(s, QOverload<int, bool>::of(&SpinBoxWrapper::valueChanged), this,
                [this](int, bool moving) { controlChanged(moving, false); }, Qt::QueuedConnection);
    // Passing true makes controlChanged emit maskChanging ahead of changed while the slider is
    // being dragged; the end of a drag is reported through maskChangeFinished.
    for (SliderWrapper* s : {shapeSlider, sizeSlider, featherSlider, rotationSlider}) {
        connect(s, QOverload<int, bool>::of(&SliderWrapper::valueChanged), this,
                [this](int, bool moving) { controlChanged(moving, true); }, Qt::QueuedConnection);
        connect(s, &SliderWrapper::slidingStopped, this, &GraduatedFilterWidget::maskChangeFinished);
    }

    const LayerMask mask = LayerMask::defaults();
    // The mask stores transparency and feather as fractions while the sliders count percent, with
    // blend inverted: a transparency of 0.2 would give a default of 80.
    strengthSlider->setDefaultValue(roundHalfUp((1.0 - mask.transparency) * 100.0));
    featherSlider->setDefaultValue(roundHalfUp(mask.feather * 100.0));
    shapeSlider->setDefaultValue(0);
    sizeSlider->setDefaultValue(100);
    rotationSlider->setDefaultValue(0);
    const VMRParams& d = defaultParams();
    skyEnhancementStrengthSlider->setDefaultValue(d.iBuiltinInLutSky);
    foliageEnhancement1StrengthSlider->setDefaultValue(d.iBuiltinInLutFoliageGreen);
    foliageEnhancement2StrengthSlider->setDefaultValue(d.iBuiltinInLutFoliageBrown);

    buildRecipeCombo();
}

GraduatedFilterWidget::~GraduatedFilterWidget() {
    // Frees the struct of control pointers, which was allocated in the constructor without a Qt
    // parent.
    delete rows_;
}

void GraduatedFilterWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("GraduatedFilterWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(342, 899);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("verticalLayout_2"),
                                                 QStringLiteral("graduatedFilterRadioButton"), tr("GRADUATED FILTER"));
    graduatedFilterRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    h.label->setObjectName(QStringLiteral("label"));
    h.contentLayout->setContentsMargins(0, 0, 7, 6);
    QFrame* body = h.body;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    // Blend, recipe and the gradient kind with the centre picker.
    groupGradTop = plainGroup(body, QStringLiteral("groupGradTop"));
    auto* top = new QGridLayout(groupGradTop);
    top->setContentsMargins(8, 8, 8, 4);
    strengthSlider = panelform::slider(groupGradTop, QStringLiteral("strengthSlider"), 100);
    strengthSpinBox = panelform::spinBox(groupGradTop, QStringLiteral("strengthSpinBox"), 100);
    panelform::pair(strengthSlider, strengthSpinBox);
    setPair(strengthSlider, strengthSpinBox, 100);
    top->addWidget(label(groupGradTop, QStringLiteral("labelStrength"), tr("Blend")), 0, 0);
    top->addWidget(strengthSlider, 0, 1);
    top->addWidget(strengthSpinBox, 0, 2);
    presetComboBox = new QComboBox(groupGradTop);
    presetComboBox->setObjectName(QStringLiteral("presetComboBox"));
    // At least the width of the rows above it, and wider for a long recipe name.
    presetComboBox->setMinimumWidth(164);
    presetComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    presetComboBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    top->addWidget(label(groupGradTop, QStringLiteral("label_7"), tr("Preset")), 1, 0);
    top->addWidget(presetComboBox, 1, 1, 1, 2);
    top->addWidget(label(groupGradTop, QStringLiteral("label_5"), tr("Shape")), 2, 0);
    auto* kinds = new QHBoxLayout;
    auto kindButton = [&](const QString& name, const QString& tip, const QString& icon) {
        auto* b = new QPushButton(groupGradTop);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setFixedSize(62, 39);
        b->setIconSize(QSize(60, 37));
        b->setIcon(QIcon(icon));
        b->setCheckable(true);
        // Auto-exclusive buttons are grouped by parent. This pair sits in groupGradTop and the
        // layer buttons in groupInOut, so the two choices do not uncheck each other.
        b->setAutoExclusive(true);
        kinds->addWidget(b);
        return b;
    };
    radialGradientButton = kindButton(QStringLiteral("radialGradientButton"), tr("Radial Gradient"),
                                      QStringLiteral(":/Style/Images/radial-gradient.svg"));
    linearGradientButton = kindButton(QStringLiteral("linearGradientButton"), tr("Linear Gradient"),
                                      QStringLiteral(":/Style/Images/linear-gradient.svg"));
    radialGradientButton->setChecked(true);
    centerButton_ = new ImagePointSelectionWidget(groupGradTop);
    centerButton_->setObjectName(QStringLiteral("centerButton"));
    centerButton_->setText(tr("Place Center"));
    centerButton_->setIcon(QIcon(QStringLiteral(":/Style/Images/crosshair.png")));
    centerButton_->setFlat(true);
    centerButton_->setFixedWidth(134);
    kinds->addWidget(centerButton_);
    top->addLayout(kinds, 3, 0, 1, 3);
    bodyLayout->addWidget(groupGradTop);

    // Mask geometry.
    groupGradControls = plainGroup(body, QStringLiteral("groupGradControls"));
    auto* geo = new QGridLayout(groupGradControls);
    geo->setContentsMargins(8, 4, 8, 4);
    // Shape keeps its label in a member, unlike the three rows below, because showKindTexts hides
    // the whole row for a linear gradient.
    labelShape = label(groupGradControls, QStringLiteral("labelShape"), tr("Shape"), true);
    shapeSlider = panelform::slider(groupGradControls, QStringLiteral("shapeSlider"), 100, -100);
    shapeSpinBox = panelform::spinBox(groupGradControls, QStringLiteral("shapeSpinBox"), 100, -100);
    sizeSlider = panelform::slider(groupGradControls, QStringLiteral("sizeSlider"), 200);
    sizeSpinBox = panelform::spinBox(groupGradControls, QStringLiteral("sizeSpinBox"), 200);
    featherSlider = panelform::slider(groupGradControls, QStringLiteral("featherSlider"), 100);
    featherSpinBox = panelform::spinBox(groupGradControls, QStringLiteral("featherSpinBox"), 100);
    rotationSlider = panelform::slider(groupGradControls, QStringLiteral("rotationSlider"), 90, -90);
    rotationSpinBox = panelform::spinBox(groupGradControls, QStringLiteral("rotationSpinBox"), 90, -90);
    rotationSpinBox->setSuffix(QStringLiteral("\u00b0"));
    rotationSpinBox->setMaximumWidth(36);
    // One table drives the four rows, so a row's label, controls and starting value are kept
    // together. The values for shape, size and rotation agree with the slider defaults set in the
    // constructor.
    const struct {
        QLabel* label;
        SliderWrapper* slider;
        SpinBoxWrapper* spin;
        int value;
    } geometry[] = {
        {labelShape, shapeSlider, shapeSpinBox, 0},
        {label(groupGradControls, QStringLiteral("labelSize"), tr("Size"), true), sizeSlider, sizeSpinBox, 100},
        {label(groupGradControls, QStringLiteral("labelFeather"), tr("Feather"), true), featherSlider, featherSpinBox,
         50},
        {label(groupGradControls, QStringLiteral("labelRotation"), tr("Rotation"), true), rotationSlider,
         rotationSpinBox, 0},
    };
    int row = 0;
    strengthSpinBox->setMaximumWidth(36);
    for (const auto& g : geometry) {
        g.spin->setMaximumWidth(std::max(g.spin->maximumWidth(), 36));
        panelform::pair(g.slider, g.spin);
        setPair(g.slider, g.spin, g.value);
        geo->addWidget(g.label, row, 0);
        geo->addWidget(g.slider, row, 1);
        geo->addWidget(g.spin, row, 2);
        ++row;
    }
    bodyLayout->addWidget(groupGradControls);

    // Which layer the adjustments show, and the swap.
    groupInOut = plainGroup(body, QStringLiteral("groupInOut"));
    auto* inOut = new QHBoxLayout(groupInOut);
    inOut->setContentsMargins(8, 4, 8, 4);
    auto layerButton = [&](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, groupInOut);
        b->setObjectName(name);
        b->setFlat(true);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        return b;
    };
    insideButton = layerButton(QStringLiteral("insideButton"), tr("INSIDE"));
    outsideButton = layerButton(QStringLiteral("outsideButton"), tr("OUTSIDE"));
    outsideButton->setChecked(true);
    invertButton = new QPushButton(groupInOut);
    invertButton->setObjectName(QStringLiteral("invertButton"));
    invertButton->setFlat(true);
    invertButton->setFixedSize(16, 16);
    invertButton->setToolTip(tr("Swap settings on layers, and select the other layer"));
    invertButton->setIcon(QIcon(QStringLiteral(":/Style/Images/horizontal-double-arrow-gray.svg")));
    finishingToolsShowButton = new QToolButton(groupInOut);
    // This name has to differ from showButton, the name by which
    // GroupToolWidget::syncExpandedWithGroup looks up the button of the whole panel.
    finishingToolsShowButton->setObjectName(QStringLiteral("finishingToolsShowButton"));
    finishingToolsShowButton->setCheckable(true);
    finishingToolsShowButton->setChecked(true);
    finishingToolsShowButton->setArrowType(Qt::DownArrow);
    finishingToolsShowButton->setStyleSheet(QStringLiteral("border: none;"));
    inOut->addWidget(insideButton);
    inOut->addWidget(invertButton);
    inOut->addWidget(outsideButton);
    inOut->addWidget(finishingToolsShowButton);
    bodyLayout->addWidget(groupInOut);

    // The ten adjustments of the shown layer.
    groupControls = plainGroup(body, QStringLiteral("groupControls"));
    auto* adjustments = new QGridLayout(groupControls);
    adjustments->setSpacing(0);
    adjustments->setContentsMargins(8, 4, 8, 4);
    *rows_ = layeradjust::build(groupControls, adjustments, 0, false);
    bodyLayout->addWidget(groupControls);

    // Sky and foliage looks of the shown layer.
    groupSkyFoliage = plainGroup(body, QStringLiteral("groupSkyFoliage"));
    auto* looks = new QGridLayout(groupSkyFoliage);
    looks->setContentsMargins(8, 4, 8, 8);
    // Creates a linked slider and number box from one name stem and hands both back through the
    // pointers, so that they land in the class members. Both run from 0 to 200 and start at 100.
    auto strength = [&](const QString& stem, SliderWrapper** slider, SpinBoxWrapper** spin) {
        *slider = panelform::slider(groupSkyFoliage, stem + QStringLiteral("Slider"), 200);
        *spin = panelform::spinBox(groupSkyFoliage, stem + QStringLiteral("SpinBox"), 200);
        (*spin)->setMaximumWidth(36);
        panelform::pair(*slider, *spin);
        setPair(*slider, *spin, 100);
    };
    auto combo = [&](const QString& name) {
        auto* c = new QComboBox(groupSkyFoliage);
        c->setObjectName(name);
        return c;
    };
    skyEnhancementCheckbox = new QCheckBox(tr("Sky Enhance"), groupSkyFoliage);
    skyEnhancementCheckbox->setObjectName(QStringLiteral("skyEnhancementCheckbox"));
    skyEnhancementCheckbox->setFocusPolicy(Qt::NoFocus);
    skyEnhancementComboBox = combo(QStringLiteral("skyEnhancementComboBox"));
    skyLabel = label(groupSkyFoliage, QStringLiteral("skyLabel"), tr("Strength"), true);
    strength(QStringLiteral("skyEnhancementStrength"), &skyEnhancementStrengthSlider, &skyEnhancementStrengthSpinBox);
    foliageEnhancementCheckBox = new QCheckBox(tr("Foliage Enhance"), groupSkyFoliage);
    foliageEnhancementCheckBox->setObjectName(QStringLiteral("foliageEnhancementCheckBox"));
    foliageEnhancementCheckBox->setFocusPolicy(Qt::NoFocus);
    foliageEnhancement1ComboBox = combo(QStringLiteral("foliageEnhancement1ComboBox"));
    foliageLabel1 = label(groupSkyFoliage, QStringLiteral("foliageLabel1"), tr("Strength"), true);
    strength(QStringLiteral("foliageEnhancement1Strength"), &foliageEnhancement1StrengthSlider,
             &foliageEnhancement1StrengthSpinBox);
    foliageEnhancement2ComboBox = combo(QStringLiteral("foliageEnhancement2ComboBox"));
    foliageLabel2 = label(groupSkyFoliage, QStringLiteral("foliageLabel2"), tr("Strength"), true);
    strength(QStringLiteral("foliageEnhancement2Strength"), &foliageEnhancement2StrengthSlider,
             &foliageEnhancement2StrengthSpinBox);
    looks->addWidget(skyEnhancementCheckbox, 0, 0);
    looks->addWidget(skyEnhancementComboBox, 0, 1, 1, 2);
    looks->addWidget(skyLabel, 1, 0);
    looks->addWidget(skyEnhancementStrengthSlider, 1, 1);
    looks->addWidget(skyEnhancementStrengthSpinBox, 1, 2);
    looks->addWidget(foliageEnhancementCheckBox, 2, 0);
    looks->addWidget(foliageEnhancement1ComboBox, 2, 1, 1, 2);
    looks->addWidget(foliageLabel1, 3, 0);
    looks->addWidget(foliageEnhancement1StrengthSlider, 3, 1);
    looks->addWidget(foliageEnhancement1StrengthSpinBox, 3, 2);
    looks->addWidget(foliageEnhancement2ComboBox, 4, 1, 1, 2);
    looks->addWidget(foliageLabel2, 5, 0);
    looks->addWidget(foliageEnhancement2StrengthSlider, 5, 1);
    looks->addWidget(foliageEnhancement2StrengthSpinBox, 5, 2);
    bodyLayout->addWidget(groupSkyFoliage);
    // The list type is spelled out because the elements are pointers to different widget classes,
    // from which a braced list cannot deduce a common type.
    for (QWidget* w : std::initializer_list<QWidget*>{skyEnhancementComboBox, skyLabel, skyEnhancementStrengthSlider,
                                                      skyEnhancementStrengthSpinBox}) {
        // A child disabled here stays disabled when its group box is enabled, so the controls need
        // both the group switch and the tick box on.
        w->setEnabled(false);
        connect(skyEnhancementCheckbox, &QCheckBox::toggled, w, &QWidget::setEnabled);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{
             foliageEnhancement1ComboBox, foliageEnhancement2ComboBox, foliageLabel1, foliageLabel2,
             foliageEnhancement1StrengthSlider, foliageEnhancement1StrengthSpinBox, foliageEnhancement2StrengthSlider,
             foliageEnhancement2StrengthSpinBox}) {
        w->setEnabled(false);
        connect(foliageEnhancementCheckBox, &QCheckBox::toggled, w, &QWidget::setEnabled);
    }

    for (QWidget* g : std::initializer_list<QWidget*>{groupGradTop, groupGradControls, groupInOut, groupControls,
                                                      groupSkyFoliage})
        connect(graduatedFilterRadioButton, &QAbstractButton::toggled, g, &QWidget::setEnabled);
    // Hides the two lower groups without touching their values; hidden controls are still read by
    // controlChanged.
    connect(finishingToolsShowButton, &QToolButton::toggled, groupControls, &QWidget::setVisible);
    connect(finishingToolsShowButton, &QToolButton::toggled, groupSkyFoliage, &QWidget::setVisible);
}

void GraduatedFilterWidget::buildRecipeCombo() {
    // The names are sorted into two lists first, so the radial recipes stand above the separator
    // and the linear ones below it, whatever order the built-in recipes come in.
    QStringList radial;
    QStringList linear;
    for (const LayerRecipe& recipe : builtInLayerRecipes()) {
        const int kind = recipeKind(recipe);
        if (kind == 1) radial << recipe.name;
        if (kind == 2) linear << recipe.name;
    }
    presetComboBox->addItems(radial);
    // The separator takes an index of its own, so indexes in this list need not match those of the
    // built-in recipes; the rest of the panel works with the recipe's name.
    presetComboBox->insertSeparator(presetComboBox->count());
    presetComboBox->addItems(linear);
    presetComboBox->setItemDelegate(new SeparatorFixComboBoxDelegate(presetComboBox, this));
    if (auto* list = qobject_cast<QListView*>(presetComboBox->view())) list->setSpacing(1);
    // Adding the first item to an empty combo box makes it current. The index goes back to -1
    // because no recipe has been applied yet.
    presetComboBox->setCurrentIndex(-1);
    // Its own measure of the names leaves the longest a pixel short of whole.
    presetComboBox->setMinimumWidth(std::max(164, presetComboBox->sizeHint().width() + 2));
}

void GraduatedFilterWidget::setSkyLookGroups(const QList<LookGroup*>& groups) {
    const bool added = fillLookComboBox(groups, skyEnhancementComboBox, false);
    // With no look in the list the box is made uncheckable. Qt then ignores setChecked on it, so
    // neither a click through autoEnableClick nor refresh can tick it.
    skyEnhancementCheckbox->setCheckable(added);
}

void GraduatedFilterWidget::setFoliageLookGroups(const QList<LookGroup*>& green, const QList<LookGroup*>& brown) {
    // Both lists are filled into variables before the results are combined: writing the calls into
    // the || below would skip the second one when the first returns true.
    const bool brownAdded = fillLookComboBox(brown, foliageEnhancement2ComboBox, true);
    const bool greenAdded = fillLookComboBox(green, foliageEnhancement1ComboBox, true);
    foliageEnhancementCheckBox->setCheckable(greenAdded || brownAdded);
}

void GraduatedFilterWidget::setGlobalOperationsManager(GlobalOperationsManager* manager) {
    centerButton_->setGlobalOperationsManager(manager);
}

void GraduatedFilterWidget::activeImageAreaChanged(int index, ImageArea* newArea) {
    Q_UNUSED(index);
    centerButton_->imageArea = newArea;
}

void GraduatedFilterWidget::controlChanged(bool moving, bool fromMaskSlider) {
    // refresh loads the controls with the panel's signals blocked, and a control being loaded can
    // land here. Skipping the write then keeps a half-loaded set of controls from overwriting the
    // layer; the emits below are silent for the same reason.
    if (!signalsBlocked()) {
        VMRParams& block = layers_.block(currentLayer_);
        layeradjust::write(*rows_, block);
        block.bGroupFinishing = graduatedFilterRadioButton->isChecked() ? 1 : 0;
        writeLookFields(block);
        // The masks of both layers are rewritten on each edit, while the adjustments go to the
        // current layer alone.
        writeMasks();
        layers_.setExtraLayersUsed(graduatedFilterRadioButton->isChecked());
    }
    if (moving && fromMaskSlider) emit maskChanging();
    emit changed(moving);
}

void GraduatedFilterWidget::writeLookFields(VMRParams& block) const {
    // A list that shows no look keeps the layer's id until the user picks one.
    auto write = [](const QComboBox* combo, LutGuid& id) {
        if (combo->currentIndex() < 0) return;
        // Reset first, so an item without data gives an empty id instead of keeping the former
        // one.
        id = LutGuid{};
        const QVariant data = combo->currentData(Qt::UserRole);
        if (!data.isNull()) id = guidFromHex(data.toString().toStdString());
    };
    block.bBuiltinInLutSky = skyEnhancementCheckbox->isChecked() ? 1 : 0;
    // An unticked feature keeps its look id in the block, ready for the next tick; the strength is
    // stored in both cases.
    if (block.bBuiltinInLutSky) write(skyEnhancementComboBox, block.guidBuiltinInlutSky);
    block.iBuiltinInLutSky = skyEnhancementStrengthSlider->value();
    block.bBuiltinInLutFoliage = foliageEnhancementCheckBox->isChecked() ? 1 : 0;
    if (block.bBuiltinInLutFoliage) {
        write(foliageEnhancement1ComboBox, block.guidBuiltinInlutFoliageGreen);
        write(foliageEnhancement2ComboBox, block.guidBuiltinInlutFoliageBrown);
    }
    block.iBuiltinInLutFoliageGreen = foliageEnhancement1StrengthSlider->value();
    block.iBuiltinInLutFoliageBrown = foliageEnhancement2StrengthSlider->value();
    block.bGroupColor = (block.bBuiltinInLutSky || block.bBuiltinInLutFoliage) ? 1 : 0;
}

void GraduatedFilterWidget::writeMasks() {
    const QPointF centre = centerButton_->point();
    // Both layers take the same control values; besides the mask itself, the layer number is the
    // one argument that differs between the calls.
    for (int layer : {1, 2})
        setLayerMaskGeometry(layers_.mask(layer), layer, radialGradientButton->isChecked(), shapeSlider->value(),
                             sizeSlider->value(), featherSlider->value(), rotationSlider->value(),
                             static_cast<float>(centre.x()), static_cast<float>(centre.y()), strengthSlider->value());
}

void GraduatedFilterWidget::fillParams(QVMRParams* params) {
    // Layers 1 and 2 must exist, so at least three are needed; with fewer, params is left
    // unchanged.
    if (!params || params->layerCount() < 3) return;
    for (int layer : {1, 2}) {
        VMRParams& block = params->block(layer);
        const VMRParams& own = layers_.block(layer);
        // Has to run before the copies below. The look fields that this panel edits are then
        // copied by name, so a new field of that kind needs its own line here as well as in
        // writeLookFields and refresh.
        clearParams(block);
        params->mask(layer) = layers_.mask(layer);
        // Taken from the switch and not from own, because controlChanged updates this flag in the
        // current layer alone and the other one may be out of date.
        block.bGroupFinishing = graduatedFilterRadioButton->isChecked() ? 1 : 0;
        layeradjust::copy(own, block);
        block.bBuiltinInLutSky = own.bBuiltinInLutSky;
        block.guidBuiltinInlutSky = own.guidBuiltinInlutSky;
        block.iBuiltinInLutSky = own.iBuiltinInLutSky;
        block.bBuiltinInLutFoliage = own.bBuiltinInLutFoliage;
        block.guidBuiltinInlutFoliageGreen = own.guidBuiltinInlutFoliageGreen;
        block.guidBuiltinInlutFoliageBrown = own.guidBuiltinInlutFoliageBrown;
        block.iBuiltinInLutFoliageGreen = own.iBuiltinInLutFoliageGreen;
        block.iBuiltinInLutFoliageBrown = own.iBuiltinInLutFoliageBrown;
        block.bGroupColor = (own.bBuiltinInLutSky || own.bBuiltinInLutFoliage) ? 1 : 0;
    }
    params->setExtraLayersUsed(layers_.extraLayersUsed());
}

void GraduatedFilterWidget::setParams(const QVMRParams* params) {
    // refresh blocks again inside this scope; QSignalBlocker restores the state it found, so the
    // nesting does not unblock the panel early.
    const QSignalBlocker blocker(this);
    if (!params) return;
    layers_.copyFrom(*params);
    refresh();
}

void GraduatedFilterWidget::refresh() {
    const QSignalBlocker blocker(this);
    graduatedFilterRadioButton->setChecked(layers_.extraLayersUsed());

    // The preset is worked out from the layer contents at each refresh and is not remembered. When
    // findLayerRecipe finds none, for instance after the layers were edited by hand, the box shows
    // nothing.
    const LayerRecipe* recipe = findLayerRecipe(builtInLayerRecipes(), layers_);
    presetComboBox->setCurrentIndex(
        recipe ? presetComboBox->findText(recipe->name, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1);

    // writeMasks gives both layers masks from the same control values, and layer 1 is the one read
    // back.
    showMaskControls(layers_.mask(1));

    const VMRParams& block = layers_.block(currentLayer_);
    layeradjust::read(*rows_, block);

    skyEnhancementCheckbox->setChecked(block.bBuiltinInLutSky != 0);
    foliageEnhancementCheckBox->setChecked(block.bBuiltinInLutFoliage != 0);
    setPair(skyEnhancementStrengthSlider, skyEnhancementStrengthSpinBox, block.iBuiltinInLutSky);
    setPair(foliageEnhancement1StrengthSlider, foliageEnhancement1StrengthSpinBox, block.iBuiltinInLutFoliageGreen);
    setPair(foliageEnhancement2StrengthSlider, foliageEnhancement2StrengthSpinBox, block.iBuiltinInLutFoliageBrown);
    // A look the list does not hold shows no item, never the one shown before.
    auto select = [](QComboBox* combo, const LutGuid& id) {
        combo->setCurrentIndex(combo->findData(QString::fromStdString(guidToHex(id)), Qt::UserRole,
                                               Qt::MatchExactly | Qt::MatchRecursive));
    };
    select(skyEnhancementComboBox, block.guidBuiltinInlutSky);
    select(foliageEnhancement1ComboBox, block.guidBuiltinInlutFoliageGreen);
    select(foliageEnhancement2ComboBox, block.guidBuiltinInlutFoliageBrown);
}

// Works the slider positions back from the stored mask. The shape slider applies to a radial mask
// and is set to 0 for other types; a size that cannot be derived falls back to 100.
void GraduatedFilterWidget::showMaskControls(const LayerMask& mask) {
    const bool radial = mask.type == MaskRadial;
    // Qt refuses to uncheck the checked button of an exclusive pair, so the call with false may do
    // nothing. The other button's call with true is what then flips both, which is why the two are
    // made in either case.
    radialGradientButton->setChecked(radial);
    linearGradientButton->setChecked(!radial);
    showKindTexts(radial);

    setPair(featherSlider, featherSpinBox, roundHalfUp(static_cast<double>(mask.feather) * 100.0));
    // The fraction is dropped toward zero: 12.9 shows 12 and -12.9 shows -12.
    setPair(rotationSlider, rotationSpinBox, static_cast<int>(std::trunc(mask.angle)));
    setPair(strengthSlider, strengthSpinBox, roundHalfUp((1.0 - static_cast<double>(mask.transparency)) * 100.0));
    centerButton_->setPoint(QPointF(mask.centerX, mask.centerY));

    const double w = mask.width;
    const double h = mask.height;
    const double y = mask.centerY;
    int shape = 0;
    double size = 100.0;
    if (radial) {
        // The diagonal maps linearly to size: 0.1 is 0, 1.05 is 100 and 2.0 is 200. A mask of 0.63
        // by 0.84 has a diagonal of 1.05 and so shows 100.
        size = (std::sqrt(w * w + h * h) - 0.1) * 200.0 / 1.9;
        // A zero or negative side counts as a ratio of 1, which avoids a division by zero.
        const double q = (w > 0.0 && h > 0.0) ? w / h : 1.0;
        // Ratios above and below 1 use different scales, so 10 gives 100 and 0.1 gives -100, with
        // 1 at the middle. A width of 0.63 over a height of 0.84 is 0.75, which gives -27.8 and
        // rounds to -28.
        shape = roundHalfUp(q > 1.0 ? (q - 1.0) * 100.0 / 9.0 : (q - 1.0) * 100.0 / 0.9);
    } else if (mask.type == MaskTop) {
        // A top band whose centre sits on the top edge has no height whatever the size.
        if (1.0 - y > 0.0) size = 200.0 * h / (1.0 - y);
    } else if (mask.type == MaskBottom) {
        // The height is taken as a share of y, as the top band takes it of 1 - y: with y at 0.5
        // and h at 0.25 the size is 100 for both. With y at 0 the size stays 100.
        if (y > 0.0) size = 200.0 * h / y;
    } else {
        // For the remaining mask types, a centre at 0.5 with a height of 0 gives 100.
        size = 200.0 * (1.0 - y + h);
    }
    // Must come before the clamp, which would turn an infinite size into 200.
    if (!std::isfinite(size)) size = 100.0;
    setPair(shapeSlider, shapeSpinBox, std::max(-100, std::min(100, shape)));
    setPair(sizeSlider, sizeSpinBox, roundHalfUp(std::max(0.0, std::min(200.0, size))));
}

// Changes texts and visibility alone. The mask type is written by controlChanged, which is
// connected to the gradient buttons after the slots that call this.
void GraduatedFilterWidget::showKindTexts(bool radial) {
    insideButton->setText(radial ? tr("INSIDE") : tr("TOP"));
    outsideButton->setText(radial ? tr("OUTSIDE") : tr("BOTTOM"));
    labelShape->setVisible(radial);
    shapeSlider->setVisible(radial);
    shapeSpinBox->setVisible(radial);
}

void GraduatedFilterWidget::on_graduatedFilterRadioButton_toggled(bool checked) {
    helpButton->setIcon(panelform::helpIcon(checked));
}

void GraduatedFilterWidget::on_helpButton_clicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-graduatedgroup.html"));
}

void GraduatedFilterWidget::on_radialGradientButton_clicked() {
    showKindTexts(true);
}

void GraduatedFilterWidget::on_linearGradientButton_clicked() {
    showKindTexts(false);
}

void GraduatedFilterWidget::on_insideButton_clicked() {
    // Set before refresh, which reads currentLayer_ to choose the block it shows.
    currentLayer_ = 1;
    refresh();
}

void GraduatedFilterWidget::on_outsideButton_clicked() {
    currentLayer_ = 2;
    refresh();
}

void GraduatedFilterWidget::on_invertButton_clicked() {
    // The click below runs the other button's slot, which moves currentLayer_ and refreshes. With
    // layer 1 selected, its settings go to layer 2 and the outside button is clicked, so the
    // controls show the same adjustments as before.
    layers_.swapLayers(1, 2);
    // The other button now shows the settings the user was looking at.
    if (currentLayer_ == 1)
        outsideButton->click();
    else
        insideButton->click();
    emit changed(false);
}

void GraduatedFilterWidget::on_presetComboBox_activated(const QString& presetName) {
    applyLayerRecipe(builtInLayerRecipes(), layers_, presetName);
    refresh();
    // refresh has kept the panel's signals blocked, so the change is announced here, once layers_
    // and the controls have been updated.
    emit changed(false);
}
