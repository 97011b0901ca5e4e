/*
 * Builds the main window's object tree: actions, a top tool bar, a middle row of side bars around
 * the page area, a status line and the menus. setupUi creates the objects, keeps their addresses
 * in members of Ui_MainWindow and then calls retranslateUi, which fills in texts, tool tips and
 * accessible names. Qt parents own the widgets and layouts own their spacers, so nothing is
 * deleted here. Object names are functional: slot lookup by name and the accessible names both
 * read them. retranslateUi dereferences the members that setupUi fills, so it must run after they
 * are set.
 */
#include "mainwindow/MainWindowForm.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMetaObject>

namespace {

// The window is the parent and so deletes the action. The name is what
// QMetaObject::connectSlotsByName later matches, so changing it can cut a slot off without a
// compile error. The visible text is left to retranslateUi.
QAction* makeAction(QMainWindow* window, const char* name) {
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// Pairs one image with the unchecked state and one with the checked state, so a checkable button
// swaps pictures without any slot. A null on adds no second file, and Qt then draws the Off image
// in both states.
QIcon twoStateIcon(const char* off, const char* on) {
    QIcon icon;
    icon.addFile(QString::fromLatin1(off), QSize(), QIcon::Normal, QIcon::Off);
    if (on) icon.addFile(QString::fromLatin1(on), QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

// Returns the pointer with its concrete type, not as QObject*, so that a new object can be named
// and stored in a typed member in a single expression. It serves layouts as well as widgets, since
// it needs nothing but setObjectName.
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// These buttons toggle independently of each other: they are checkable but not auto-exclusive,
// unlike those from viewToolButton. The icon (22 by 14) is kept smaller than the size limit (27 by
// 20), and twoStateIcon supplies the picture for each state.
QPushButton* viewPushButton(QWidget* parent, const char* name, const char* off, const char* on) {
    auto* button = named(new QPushButton(parent), name);
    button->setMaximumSize(QSize(27, 20));
    button->setIcon(twoStateIcon(off, on));
    button->setIconSize(QSize(22, 14));
    button->setCheckable(true);
    button->setFlat(true);
    return button;
}

// For choices where one excludes the others. No second image is passed, so the icon stays the same
// when checked and the state shows through the button's own drawing.
QToolButton* viewToolButton(QWidget* parent, const char* name, const char* icon, QSize iconSize) {
    auto* button = named(new QToolButton(parent), name);
    button->setMaximumSize(QSize(27, 20));
    button->setIcon(twoStateIcon(icon, nullptr));
    button->setIconSize(iconSize);
    button->setCheckable(true);
    // Qt groups auto-exclusive buttons by parent: checking one unchecks its siblings, and clicking
    // the checked one leaves it checked. The buttons of one choice must therefore be created with
    // the same parent.
    button->setAutoExclusive(true);
    return button;
}

// Builds a flat box holding one bold radio button that works as an on/off switch. The box is
// returned, while the layout and the button come back through the two reference parameters, so
// callers pass their members directly and these are overwritten. The caller still has to add the
// box to a layout.
QGroupBox* radioGroup(QWidget* parent, const char* boxName, const char* layoutName, const char* buttonName,
                      int bottomMargin, QHBoxLayout*& layout, QRadioButton*& button) {
    auto* box = named(new QGroupBox(parent), boxName);
    box->setFlat(true);
    box->setCheckable(false);
    box->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    layout = named(new QHBoxLayout(box), layoutName);
    layout->setSpacing(0);
    // The -1 leaves the top margin to the widget style, while the other three sides are fixed.
    // bottomMargin lets a caller leave a gap below the box.
    layout->setContentsMargins(6, -1, 0, bottomMargin);
    button = named(new QRadioButton(box), buttonName);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    QFont font;
    font.setBold(true);
    font.setWeight(75);
    button->setFont(font);
    // Dynamic properties, not declared by QRadioButton. Style sheet selectors and property() calls
    // find them by these exact strings, so a misspelling would raise no error.
    button->setProperty("isGroup", QVariant(true));
    button->setProperty("groupButton", QVariant(true));
    // Radio buttons are auto-exclusive by default, and a checked one cannot be unchecked by a
    // click. Turning that off lets the user switch this button off again.
    button->setAutoExclusive(false);
    layout->addWidget(button);
    return box;
}

}  // namespace

// Call it once per window with a non-null pointer. A second call would create a second set of
// actions under the same window and overwrite the members that pointed to the first set. The order
// inside matters: actions come before the menus that list them, parents before children, then
// texts, then connections.
void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
    // A name already chosen by the caller is kept; the default is used just when there is none.
    if (MainWindow->objectName().isEmpty()) MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(1288, 761);
    MainWindow->setWindowIcon(QIcon(QStringLiteral(":/images/vmr-icon.png")));
    MainWindow->setStyleSheet(QStringLiteral("QToolButton {}"));

    // Creating an action with the window as parent does not yet make its shortcut work. That
    // happens further down, when the action is put into a menu that hangs on the menu bar.
    actionAbout = makeAction(MainWindow, "actionAbout");
    actionOpen = makeAction(MainWindow, "actionOpen");
    actionOpen->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    actionSync = makeAction(MainWindow, "actionSync");
    actionSync->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    actionCopySettings = makeAction(MainWindow, "actionCopySettings");
    actionCopySettings->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    actionPasteSettings = makeAction(MainWindow, "actionPasteSettings");
    // Starts disabled, so neither the menu entry nor its shortcut does anything until some code
    // enables it. The shortcut itself is set in retranslateUi.
    actionPasteSettings->setEnabled(false);
    actionPrint = makeAction(MainWindow, "actionPrint");
    actionPrint->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    actionSingleView = makeAction(MainWindow, "actionSingleView");
    actionSingleView->setShortcut(QKeySequence(QStringLiteral("Alt+1")));
    actionDualView = makeAction(MainWindow, "actionDualView");
    actionDualView->setShortcut(QKeySequence(QStringLiteral("Alt+2")));
    actionFirstImage = makeAction(MainWindow, "actionFirstImage");
    actionFirstImage->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Left")));
    actionPreviousPage = makeAction(MainWindow, "actionPreviousPage");
    actionPreviousPage->setShortcut(QKeySequence(QStringLiteral("Ctrl+Left")));
    actionNextPage = makeAction(MainWindow, "actionNextPage");
    actionNextPage->setShortcut(QKeySequence(QStringLiteral("Ctrl+Right")));
    actionLastImage = makeAction(MainWindow, "actionLastImage");
    actionLastImage->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Right")));
    actionUserManual = makeAction(MainWindow, "actionUserManual");
    actionGetSupport = makeAction(MainWindow, "actionGetSupport");
    actionSave = makeAction(MainWindow, "actionSave");
    actionSave->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    actionSaveAs = makeAction(MainWindow, "actionSaveAs");
    actionSaveAs->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    actionClose = makeAction(MainWindow, "actionClose");
    actionClose->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    actionCloseAll = makeAction(MainWindow, "actionCloseAll");
    actionCloseAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    actionShow_Face_Detection = makeAction(MainWindow, "actionShow_Face_Detection");
    // Makes the menu entry a toggle with a check mark. It starts unchecked, which is the default
    // of QAction.
    actionShow_Face_Detection->setCheckable(true);
    actionShow_Face_Detection->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    actionSaveAll = makeAction(MainWindow, "actionSaveAll");
    actionSaveAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+S")));
    actionHelpQuorl = makeAction(MainWindow, "actionHelpQuorl");
    actionHelpQuorl->setShortcut(QKeySequence(QStringLiteral("F1")));
    actionExport_To_API = makeAction(MainWindow, "actionExport_To_API");
    actionSixUpView = makeAction(MainWindow, "actionSixUpView");
    actionSixUpView->setShortcut(QKeySequence(QStringLiteral("Alt+3")));
    actionSaveAndClose = makeAction(MainWindow, "actionSaveAndClose");
    actionUndo = makeAction(MainWindow, "actionUndo");
    actionRedo = makeAction(MainWindow, "actionRedo");

    // Root of the visible content. Its vertical layout receives three parts from top to bottom:
    // the tool bar, the middle row and the status line. Zero margins and spacing let them touch.
    centralwidget = named(new QWidget(MainWindow), "centralwidget");
    verticalLayout_2 = named(new QVBoxLayout(centralwidget), "verticalLayout_2");
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    // 1. Top tool bar.
    top_toolbar = named(new QGroupBox(centralwidget), "top_toolbar");
    top_toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Equal minimum and maximum heights pin the bar at 50 pixels. The width stays free, because
    // 16777215 is Qt's QWIDGETSIZE_MAX, its value for no limit. The same number frees the height
    // of the side bars below.
    top_toolbar->setMinimumSize(QSize(0, 50));
    top_toolbar->setMaximumSize(QSize(16777215, 50));
    top_toolbar->setAutoFillBackground(false);
    horizontalLayout_2 = named(new QHBoxLayout(top_toolbar), "horizontalLayout_2");
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(10, 0, 0, 0);
    zoomOutButton = named(new QPushButton(top_toolbar), "zoomOutButton");
    zoomOutButton->setFixedSize(25, 47);
    zoomOutButton->setFlat(true);
    horizontalLayout_2->addWidget(zoomOutButton);
    zoomInButton = named(new QPushButton(top_toolbar), "zoomInButton");
    zoomInButton->setFixedSize(35, 47);
    zoomInButton->setFlat(true);
    horizontalLayout_2->addWidget(zoomInButton);
    zoomIcon = named(new QPushButton(top_toolbar), "zoomIcon");
    zoomIcon->setFixedSize(40, 47);
    zoomIcon->setFlat(true);
    horizontalLayout_2->addWidget(zoomIcon);

    // Made without a parent because top_toolbar already has horizontalLayout_2 as its layout;
    // addLayout below nests the grid and passes ownership. Row 0 holds the view choice and the
    // reset button, row 1 the four toggles.
    actionButtonsGridLayout = named(new QGridLayout(), "actionButtonsGridLayout");
    singleViewButton = viewToolButton(top_toolbar, "singleViewButton", ":/Style/Images/view-single.svg", QSize(28, 22));
    // Ensures that one view is selected from the start. Checking doubleViewButton or nUpViewButton
    // later clears it, because the three share top_toolbar as parent.
    singleViewButton->setChecked(true);
    actionButtonsGridLayout->addWidget(singleViewButton, 0, 0);
    doubleViewButton = viewToolButton(top_toolbar, "doubleViewButton", ":/Style/Images/view-dual.svg", QSize(28, 20));
    actionButtonsGridLayout->addWidget(doubleViewButton, 0, 1);
    nUpViewButton = viewToolButton(top_toolbar, "nUpViewButton", ":/Style/Images/view-6up.svg", QSize(28, 20));
    actionButtonsGridLayout->addWidget(nUpViewButton, 0, 2);
    viewResetButton = named(new QPushButton(top_toolbar), "viewResetButton");
    viewResetButton->setMaximumSize(QSize(27, 20));
    // The button is not made checkable, so it never holds a checked state and clicking it does not
    // by itself change which view button is checked.
    viewResetButton->setAutoExclusive(true);
    viewResetButton->setFlat(true);
    // With TabFocus the button can be reached by keyboard, but a mouse click on it does not take
    // the keyboard focus from the widget that has it.
    viewResetButton->setFocusPolicy(Qt::TabFocus);
    actionButtonsGridLayout->addWidget(viewResetButton, 0, 3, 1, 1, Qt::AlignHCenter);
    zoomLockButton = viewPushButton(top_toolbar, "zoomLockButton", ":/Style/Images/zoom-lock.svg", ":/Style/Images/zoom-lock-on.svg");
    zoomLockButton->setFocusPolicy(Qt::TabFocus);
    actionButtonsGridLayout->addWidget(zoomLockButton, 1, 0);
    zoomToFillButton = viewPushButton(top_toolbar, "zoomToFillButton", ":/Style/Images/zoom-fill.svg", ":/Style/Images/zoom-fill-on.svg");
    actionButtonsGridLayout->addWidget(zoomToFillButton, 1, 1);
    clippingWarningButton = viewPushButton(top_toolbar, "clippingWarningButton", ":/Style/Images/warning.svg", ":/Style/Images/warning-on.svg");
    actionButtonsGridLayout->addWidget(clippingWarningButton, 1, 2);
    toggleQuickCorrectButton = viewPushButton(top_toolbar, "toggleQuickCorrectButton", ":/Style/Images/quick-correct.svg", ":/Style/Images/quick-correct-on.svg");
    // Starts in the on state. No connection exists yet at this point, so code that depends on the
    // state has to read it once and not wait for a toggled signal.
    toggleQuickCorrectButton->setChecked(true);
    toggleQuickCorrectButton->setFocusPolicy(Qt::TabFocus);
    actionButtonsGridLayout->addWidget(toggleQuickCorrectButton, 1, 3);
    horizontalLayout_2->addLayout(actionButtonsGridLayout);

    presetCarousel = named(new PresetCarousel(top_toolbar), "presetCarousel");
    // Expanding makes the carousel take the width left between the grid of view buttons and the
    // fixed 310 pixel box on the right.
    presetCarousel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    horizontalLayout_2->addWidget(presetCarousel);

    groupBox = named(new QGroupBox(top_toolbar), "groupBox");
    groupBox->setFixedSize(310, 50);
    groupBox->setBaseSize(QSize(310, 50));
    groupBox->setFlat(true);
    groupBox->setCheckable(false);
    groupBox->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    groupBox->setAutoFillBackground(false);
    horizontalLayout = named(new QHBoxLayout(groupBox), "horizontalLayout");
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(10, 0, 10, 0);
    closeAndSaveButton = named(new QPushButton(groupBox), "closeAndSaveButton");
    closeAndSaveButton->setFlat(true);
    closeAndSaveButton->setStyleSheet(QString());
    horizontalLayout->addWidget(closeAndSaveButton);
    learnButton = named(new QPushButton(groupBox), "learnButton");
    learnButton->setEnabled(true);
    learnButton->setFlat(true);
    horizontalLayout->addWidget(learnButton);
    // Takes up the spare width, which keeps the buttons added before it at the left edge and those
    // added after it at the right. A spacer is not a QObject: it has no name or parent, and the
    // layout owns it after addItem.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    cancelButton = named(new QPushButton(groupBox), "cancelButton");
    cancelButton->setFlat(true);
    horizontalLayout->addWidget(cancelButton);
    saveAllButton = named(new QPushButton(groupBox), "saveAllButton");
    // An explicit hide survives the showing of the parent, so the button stays invisible when the
    // window opens and takes no room in the layout. Its click is connected below all the same and
    // works as soon as it is shown.
    saveAllButton->setVisible(false);
    saveAllButton->setFlat(true);
    horizontalLayout->addWidget(saveAllButton);
    applyButton = named(new QPushButton(groupBox), "applyButton");
    applyButton->setFlat(true);
    horizontalLayout->addWidget(applyButton);
    horizontalLayout_2->addWidget(groupBox);
    verticalLayout_2->addWidget(top_toolbar);

    // 2. Side bars around the page grid.
    horizontalLayout_3 = named(new QHBoxLayout(), "horizontalLayout_3");
    horizontalLayout_3->setSpacing(0);
    left_toolbar = named(new QGroupBox(centralwidget), "left_toolbar");
    // Equal minimum and maximum widths hold the bar at 310 pixels, so resizing the window changes
    // the centre and not this bar.
    left_toolbar->setMinimumSize(QSize(310, 0));
    left_toolbar->setMaximumSize(QSize(310, 16777215));
    left_toolbar->setBaseSize(QSize(310, 0));
    left_toolbar->setFlat(true);
    left_toolbar->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    verticalLayout = named(new QVBoxLayout(left_toolbar), "verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(6, 6, 0, 6);
    // Containers nest here: left_toolbar holds groupBox_7, which stacks the navigator section, the
    // preset list area and the looks area. navGroupBox in turn holds a header row and
    // navGroupView, the part that folds away.
    groupBox_7 = named(new QGroupBox(left_toolbar), "groupBox_7");
    groupBox_7->setFlat(true);
    groupBox_7->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    verticalLayout_4 = named(new QVBoxLayout(groupBox_7), "verticalLayout_4");
    verticalLayout_4->setSpacing(6);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    navGroupBox = named(new QGroupBox(groupBox_7), "navGroupBox");
    navGroupBox->setFlat(true);
    navGroupBox->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    verticalLayout_41 = named(new QVBoxLayout(navGroupBox), "verticalLayout_41");
    verticalLayout_41->setSpacing(0);
    verticalLayout_41->setContentsMargins(8, 8, 8, 8);
    navHeader = named(new QHBoxLayout(), "navHeader");
    navHeader->setSpacing(0);
    showButton = named(new QToolButton(navGroupBox), "showButton");
    showButton->setMaximumSize(QSize(20, 10));
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setIconSize(QSize(10, 10));
    showButton->setCheckable(true);
    // The checked state means unfolded and must agree with navGroupView, which starts visible. The
    // connection between them is made later and passes on changes only, so a false here would
    // leave the section open and make the first click appear to do nothing.
    showButton->setChecked(true);
    showButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    showButton->setArrowType(Qt::DownArrow);
    navHeader->addWidget(showButton);
    pushButton = named(new QPushButton(navGroupBox), "pushButton");
    // Styled to look like a plain heading. It is still a real button, and its clicks are passed on
    // to showButton at the end of setupUi.
    pushButton->setStyleSheet(QStringLiteral(
        "font-weight: bold; font-size: 12px; padding-left: 8px; background-color: transparent; border: none;"
        " text-align: left; color: rgba(155,155,155,255); font-family: \"Open Sans\";"));
    navHeader->addWidget(pushButton);
    verticalLayout_41->addLayout(navHeader);
    navGroupView = named(new QGroupBox(navGroupBox), "navGroupView");
    gridLayout = named(new QGridLayout(navGroupView), "gridLayout");
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(6);
    gridLayout->setContentsMargins(6, 6, 0, 12);
    label = named(new QLabel(navGroupView), "label");
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The grid is used from row 2 on; rows 0 and 1 have no items and take no height. Row 2 holds
    // caption, slider and value, and row 3 holds the navigator, spanning four columns.
    gridLayout->addWidget(label, 2, 0);
    zoomSlider = named(new QSlider(navGroupView), "zoomSlider");
    zoomSlider->setMinimumSize(QSize(134, 0));
    zoomSlider->setMaximumSize(QSize(134, 16777215));
    zoomSlider->setFocusPolicy(Qt::TabFocus);
    // The range must be set before the value, because QSlider clamps to the range in force. With
    // the default maximum of 99, a start value of 150 set first would become 99. Here the minimum
    // of 5 already lifts the default value 0 to 5.
    zoomSlider->setMinimum(5);
    zoomSlider->setMaximum(300);
    zoomSlider->setValue(5);
    zoomSlider->setOrientation(Qt::Horizontal);
    gridLayout->addWidget(zoomSlider, 2, 1);
    zoomLabel = named(new QLabel(navGroupView), "zoomLabel");
    zoomLabel->setMinimumSize(QSize(30, 0));
    zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    gridLayout->addWidget(zoomLabel, 2, 2);
    navigator = named(new ImageNavigator(navGroupView), "navigator");
    navigator->setMinimumSize(QSize(0, 100));
    gridLayout->addWidget(navigator, 3, 0, 1, 4);
    verticalLayout_41->addWidget(navGroupView);
    verticalLayout_4->addWidget(navGroupBox);
    // Shared by presetWidget and looksViewWidget. With a stretch of 1 each they divide the spare
    // height equally, while the navigator section above has no stretch.
    QSizePolicy stretchy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    stretchy.setVerticalStretch(1);
    presetWidget = named(new PresetWidget(groupBox_7), "presetWidget");
    presetWidget->setSizePolicy(stretchy);
    verticalLayout_4->addWidget(presetWidget);
    looksViewWidget = named(new LooksViewWidget(groupBox_7), "looksViewWidget");
    looksViewWidget->setSizePolicy(stretchy);
    verticalLayout_4->addWidget(looksViewWidget);
    // Has no stretch, so it gains nothing while one of the two stretched widgets is visible. If
    // both are hidden it takes the spare height and keeps the navigator section at the top.
    verticalSpacer_3 = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_4->addItem(verticalSpacer_3);
    verticalLayout->addWidget(groupBox_7);
    horizontalLayout_3->addWidget(left_toolbar);

    leftToolBarToggle = named(new QToolButton(centralwidget), "leftToolBarToggle");
    // Tool buttons have a fixed height policy by default; Expanding lets this 12 pixel wide strip
    // run the full height of the row.
    leftToolBarToggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    leftToolBarToggle->setMinimumSize(QSize(12, 0));
    leftToolBarToggle->setMaximumSize(QSize(12, 16777215));
    leftToolBarToggle->setIconSize(QSize(8, 8));
    leftToolBarToggle->setCheckable(true);
    leftToolBarToggle->setArrowType(Qt::LeftArrow);
    horizontalLayout_3->addWidget(leftToolBarToggle);

    // Despite its name this is a group box, not a layout. The layout inside it is
    // verticalLayout_6.
    verticalLayout_7 = named(new QGroupBox(centralwidget), "verticalLayout_7");
    QSizePolicy centre(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The stretch sends spare width to the centre box, since the other items of the row have none.
    centre.setHorizontalStretch(1);
    verticalLayout_7->setSizePolicy(centre);
    verticalLayout_6 = named(new QVBoxLayout(verticalLayout_7), "verticalLayout_6");
    verticalLayout_6->setSpacing(0);
    verticalLayout_6->setContentsMargins(1, 1, 1, 0);
    // homeScreen, pageGridView and filmStripWidget are stacked in one column. Hiding one of them
    // gives its height to those that remain, so switching between them needs only setVisible
    // calls.
    homeScreen = named(new QGraphicsView(verticalLayout_7), "homeScreen");
    homeScreen->setMinimumSize(QSize(1, 0));
    homeScreen->setLineWidth(0);
    verticalLayout_6->addWidget(homeScreen);
    pageGridView = named(new PageGridView(verticalLayout_7), "pageGridView");
    // Accepts focus by click as well as by Tab, so clicking the page area makes it the target of
    // key presses.
    pageGridView->setFocusPolicy(Qt::StrongFocus);
    verticalLayout_6->addWidget(pageGridView);
    filmStripWidget = named(new FilmStripWidget(verticalLayout_7), "filmStripWidget");
    filmStripWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    filmStripWidget->setMinimumSize(QSize(0, 0));
    verticalLayout_6->addWidget(filmStripWidget);
    horizontalLayout_3->addWidget(verticalLayout_7);

    rightToolBarToggle = named(new QToolButton(centralwidget), "rightToolBarToggle");
    rightToolBarToggle->setMinimumSize(QSize(12, 0));
    rightToolBarToggle->setMaximumSize(QSize(12, 16777215));
    rightToolBarToggle->setCheckable(true);
    rightToolBarToggle->setArrowType(Qt::RightArrow);
    horizontalLayout_3->addWidget(rightToolBarToggle);

    right_toolbar = named(new QGroupBox(centralwidget), "right_toolbar");
    right_toolbar->setEnabled(true);
    right_toolbar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    right_toolbar->setMinimumSize(QSize(312, 0));
    right_toolbar->setMaximumSize(QSize(310, 16777215));
    right_toolbar->setBaseSize(QSize(310, 0));
    right_toolbar->setFlat(true);
    verticalLayout_3 = named(new QVBoxLayout(right_toolbar), "verticalLayout_3");
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    histogram = named(new HistogramWidget(right_toolbar), "histogram");
    verticalLayout_3->addWidget(histogram);
    strengthWidget = named(new StrengthWidget(right_toolbar), "strengthWidget");
    verticalLayout_3->addWidget(strengthWidget);
    // horizontalLayout_5 and uniqueV3Button are set through the reference parameters of
    // radioGroup, not by a visible assignment. The second call does the same for its own pair and
    // asks for 12 pixels below, which separates the switches from the scroll area.
    uniqueV3GroupBox = radioGroup(right_toolbar, "uniqueV3GroupBox", "horizontalLayout_5", "uniqueV3Button", 0,
                                  horizontalLayout_5, uniqueV3Button);
    verticalLayout_3->addWidget(uniqueV3GroupBox);
    autoCollapseGroupBox = radioGroup(right_toolbar, "autoCollapseGroupBox", "horizontalLayout_51",
                                      "autoCollapseButton", 12, horizontalLayout_51, autoCollapseButton);
    verticalLayout_3->addWidget(autoCollapseGroupBox);

    rightToolbarScrollArea = named(new QScrollArea(right_toolbar), "rightToolbarScrollArea");
    rightToolbarScrollArea->setFrameShape(QFrame::NoFrame);
    rightToolbarScrollArea->setLineWidth(0);
    // A permanently visible bar keeps the viewport width constant. If it came and went, opening or
    // folding a panel would shift the contents sideways. The horizontal bar can be off because the
    // contents have a fixed width of 306.
    rightToolbarScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rightToolbarScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the scroll area resize the contents itself, so they fill the viewport and follow the
    // layout's minimum size as panels grow or shrink.
    rightToolbarScrollArea->setWidgetResizable(true);
    rightToolbarScrollArea->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
    rightToolbarScrollAreaContents = named(new QWidget(), "rightToolbarScrollAreaContents");
    rightToolbarScrollAreaContents->setGeometry(QRect(0, 0, 306, 569));
    rightToolbarScrollAreaContents->setMinimumSize(QSize(306, 0));
    rightToolbarScrollAreaContents->setMaximumSize(QSize(306, 16777215));
    // Family and size are repeated in the style sheet rule that follows. Change both together, or
    // the contents widget and its controls will ask for different fonts.
    QFont panelFont(QStringLiteral("Liberation Sans"), 9);
    rightToolbarScrollAreaContents->setFont(panelFont);
    // Under an application style sheet Qt stops handing a set font down past the
    // panels' group boxes, and their controls fell back to the larger default font,
    // cutting their labels; a rule reaches every control of the panels.
    rightToolbarScrollAreaContents->setStyleSheet(
        QStringLiteral("QWidget { font-family: \"Liberation Sans\"; font-size: 9pt; }"));
    rightToolbarScrollAreaContents->setAutoFillBackground(true);
    verticalLayout_5 = named(new QVBoxLayout(rightToolbarScrollAreaContents), "verticalLayout_5");
    verticalLayout_5->setSpacing(0);
    verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    // Shared parent of the adjustment panels. Each line below creates a panel, stores it in its
    // member and appends it to the layout in one expression, so the order of the lines is the
    // order on screen. The member RawAdjustmentsWidget and its class RAWAdjustmentsWidget differ
    // only in capitals.
    QWidget* panels = rightToolbarScrollAreaContents;
    verticalLayout_5->addWidget(RawAdjustmentsWidget = named(new RAWAdjustmentsWidget(panels), "RawAdjustmentsWidget"));
    verticalLayout_5->addWidget(quickCorrectWidget = named(new QuickCorrectWidget(panels), "quickCorrectWidget"));
    verticalLayout_5->addWidget(cropWidget = named(new CropWidget(panels), "cropWidget"));
    verticalLayout_5->addWidget(preprocessWidget = named(new PreprocessWidget(panels), "preprocessWidget"));
    verticalLayout_5->addWidget(toneWidget = named(new ToneWidget(panels), "toneWidget"));
    verticalLayout_5->addWidget(colorWidget = named(new ColorWidget(panels), "colorWidget"));
    verticalLayout_5->addWidget(detailsWidget = named(new DetailsWidget(panels), "detailsWidget"));
    verticalLayout_5->addWidget(faceSelectionWidget = named(new FaceSelectionWidget(panels), "faceSelectionWidget"));
    verticalLayout_5->addWidget(eyesWidget = named(new EyesWidget(panels), "eyesWidget"));
    verticalLayout_5->addWidget(faceWidget = named(new FaceWidget(panels), "faceWidget"));
    verticalLayout_5->addWidget(skinWidget = named(new SkinWidget(panels), "skinWidget"));
    verticalLayout_5->addWidget(makeupWidget = named(new MakeupWidget(panels), "makeupWidget"));
    verticalLayout_5->addWidget(graduatedFilterWidget = named(new GraduatedFilterWidget(panels), "graduatedFilterWidget"));
    verticalLayout_5->addWidget(looksWidget = named(new LooksWidget(panels), "looksWidget"));
    verticalLayout_5->addWidget(finishingToolsWidget = named(new FinishingToolsWidget(panels), "finishingToolsWidget"));
    // Takes the height the panels do not need, so that they stay packed at the top and are not
    // spread over the viewport.
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_5->addItem(verticalSpacer);
    // Must come after the layout has been installed on the contents: Qt does not show a scroll
    // area's widget whose layout is added later.
    rightToolbarScrollArea->setWidget(rightToolbarScrollAreaContents);
    verticalLayout_3->addWidget(rightToolbarScrollArea);
    verticalSpacer_2 = new QSpacerItem(20, 1, QSizePolicy::Minimum, QSizePolicy::Minimum);
    verticalLayout_3->addItem(verticalSpacer_2);
    horizontalLayout_3->addWidget(right_toolbar);
    verticalLayout_2->addLayout(horizontalLayout_3);

    // 3. Status line.
    statusBar = named(new QHBoxLayout(), "statusBar");
    statusFrame = named(new QFrame(centralwidget), "statusFrame");
    statusFrame->setFrameShape(QFrame::StyledPanel);
    statusFrame->setFrameShadow(QFrame::Plain);
    horizontalLayout_4 = named(new QHBoxLayout(statusFrame), "horizontalLayout_4");
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    openFileBrowser = named(new OpenFileBrowserWidget(statusFrame), "openFileBrowser");
    horizontalLayout_4->addWidget(openFileBrowser);
    horizontalLayout_4->addItem(horizontalSpacer_2 = new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    // Creates a button and also appends it to horizontalLayout_4, so the place of the call decides
    // the place in the row. It captures by reference, which is fine because it is called only
    // while setupUi runs. twoStateIcon is not used because these icons need their own picture for
    // the disabled state; without one Qt would derive a greyed version of the normal image.
    auto historyButton = [&](const char* name, const char* enabled, const char* disabled) {
        auto* button = named(new QToolButton(statusFrame), name);
        button->setFixedSize(25, 18);
        QIcon icon;
        icon.addFile(QString::fromLatin1(enabled), QSize(), QIcon::Normal, QIcon::Off);
        icon.addFile(QString::fromLatin1(enabled), QSize(), QIcon::Normal, QIcon::On);
        icon.addFile(QString::fromLatin1(disabled), QSize(), QIcon::Disabled, QIcon::Off);
        button->setIcon(icon);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        horizontalLayout_4->addWidget(button);
        return button;
    };
    undoButton = historyButton("undoButton", ":/Style/Images/undo-enabled.svg", ":/Style/Images/undo-disabled.svg");
    redoButton = historyButton("redoButton", ":/Style/Images/redo-enabled.svg", ":/Style/Images/redo-disabled.svg");
    horizontalLayout_4->addItem(horizontalSpacer_3 = new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    syncButton = named(new QPushButton(statusFrame), "syncButton");
    syncButton->setFlat(true);
    horizontalLayout_4->addWidget(syncButton);
    // Three expanding spacers share the spare width of this row, one before batchwellButton and
    // two after it. If 600 pixels fall to them, about 200 lie to its left and 400 to its right.
    horizontalLayout_4->addItem(horizontalSpacer_4 = new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    batchwellButton = named(new QPushButton(statusFrame), "batchwellButton");
    batchwellButton->setFlat(true);
    batchwellButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    horizontalLayout_4->addWidget(batchwellButton);
    horizontalLayout_4->addItem(horizontalSpacer_5 = new QSpacerItem(20, 13, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_4->addItem(horizontalSpacer_6 = new QSpacerItem(20, 13, QSizePolicy::Expanding, QSizePolicy::Minimum));
    progressLabel = named(new QLabel(statusFrame), "progressLabel");
    // A fixed width stops the neighbouring items from moving each time the text changes length.
    progressLabel->setFixedWidth(70);
    progressLabel->setAlignment(Qt::AlignCenter);
    horizontalLayout_4->addWidget(progressLabel);
    aboutButton = named(new QPushButton(statusFrame), "aboutButton");
    aboutButton->setFlat(true);
    horizontalLayout_4->addWidget(aboutButton);
    horizontalLayout_4->addItem(horizontalSpacer_7 = new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    rezButtonMainwindow = named(new QPushButton(statusFrame), "rezButtonMainwindow");
    rezButtonMainwindow->setFlat(true);
    horizontalLayout_4->addWidget(rezButtonMainwindow);
    horizontalLayout_4->addItem(horizontalSpacer_8 = new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    statusBar->addWidget(statusFrame);
    verticalLayout_2->addLayout(statusBar);
    // Passes ownership of the central widget to the window, which from now on sizes it to the area
    // left by the menu bar.
    MainWindow->setCentralWidget(centralwidget);

    menubar = named(new QMenuBar(MainWindow), "menubar");
    menubar->setGeometry(QRect(0, 0, 1288, 22));
    // On platforms with a global menu bar, such as macOS, the menus appear there and not inside
    // the window. Elsewhere this has no visible effect.
    menubar->setNativeMenuBar(true);
    menuFile = named(new QMenu(menubar), "menuFile");
    menuEdit = named(new QMenu(menubar), "menuEdit");
    menuView = named(new QMenu(menubar), "menuView");
    menuHelp = named(new QMenu(menubar), "menuHelp");
    MainWindow->setMenuBar(menubar);
    // Each menu is represented by its own action, and the order of these calls is the order of the
    // titles. This also links the entries to the window, which their shortcuts need.
    menubar->addAction(menuFile->menuAction());
    menubar->addAction(menuEdit->menuAction());
    menubar->addAction(menuView->menuAction());
    menubar->addAction(menuHelp->menuAction());
    // An entry's shortcut becomes active by being added here. Removing an action from its menu
    // would also silence its keys unless it is added to some other widget of the window.
    menuFile->addAction(actionOpen);
    menuFile->addSeparator();
    menuFile->addAction(actionSave);
    menuFile->addAction(actionSaveAndClose);
    menuFile->addAction(actionSaveAs);
    menuFile->addAction(actionSaveAll);
    menuFile->addSeparator();
    menuFile->addAction(actionClose);
    menuFile->addAction(actionCloseAll);
    menuFile->addSeparator();
    menuFile->addAction(actionPrint);
    menuEdit->addAction(actionCopySettings);
    menuEdit->addAction(actionPasteSettings);
    menuEdit->addAction(actionSync);
    menuEdit->addSeparator();
    menuEdit->addAction(actionExport_To_API);
    menuView->addAction(actionSingleView);
    menuView->addAction(actionDualView);
    menuView->addAction(actionSixUpView);
    menuView->addSeparator();
    menuView->addAction(actionFirstImage);
    menuView->addAction(actionPreviousPage);
    menuView->addAction(actionNextPage);
    menuView->addAction(actionLastImage);
    menuView->addSeparator();
    menuView->addAction(actionShow_Face_Detection);
    menuHelp->addAction(actionAbout);
    menuHelp->addAction(actionUserManual);
    menuHelp->addAction(actionGetSupport);
    menuHelp->addAction(actionHelpQuorl);

    // Runs once the whole tree exists, because it dereferences nearly all of the members set
    // above. A widget it mentions must be created before this line.
    retranslateUi(MainWindow);

    // Folds the navigator section: navGroupView is visible exactly when showButton is checked. The
    // signal fires on changes alone, hence the matching start states set earlier.
    QObject::connect(showButton, &QAbstractButton::toggled, navGroupView, &QWidget::setVisible);
    // Makes the heading fold the section too. A first click on pushButton clicks showButton, its
    // state goes from checked to unchecked, and toggled(false) hides navGroupView; a second click
    // brings it back. Going through showButton keeps one single state.
    QObject::connect(pushButton, &QAbstractButton::clicked, showButton, &QAbstractButton::click);
    // The button triggers the action instead of having a handler of its own, so the button, the
    // menu entry and the shortcut lead to the same signal.
    QObject::connect(saveAllButton, &QAbstractButton::clicked, actionSaveAll, &QAction::trigger);

    // Connects slots of the window named on_<object>_<signal> to child objects of that name; a
    // slot on_actionOpen_triggered would be bound to actionOpen. It searches the children present
    // at this moment, so it has to follow their creation and naming. Objects added later are not
    // picked up.
    QMetaObject::connectSlotsByName(MainWindow);
}

// Creates no objects, so it can be called again after a language change. A repeated call also
// resets texts that may have changed while running: zoomIcon and zoomLabel return to "100%" and
// progressLabel to "loading..".
void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
    MainWindow->setWindowTitle(tr("Velmora Omnira V3"));
    MainWindow->setAccessibleName(QString());
    // In menu texts the character after & is the key that picks the entry while the menu is open:
    // "S&ync Settings" answers to Y. Translations have to place their own &.
    actionAbout->setText(tr("&About"));
    actionOpen->setText(tr("&Open..."));
    actionSync->setText(tr("S&ync Settings"));
    actionSync->setToolTip(tr("Apply current settings to all remaining photos"));
    actionCopySettings->setText(tr("&Copy Settings"));
    actionCopySettings->setToolTip(tr("Copy current settings"));
    actionPasteSettings->setText(tr("&Paste Settings"));
    actionPasteSettings->setToolTip(tr("Paste settings to current image"));
    // The one shortcut that goes through tr, so a translation can change the key. The others are
    // fixed in setupUi and do not depend on the language.
    actionPasteSettings->setShortcut(QKeySequence(tr("Ctrl+V")));
    actionPrint->setText(tr("&Print..."));
    actionSingleView->setText(tr("&Single View"));
    actionDualView->setText(tr("&Dual View"));
    actionFirstImage->setText(tr("&First Image"));
    actionPreviousPage->setText(tr("&Previous Image"));
    actionNextPage->setText(tr("&Next Image"));
    actionLastImage->setText(tr("&Last Image"));
    actionUserManual->setText(tr("User &Manual"));
    actionGetSupport->setText(tr("Get &Support"));
    actionSave->setText(tr("&Save"));
    actionSave->setToolTip(tr("Save current files"));
    actionSaveAs->setText(tr("S&ave As..."));
    actionSaveAs->setToolTip(tr("Save current files without using default settings"));
    actionClose->setText(tr("&Close"));
    actionCloseAll->setText(tr("C&lose All"));
    actionShow_Face_Detection->setText(tr("Face, Blink, Smile Detection"));
    actionSaveAll->setText(tr("Sa&ve All"));
    actionHelpQuorl->setText(tr("Help"));
    actionExport_To_API->setText(tr("Export To API"));
    actionSixUpView->setText(tr("&6-Up View"));
    actionSaveAndClose->setText(tr("&Save and Close"));
    actionUndo->setText(tr("Undo"));
    actionRedo->setText(tr("Redo"));

    // Tool tips with markup are shown as rich text, which Qt wraps over several lines; plain text
    // would stay on one long line. Translations need to keep the tags.
    zoomToFillButton->setToolTip(tr("<html><head/><body><p><span>When \u2018ON\u2019 images are zoomed to fill the preview area by default (smaller side set to image frame size). When 'OFF', then larger edge set to image frame size.</span></p></body></html>"));
    zoomLockButton->setToolTip(tr("<html><head/><body><p><span>When \u2018ON\u2019 in 6-up mode any pan / zoom / before-after moves on the selected image will apply to the other 5 images as well.</span></p></body></html>"));
    viewResetButton->setToolTip(tr("<html><head/><body><p>Switch to Single Image view, reset zoom and the Before/After handle position</p></body></html>"));
    toggleQuickCorrectButton->setToolTip(tr("<html><head/><body><p>When \u2018ON\u2019, show all sets of Quick Correct buttons.</p></body></html>"));
    clippingWarningButton->setToolTip(tr("<html><head/><body><p><span>When \u2018On\u2019, show both highlight and shadow clipping warnings on all preview images.</span></p></body></html>"));
    singleViewButton->setToolTip(tr("<html><head/><body><p>Switch to Single Image view</p></body></html>"));
    doubleViewButton->setToolTip(tr("<html><head/><body><p>Switch to Dual Image view</p></body></html>"));
    nUpViewButton->setToolTip(tr("<html><head/><body><p>Switch to 6-up view</p></body></html>"));
    zoomIcon->setText(tr("100%"));
    closeAndSaveButton->setText(tr("Close And Save"));
    learnButton->setText(tr("Learn"));
    cancelButton->setText(tr("Cancel"));
    saveAllButton->setText(tr("Save All"));
    applyButton->setText(tr("Apply"));
    pushButton->setText(tr("NAVIGATOR"));
    label->setText(tr("Zoom percent"));
    zoomLabel->setText(tr("100%"));
    uniqueV3Button->setText(tr("DISABLE NEW ADJUSTMENTS"));
    autoCollapseButton->setText(tr("AUTO COLLAPSE ADJUSTMENT PANELS"));
    undoButton->setToolTip(tr("Undo the last action"));
    redoButton->setToolTip(tr("Redo the last action"));
    syncButton->setText(tr("Sync Settings"));
    syncButton->setToolTip(tr("<html><head/><body><p>Apply current settings to all remaining photos</p></body></html>"));
    batchwellButton->setText(tr("Batchwell"));
    progressLabel->setText(tr("loading.."));
    aboutButton->setText(tr("About"));
    rezButtonMainwindow->setText(tr("Open Hubrix"));
    rezButtonMainwindow->setToolTip(tr("<P>Click to open Hubrix to check for updates or browse other products</p>"));
    menuFile->setTitle(tr("&File"));
    menuEdit->setTitle(tr("&Edit"));
    menuView->setTitle(tr("&View"));
    menuHelp->setTitle(tr("&Help"));
    // These boxes serve as containers and frames without a heading. verticalLayout_7 belongs in
    // the list because it is a QGroupBox.
    for (QGroupBox* box : std::initializer_list<QGroupBox*>{top_toolbar, groupBox, left_toolbar, groupBox_7, navGroupBox, navGroupView, verticalLayout_7,
                           right_toolbar, uniqueV3GroupBox, autoCollapseGroupBox})
        box->setTitle(QString());
    // The element type is spelled out because the list mixes QPushButton and QToolButton pointers,
    // from which no common type would be deduced. These buttons show an icon, an arrow or styling
    // instead of text.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{zoomOutButton, zoomInButton, viewResetButton, zoomLockButton, zoomToFillButton,
                                    clippingWarningButton, toggleQuickCorrectButton, showButton, leftToolBarToggle,
                                    rightToolBarToggle, undoButton, redoButton})
        button->setText(QString());

    // Every widget and menu of the tree is named for assistive tools "MainWindow/<object>".
    const QList<QWidget*> widgets = {
        centralwidget, top_toolbar, zoomOutButton, zoomInButton, zoomIcon, singleViewButton, doubleViewButton,
        nUpViewButton, viewResetButton, zoomLockButton, zoomToFillButton, clippingWarningButton,
        toggleQuickCorrectButton, presetCarousel, groupBox, closeAndSaveButton, learnButton, cancelButton,
        saveAllButton, applyButton, left_toolbar, groupBox_7, navGroupBox, showButton, pushButton, navGroupView,
        label, zoomSlider, zoomLabel, navigator, presetWidget, looksViewWidget, leftToolBarToggle, verticalLayout_7,
        homeScreen, pageGridView, filmStripWidget, rightToolBarToggle, right_toolbar, histogram, strengthWidget,
        uniqueV3GroupBox, uniqueV3Button, autoCollapseGroupBox, autoCollapseButton, rightToolbarScrollArea,
        rightToolbarScrollAreaContents, RawAdjustmentsWidget, quickCorrectWidget, cropWidget, preprocessWidget,
        toneWidget, colorWidget, detailsWidget, faceSelectionWidget, eyesWidget, faceWidget, skinWidget,
        makeupWidget, graduatedFilterWidget, looksWidget, finishingToolsWidget, statusFrame, openFileBrowser,
        undoButton, redoButton, syncButton, batchwellButton, progressLabel, aboutButton, rezButtonMainwindow,
        menubar, menuFile, menuEdit, menuView, menuHelp};
    // Joins a translatable prefix and the object name, so zoomSlider becomes
    // "MainWindow/zoomSlider". The prefix is fixed and does not follow a different object name of
    // the window. The list is kept by hand: a new widget gets such a name only when it is added
    // there. Actions, layouts and spacers are not widgets and cannot be in it.
    for (QWidget* widget : widgets)
        widget->setAccessibleName(QCoreApplication::translate("MainWindow", "MainWindow/") + widget->objectName());
}
