/*
 * Lists the faces of a picture as thumbnails, reports a picked one as a rectangle, and guides the
 * user through adding a face by clicking its eyes. setFacesModel attaches the model; its signals
 * rebuild or refresh the list, and updateManualAddControls derives buttons, instruction and the
 * application-wide cross cursor from the model's state. Thumbnails are cut from a cached source
 * image that sourceImage fetches again when the platform or picture size changes. The display
 * switches write to AppStateManager, whose change signal returns through updateUiControls with the
 * panel's signals blocked to stop a feedback loop.
 */
#include "panels/FaceSelectionWidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRectF>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "controls/WheelEventFilter.h"
#include "documents/AppStateManager.h"
#include "views/FaceCreationHint.h"
#include "vmplat/qt/QVMRPlatform.h"

// Outside any namespace, as the resource initialiser requires.
static void initFaceSelectionResources() {
    // A static local is initialised once, so the resource is registered a single time however many
    // panels are created.
    static const bool done = [] {
        Q_INIT_RESOURCE(face_selection);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

QIcon helpIcon(bool groupOn) {
    return QIcon(groupOn ? QStringLiteral(":/Style/Images/question-on.svg")
                         : QStringLiteral(":/Style/Images/question-off.svg"));
}

// A plural text: in French and Spanish one face takes the singular.
const char* const kTitle = QT_TRANSLATE_N_NOOP("FaceSelectionWidget", "FACE SELECTION (%1 found)");

// The name is part of the wiring, not just a label: it becomes the object name by which the
// button's click slot is found at the end of buildForm.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text, QSize minimum, QSize maximum) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setMinimumSize(minimum);
    b->setMaximumSize(maximum);
    return b;
}

}  // namespace

FaceSelectionWidget::FaceSelectionWidget(QWidget* parent) : GenericToolWidget(parent) {
    initFaceSelectionResources();
    registerSFBFaceMetaTypes();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    setGroupButton(faceRadioButton);
    installAutoEnableFilter({faceListWidget});
    installAutoEnableFilter({controlPointsCheckBox});
    installAutoEnableFilter({manuallyAddFaceButton});
    installAutoEnableFilter({fdCheckBox});
    faceListWidget->setContentsMargins(0, 0, 0, 0);
    faceListWidget->setSpacing(2);

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showFaceSelectionAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_A));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowFaceSelectionTool"), showAction_, showButton, false);

    // Control points count as shown only while the group is on and the check box is ticked, so
    // switching the group off reports false without changing the tick.
    connect(faceRadioButton, &QAbstractButton::toggled, this,
            [this](bool on) { emit faceControlPointsToggled(on && controlPointsCheckBox->isChecked()); });
    connect(faceRadioButton, &QAbstractButton::toggled, this, [this](bool on) {
        // The group cannot be switched off while faces are listed.
        if (!on && model_ && !model_->faces().isEmpty()) {
            // This re-enters the toggled handlers with true. The nested call sets the icon and
            // emits the control point state again, so the outer call, which still carries the old
            // false, has to return without acting.
            faceRadioButton->setChecked(true);
            return;
        }
        groupRadioButtonToggled(on);
    });
    // buildForm leaves the idle and the creation buttons all visible; this first pass hides those
    // that do not apply yet.
    updateManualAddControls();
    connect(helpButton, &QAbstractButton::clicked, this, &FaceSelectionWidget::helpButtonClicked);
    connect(AppStateManager::instance(), &AppStateManager::faceStateChanged, this,
            &FaceSelectionWidget::updateUiControls);
}

FaceSelectionWidget::~FaceSelectionWidget() {
    // A cross cursor installed for manual creation must not outlive the panel.
    const QCursor* current = QApplication::overrideCursor();
    // Override cursors form one stack for the whole application, and restoring pops its top. The
    // shape test keeps the panel from removing another kind of cursor that lies on top.
    if (current && current->shape() == Qt::CrossCursor && model_ && model_->isCreating())
        QApplication::restoreOverrideCursor();
    // Cut here because QObject would drop them only in its own destructor, after this class's
    // members are gone.
    for (const QMetaObject::Connection& c : qAsConst(modelConnections_)) disconnect(c);
}

void FaceSelectionWidget::buildForm() {
    setObjectName(QStringLiteral("FaceSelectionWidget"));
    setWindowTitle(QStringLiteral("Form"));
    verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    content = new QGroupBox(this);
    content->setObjectName(QStringLiteral("content"));
    content->setTitle(QString());
    verticalLayout_2->addWidget(content);
    verticalLayout = new QVBoxLayout(content);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 12, 6);

    frame = new QFrame(content);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setLineWidth(0);
    frame->setProperty("isGroup", true);
    horizontalLayout = new QHBoxLayout(frame);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(12, 0, 8, 0);
    faceRadioButton = new QRadioButton(tr("FACE SELECTION"), frame);
    faceRadioButton->setObjectName(QStringLiteral("faceRadioButton"));
    // A lone radio button: it must toggle off as well as on.
    faceRadioButton->setAutoExclusive(false);
    // The title carries the face count; the empty title area gives way, not the text.
    faceRadioButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    pushButton = new QPushButton(frame);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
    // Only the room the title leaves: the face count must stay readable.
    pushButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    helpButton = new QPushButton(frame);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setStyleSheet(QStringLiteral("border:none;outline:none;"));
    helpButton->setIcon(helpIcon(false));
    label = new QLabel(frame);
    label->setObjectName(QStringLiteral("label"));
    label->setEnabled(false);
    showButton = new QToolButton(frame);
    showButton->setObjectName(QStringLiteral("showButton"));
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    showButton->setMaximumHeight(20);
    showButton->setIconSize(QSize(10, 10));
    showButton->setCheckable(true);
    showButton->setChecked(true);
    showButton->setArrowType(Qt::DownArrow);
    horizontalLayout->addWidget(faceRadioButton);
    horizontalLayout->addWidget(pushButton);
    horizontalLayout->addWidget(helpButton);
    horizontalLayout->addWidget(label);
    horizontalLayout->addWidget(showButton);
    verticalLayout->addWidget(frame);

    groupBox = new QFrame(content);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFrameShape(QFrame::NoFrame);
    groupBox->setLineWidth(0);
    // Agrees with the unchecked radio button; the connection that enables the body runs only when
    // the button toggles.
    groupBox->setEnabled(false);
    verticalLayout->addWidget(groupBox);
    gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setHorizontalSpacing(3);
    gridLayout->setVerticalSpacing(0);
    gridLayout->setContentsMargins(8, 12, 8, 14);

    faceListWidget = new QListWidget(groupBox);
    faceListWidget->setObjectName(QStringLiteral("faceListWidget"));
    faceListWidget->setFixedHeight(96);
    faceListWidget->setFrameShape(QFrame::NoFrame);
    faceListWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    faceListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    faceListWidget->setDropIndicatorShown(false);
    faceListWidget->setDragDropMode(QAbstractItemView::NoDragDrop);
    faceListWidget->setIconSize(QSize(80, 80));
    // IconMode by default lets items be moved and wraps them into rows. Static movement and no
    // wrapping keep the faces in one fixed line that scrolls sideways.
    faceListWidget->setMovement(QListView::Static);
    faceListWidget->setFlow(QListView::LeftToRight);
    faceListWidget->setWrapping(false);
    faceListWidget->setViewMode(QListView::IconMode);
    faceListWidget->setUniformItemSizes(true);
    faceListWidget->setToolTip(tr("<html><head/><body><p>Select a face to zoom and pan</p></body></html>"));
    gridLayout->addWidget(faceListWidget, 0, 0, 1, 3);

    verticalLayout_checkboxes = new QVBoxLayout();
    verticalLayout_checkboxes->setObjectName(QStringLiteral("verticalLayout_checkboxes"));
    verticalLayout_checkboxes->setSpacing(0);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    controlPointsCheckBox = new QCheckBox(tr("Show && Adjust Control Points"), groupBox);
    controlPointsCheckBox->setObjectName(QStringLiteral("controlPointsCheckBox"));
    horizontalLayout_2->addWidget(controlPointsCheckBox);
    horizontalLayout_2->addStretch();
    verticalLayout_checkboxes->addLayout(horizontalLayout_2);
    horizontalLayout_FD = new QHBoxLayout();
    horizontalLayout_FD->setObjectName(QStringLiteral("horizontalLayout_FD"));
    fdCheckBox = new QCheckBox(tr("Face, Blink, Smile Detection"), groupBox);
    fdCheckBox->setObjectName(QStringLiteral("fdCheckBox"));
    fdCheckBox->setToolTip(
        tr("<html><head/><body><p>Shows faces, eyes, and smiles detected by the Face Detection library, "
           "available in the Velmora SDK.</p></body></html>"));
    horizontalLayout_FD->addWidget(fdCheckBox);
    horizontalLayout_FD->addStretch();
    verticalLayout_checkboxes->addLayout(horizontalLayout_FD);
    gridLayout->addLayout(verticalLayout_checkboxes, 1, 0, 1, 3);

    // Two sets of buttons share this area: row 3 serves the idle state and row 5 the creation of a
    // face. updateManualAddControls shows one set at a time, and hidden widgets take no room in
    // the grid.
    resetManuallyFaceAddButton =
        toolButton(groupBox, "resetManuallyFaceAddButton", tr("Reset Faces"), QSize(30, 19), QSize(90, 19));
    gridLayout->addWidget(resetManuallyFaceAddButton, 3, 1);
    manuallyAddFaceButton =
        toolButton(groupBox, "manuallyAddFaceButton", tr("Manually Add Face"), QSize(0, 19), QSize(180, 19));
    manuallyAddFaceButton->setToolTip(
        tr("<html><head/><body><p>Click here, then click the left eye, then right eye in faces that were not "
           "automatically detected</p></body></html>"));
    gridLayout->addWidget(manuallyAddFaceButton, 3, 2);
    cancelManuallyFaceAddButton =
        toolButton(groupBox, "cancelManuallyFaceAddButton", tr("Cancel"), QSize(30, 19), QSize(90, 19));
    cancelManuallyFaceAddButton->setToolTip(tr("Cancel"));
    gridLayout->addWidget(cancelManuallyFaceAddButton, 5, 1);
    okManuallyFaceAddButton =
        toolButton(groupBox, "okManuallyFaceAddButton", tr("Apply"), QSize(30, 19), QSize(90, 19));
    okManuallyFaceAddButton->setToolTip(tr("Accept"));
    gridLayout->addWidget(okManuallyFaceAddButton, 5, 2);
    instructionLabel =
        new QLabel(tr("Click the left eye, then the right eye in a face that was not automatically detected."), groupBox);
    instructionLabel->setObjectName(QStringLiteral("instructionLabel"));
    instructionLabel->setWordWrap(true);
    gridLayout->addWidget(instructionLabel, 6, 0, 1, 3);

    // A refused eye click of this panel's model says why under the instruction.
    connect(FaceCreationHint::instance(), &FaceCreationHint::refused, this,
            [this](QObject* model, const QString& hint) {
                // The hint object is shared, so refusals for another panel's model arrive here too
                // and are dropped, as are those that come after creation has ended.
                if (!model_ || model != model_ || !model_->isCreating()) return;
                // Keeps the plain instruction once, so a second refusal replaces the first hint
                // instead of piling up: after hints A and B the label reads the instruction and B.
                // An empty string means that no refusal is on show.
                if (refusalShown_.isEmpty()) refusalShown_ = instructionLabel->text();
                instructionLabel->setText(refusalShown_ + QStringLiteral("\n") + hint);
            });
    connect(faceRadioButton, &QAbstractButton::toggled, groupBox, &QWidget::setEnabled);
    // The blank part of the title row acts as a larger target for the show button.
    connect(pushButton, &QAbstractButton::clicked, showButton, &QAbstractButton::click);
    connect(showButton, &QAbstractButton::toggled, groupBox, &QWidget::setVisible);
    // Connects slots named on_, object name, signal, such as on_fdCheckBox_toggled. It looks the
    // children up by object name, so it must run after they are created and named; renaming an
    // object without its slot cuts the connection, with no compile error.
    QMetaObject::connectSlotsByName(this);
}

// --- Model ----------------------------------------------------------------------

void FaceSelectionWidget::setFacesModel(SFBFacesModel* model) {
    // The old model is cut off before the switch, so a late signal from it cannot change the list
    // that belongs to the new one.
    for (const QMetaObject::Connection& c : qAsConst(modelConnections_)) disconnect(c);
    modelConnections_.clear();
    model_ = model;
    // Runs after model_ is replaced. If the old model was in the middle of a creation and the new
    // one is not, this hides the creation buttons and takes the cross cursor away.
    updateManualAddControls();
    faceListWidget->clearSelection();
    rebuildFaceList();
    if (!model) return;
    modelConnections_ << connect(model, &SFBFacesModel::requestFacelistChange, this,
                                 &FaceSelectionWidget::rebuildFaceList);
    modelConnections_ << connect(model, &SFBFacesModel::requestFaceAdd, this, &FaceSelectionWidget::modelFaceAdd);
    modelConnections_ << connect(model, &SFBFacesModel::requestFaceChange, this,
                                 &FaceSelectionWidget::modelFaceUpdate);
    modelConnections_ << connect(model, &SFBFacesModel::requestFaceCreationChange, this,
                                 &FaceSelectionWidget::updateManualAddControls);
}

QList<int> FaceSelectionWidget::listedFaceIds() const {
    QList<int> ids;
    for (int row = 0; row < faceListWidget->count(); ++row) {
        // The "No faces detected" entry carries no id and is skipped, so a list showing only that
        // entry gives an empty result. Ids come in display order.
        const QVariant id = faceListWidget->item(row)->data(Qt::UserRole);
        if (id.isValid()) ids.append(id.toInt());
    }
    return ids;
}

void FaceSelectionWidget::setTitleCount(int count) {
    // The count is needed twice: tr uses it to choose the plural form, and arg puts it in place of
    // %1. With 3 faces the source text gives "FACE SELECTION (3 found)".
    faceRadioButton->setText(tr(kTitle, nullptr, count).arg(count));
}

void FaceSelectionWidget::rebuildFaceList() {
    faceListWidget->clear();
    // clear has just deleted the items, so the pointers kept by face id must go with them.
    items_.clear();
    if (!model_) {
        setTitleCount(0);
        return;
    }
    QImage source;
    int fullWidth = 0;
    if (!sourceImage(&source, &fullWidth)) return;
    const QList<SFBFace> faces = model_->faces();
    setTitleCount(faces.size());
    if (!faces.isEmpty()) {
        // Listed faces imply an active group; the toggled handler in the constructor enforces the
        // same rule when the user tries to switch it off.
        faceRadioButton->setChecked(true);
        // A face whose eyes are still being placed for the first time is left out. One that was
        // confirmed before and is being edited again stays listed.
        for (const SFBFace& face : faces)
            if (!(face.isEditing && !face.isConfirmed)) addFaceItem(face, source, fullWidth);
    } else {
        // This entry gets neither an id nor a place in items_, and that absence is how the other
        // methods tell it from a face.
        auto* none = new QListWidgetItem(tr("No faces detected"));
        none->setTextAlignment(Qt::AlignCenter);
        none->setSizeHint(QSize(280, 92));
        faceListWidget->addItem(none);
    }
}

// Returns false, with both outputs untouched, when there is no model or platform or the fetch
// fails. On success the image handed out shares its pixels with the cache, so repeated calls are
// cheap.
bool FaceSelectionWidget::sourceImage(QImage* image, int* fullWidth) {
    QVMRPlatform* platform = model_ ? model_->platform() : nullptr;
    if (!platform) return false;
    const QSize size = platform->fullImageSize();
    // The cached image is reused while the platform and its full picture size stay the same.
    if (sourcePlatform_ != platform || size != sourceSize_ || source_.isNull()) {
        QImage fetched;
        if (platform->image(fetched, true, true) != 0 || fetched.isNull()) return false;
        // A shared buffer is the platform's until its next open or apply.
        if (fetched.text(QStringLiteral("owned")) == QLatin1String("platform")) fetched = fetched.copy();
        // Stays 0 if no width is reported, and fillFaceItem then uses a scale of 1.
        int width = 0;
        platform->imageInfo(nullptr, nullptr, nullptr, &width, nullptr);
        fetched.setText(QStringLiteral("fullWidth"), QString::number(width));
        // The cache fields change together and only after a successful fetch, so a failure never
        // leaves a new image beside an old width or size.
        source_ = fetched;
        sourceFullWidth_ = width;
        sourcePlatform_ = platform;
        sourceSize_ = size;
    }
    *image = source_;
    *fullWidth = sourceFullWidth_;
    return true;
}

void FaceSelectionWidget::addFaceItem(const SFBFace& face, const QImage& source, int fullWidth) {
    auto* item = new QListWidgetItem;
    fillFaceItem(item, face, source, fullWidth);
    item->setSizeHint(QSize(92, 88));
    // The id is the link back to the model: picking a face reads it from the item, and items_
    // finds the item by it. The list widget owns the item; items_ only points to it.
    item->setData(Qt::UserRole, face.faceId);
    faceListWidget->addItem(item);
    items_.insert(face.faceId, item);
}

void FaceSelectionWidget::fillFaceItem(QListWidgetItem* item, const SFBFace& face, const QImage& source,
                                       int fullWidth) {
    // During an edit the thumbnail stays with the box from before the edit, so it does not follow
    // half-finished changes.
    const VMR_FACE& box = face.isEditing ? face.backup : face.face;
    // Without a known original width the source is taken to be the original itself.
    const float s = fullWidth > 0 ? float(source.width()) / float(fullWidth) : 1.0f;
    // Face boxes are in original pixels while the source may be smaller. With a source 1500 wide
    // and an original of 6000 the scale is 0.25, so a box at x 800 with width 400 is cut at x 200
    // with width 100, then fitted into 80 by 80.
    const QRect cut = QRectF(box.x * s, box.y * s, box.width * s, box.height * s).toRect();
    const QImage thumb = source.copy(cut).scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QIcon icon;
    const QPixmap pixmap = QPixmap::fromImage(thumb);
    icon.addPixmap(pixmap, QIcon::Normal);
    // The same pixmap is given for the selected state, because Qt would otherwise derive a tinted
    // one and the chosen face would change colour.
    icon.addPixmap(pixmap, QIcon::Selected);
    item->setIcon(icon);
}

// A face still being edited is not listed yet; it only decides whether Apply can be offered, which
// needs both eyes. A finished face gets its thumbnail and makes Reset Faces available.
void FaceSelectionWidget::modelFaceAdd(SFBFace face) {
    if (face.isEditing) {
        newFaceReady_ = face.hasBothEyes();
    } else {
        // With no face in items_ the list can hold only the "No faces detected" entry, which has
        // to go before the first real face is added.
        if (items_.isEmpty()) faceListWidget->clear();
        QImage source;
        int fullWidth = 0;
        if (sourceImage(&source, &fullWidth)) {
            addFaceItem(face, source, fullWidth);
            setTitleCount(items_.size());
            facesEdited_ = true;
        }
    }
    updateManualAddControls();
}

void FaceSelectionWidget::modelFaceUpdate(SFBFace face) {
    // A finished face that is already listed gets a new thumbnail in its existing item, so its
    // position and selection are kept.
    if (!face.isEditing && items_.contains(face.faceId)) {
        QImage source;
        int fullWidth = 0;
        if (sourceImage(&source, &fullWidth)) {
            fillFaceItem(items_.value(face.faceId), face, source, fullWidth);
            facesEdited_ = true;
        }
        updateManualAddControls();
        return;
    }
    // Otherwise only the face now being created matters, as its eyes decide whether Apply is
    // enabled. Updates for any other face are ignored.
    if (model_ && face.faceId == model_->currentFaceId()) {
        newFaceReady_ = face.hasBothEyes();
        updateManualAddControls();
    }
}

// Blocking disables adding, applying and cancelling and removes the cross cursor, but does not end
// a creation in progress: once unblocked, the same state comes back from the model.
void FaceSelectionWidget::setEditingBlocked(bool blocked) {
    editingBlocked_ = blocked;
    updateManualAddControls();
}

void FaceSelectionWidget::setFaceListEnabled(bool on) {
    // With no faces listed the request is dropped, not remembered for a later list.
    if (items_.isEmpty()) return;
    faceListWidget->setEnabled(on);
}

void FaceSelectionWidget::hideFaceDetectionRow() {
    // The null pointer marks the row as already removed, so a second call does nothing. Deleting a
    // layout does not delete its widgets, and updateUiControls can go on setting the hidden check
    // box.
    if (!horizontalLayout_FD) return;
    fdCheckBox->hide();
    // Taken out, the row belongs to nobody: it goes (the check box stays the body's).
    verticalLayout_checkboxes->removeItem(horizontalLayout_FD);
    delete horizontalLayout_FD;
    horizontalLayout_FD = nullptr;
}

// --- Picking and buttons ------------------------------------------------------------

void FaceSelectionWidget::pickCurrentFace() {
    QListWidgetItem* item = faceListWidget->currentItem();
    if (!model_ || !item) return;
    const QVariant id = item->data(Qt::UserRole);
    if (!id.isValid()) return;  // the "No faces detected" entry
    // The box is read from the model at the time of the pick, so an edit made since the thumbnail
    // was drawn is included. The rectangle is in original pixels, not scaled like the thumbnail.
    const SFBFace face = model_->face(id.toInt());
    if (face.isNull()) return;
    emit faceSelected(QRect(face.face.x, face.face.y, face.face.width, face.face.height));
}

void FaceSelectionWidget::on_faceListWidget_itemSelectionChanged() {
    pickCurrentFace();
}

// Clicking the face that is already selected changes no selection, so this slot is what lets the
// user jump back to it after panning away.
void FaceSelectionWidget::on_faceListWidget_itemClicked(QListWidgetItem*) {
    pickCurrentFace();
}

void FaceSelectionWidget::on_manuallyAddFaceButton_clicked() {
    // Set before creation starts. updateUiControls shows the instruction by the detection switch
    // alone, whereas updateManualAddControls, run when the model reports the creation, shows it
    // for the eye clicks.
    controlPointsCheckBox->setChecked(true);
    if (model_) model_->startFaceCreation();
}

void FaceSelectionWidget::on_okManuallyFaceAddButton_clicked() {
    // The flag separates accepting the new face from dropping it; Cancel makes the same call with
    // false.
    if (model_) model_->endFaceCreation(model_->currentFaceId(), true);
    controlPointsCheckBox->setChecked(true);
}

void FaceSelectionWidget::on_cancelManuallyFaceAddButton_clicked() {
    if (model_) model_->endFaceCreation(model_->currentFaceId(), false);
}

void FaceSelectionWidget::on_resetManuallyFaceAddButton_clicked() {
    if (model_) model_->resetFaces();
    // Cleared after the reset, because faces the model reports during that call would set the flag
    // again through modelFaceAdd or modelFaceUpdate.
    facesEdited_ = false;
    updateManualAddControls();
}

void FaceSelectionWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-faceselectiongroup.html"));
}

void FaceSelectionWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(helpIcon(b));
}

// Works everything out again from the model and the flags, so it can be called after any change
// and as often as needed. A missing model counts as not creating and leaves the buttons disabled.
void FaceSelectionWidget::updateManualAddControls() {
    const bool creating = model_ && model_->isCreating();
    // A refusal is said for the face it was about only.
    if (!refusalShown_.isEmpty()) {
        instructionLabel->setText(refusalShown_);
        refusalShown_.clear();
    }
    cancelManuallyFaceAddButton->setVisible(creating);
    okManuallyFaceAddButton->setVisible(creating);
    // Reset is offered only once a face has been added or changed, and never in the middle of a
    // creation.
    resetManuallyFaceAddButton->setVisible(!creating && facesEdited_);
    manuallyAddFaceButton->setVisible(!creating);
    instructionLabel->setVisible(creating);
    const bool editable = model_ && !editingBlocked_;
    manuallyAddFaceButton->setEnabled(editable);
    cancelManuallyFaceAddButton->setEnabled(editable);
    // Apply waits until the new face has both eyes; Cancel does not.
    okManuallyFaceAddButton->setEnabled(editable && newFaceReady_);
    resetManuallyFaceAddButton->setEnabled(model_ != nullptr);
    const QCursor* current = QApplication::overrideCursor();
    const bool crossShown = current && current->shape() == Qt::CrossCursor;
    if (creating && !editingBlocked_) {
        // Each setOverrideCursor needs one restore. This method runs many times during a creation,
        // so the cursor is pushed only if the cross is not on top already, and a single restore is
        // enough at the end.
        if (!crossShown) QApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
    } else if (crossShown) {
        QApplication::restoreOverrideCursor();
    }
}

// --- Display switches --------------------------------------------------------------

void FaceSelectionWidget::on_controlPointsCheckBox_toggled(bool bOn) {
    // The check box still emits while the panel's signals are blocked, so the slot has to test
    // this itself. Without it, ticking face detection while control points are on would end with
    // updateUiControls unticking the points, and that would call setFaceState with false twice and
    // wipe the detection just switched on.
    if (signalsBlocked()) return;
    AppStateManager::instance()->setFaceState(bOn, false);
}

void FaceSelectionWidget::on_fdCheckBox_toggled(bool bOn) {
    if (signalsBlocked()) return;
    // The two displays exclude each other: switching one on passes false for the other, and
    // switching either off clears both.
    AppStateManager::instance()->setFaceState(false, bOn);
}

void FaceSelectionWidget::updateUiControls() {
    // The earlier blocking state is kept and put back at the end, so a caller that had already
    // blocked the panel stays blocked.
    const bool wasBlocked = blockSignals(true);
    AppStateManager* state = AppStateManager::instance();
    const bool points = state->showControlPoints();
    const bool detected = state->showDetectedFaces();
    // The label gets a completely new text below. A remembered instruction would otherwise be
    // written back over it by the next updateManualAddControls.
    refusalShown_.clear();
    instructionLabel->setText(
        detected ? tr("<html><head/><body><p><br>Shows faces, eyes, and smiles detected by the Face Detection "
                      "library, available in the Velmora SDK.</p></body></html>")
                 : tr("<html><head/><body><p><br>Click the left eye, then the right eye in a face that was not "
                      "automatically detected.</p></body></html>"));
    controlPointsCheckBox->setChecked(points);
    fdCheckBox->setChecked(detected);
    instructionLabel->setVisible(detected);
    blockSignals(wasBlocked);
}
