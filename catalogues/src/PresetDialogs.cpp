#include "catalogues/PresetDialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "catalogues/PresetManager.h"

NewPresetDialog::NewPresetDialog(PresetManager* manager, bool apiExportEnabled, const VMRParams& layerParams,
                                 QWidget* parent)
    : QDialog(parent), m_manager(manager) {
    Q_UNUSED(layerParams);
    setObjectName(QStringLiteral("NewPresetDialog"));
    setWindowTitle(tr("Save preset"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("presetNameLineEdit"));
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("groupComboBox"));
    // A name that is not in the list makes a new group.
    m_group->setEditable(true);
    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("descriptionLineEdit"));
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Group:"), m_group);
    form->addRow(tr("Description:"), m_description);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    if (apiExportEnabled) {
        auto* api = new QPushButton(tr("Export to API"), this);
        api->setObjectName(QStringLiteral("exportToApiButton"));
        connect(api, &QPushButton::clicked, this, [this] { emit requestExportToAPI(this); });
        buttons->addWidget(api);
    }
    auto* tessik = new QPushButton(tr("Export to Tessik"), this);
    tessik->setObjectName(QStringLiteral("exportToTessikButton"));
    connect(tessik, &QPushButton::clicked, this, [this] { emit requestExportToTessik(this); });
    buttons->addWidget(tessik);
    buttons->addStretch();
    auto* ok = new QPushButton(tr("Save"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A preset needs a name and a group.
    auto update = [this, ok] {
        ok->setEnabled(!presetName().trimmed().isEmpty() && !groupName().isEmpty());
    };
    connect(m_name, &QLineEdit::textChanged, this, update);
    connect(m_group, &QComboBox::currentTextChanged, this, update);
    update();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void NewPresetDialog::setGroups(PresetGroup* group) {
    m_group->clear();
    if (m_manager)
        for (PresetGroup* g : m_manager->presetGroups())
            if (!g->isReadOnly() && !g->isBuiltIn()) m_group->addItem(g->name(QString()));
    if (group) {
        const QString name = group->name(QString());
        int index = m_group->findText(name);
        if (index < 0) {
            m_group->addItem(name);
            index = m_group->count() - 1;
        }
        m_group->setCurrentIndex(index);
    }
}

void NewPresetDialog::setPresetName(const QString& text) {
    m_name->setText(text);
}

void NewPresetDialog::setDescription(const QString& text) {
    m_description->setText(text);
}

void NewPresetDialog::setIcon(const QString& icon) {
    m_icon = icon;
}

QString NewPresetDialog::presetName() const {
    return m_name->text();
}

QString NewPresetDialog::groupName() const {
    return m_group->currentText().simplified();
}

QString NewPresetDialog::description() const {
    return m_description->text().simplified();
}

QString NewPresetDialog::icon() const {
    return m_icon;
}

DropNameCollisionDialog::DropNameCollisionDialog(const QString& name, const PresetCatalog* catalogue, QWidget* parent)
    : QDialog(parent), m_catalogue(catalogue) {
    setObjectName(QStringLiteral("DropNameCollisionDialog"));
    setWindowTitle(tr("Duplicated preset"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_name = new QLineEdit(name, this);
    m_name->setObjectName(QStringLiteral("nameLineEdit"));
    layout->addWidget(m_name);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* overwrite = new QPushButton(tr("Overwrite"), this);
    overwrite->setObjectName(QStringLiteral("overwriteButton"));
    m_saveAsNew = new QPushButton(tr("Save with new name"), this);
    m_saveAsNew->setObjectName(QStringLiteral("saveAsNewButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { done(Cancel); });
    connect(overwrite, &QPushButton::clicked, this, [this] { done(Overwrite); });
    connect(m_saveAsNew, &QPushButton::clicked, this, [this] { done(SaveAsNew); });
    connect(m_name, &QLineEdit::textChanged, this, &DropNameCollisionDialog::updateSaveButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(overwrite);
    buttons->addWidget(m_saveAsNew);
    layout->addLayout(buttons);
    updateSaveButton();
}

void DropNameCollisionDialog::setMessage(const QString& text) {
    m_message->setText(text);
}

QString DropNameCollisionDialog::name() const {
    return m_name->text();
}

void DropNameCollisionDialog::updateSaveButton() {
    const QString typed = m_name->text().trimmed();
    m_saveAsNew->setEnabled(!typed.isEmpty() && !(m_catalogue && m_catalogue->findPreset(typed)));
}
