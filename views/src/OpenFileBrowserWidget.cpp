/*
 * A narrow bar for moving through the open files: a combo box with the names, a position label and
 * previous and next buttons. It requests changes through signals and does not load files itself.
 * Rows of the combo box match the entries of m_openFiles by index, so both must change together.
 * The label is refreshed by setOpenFiles and setCurrentFileIndex, not by the user's choice itself,
 * so the owner answers a request with setCurrentFileIndex.
 */
#include "views/OpenFileBrowserWidget.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

OpenFileBrowserWidget::OpenFileBrowserWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OpenFileBrowserWidget"));
    setWindowTitle(tr("Form"));
    resize(833, 26);
    setFixedHeight(26);
    setAccessibleName(QStringLiteral("openFileBrowserWidget"));

    m_horizontalLayout = new QHBoxLayout(this);
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_horizontalLayout->setSpacing(1);
    m_horizontalLayout->setContentsMargins(6, 2, 0, 2);

    m_filenameComboBox = new QComboBox(this);
    m_filenameComboBox->setObjectName(QStringLiteral("filenameComboBox"));
    m_filenameComboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_filenameComboBox->setFixedWidth(304);
    m_filenameComboBox->setAccessibleName(QStringLiteral("openFileBrowserWidget/filenameComboBox"));
    m_horizontalLayout->addWidget(m_filenameComboBox);
    m_horizontalLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    m_fileslabel = new QLabel(this);
    m_fileslabel->setObjectName(QStringLiteral("fileslabel"));
    m_fileslabel->setAccessibleName(QStringLiteral("openFileBrowserWidget/fileslabel"));
    m_horizontalLayout->addWidget(m_fileslabel);
    m_horizontalLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    // Keeps the two buttons alike and adds each to the layout at once, so the order of the calls
    // is the order on screen.
    auto makeButton = [this](const char* name, const QString& tip) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setMaximumSize(25, 18);
        button->setFocusPolicy(Qt::TabFocus);
        button->setIconSize(QSize(12, 12));
        button->setFlat(true);
        button->setToolTip(tip);
        button->setAccessibleName(QStringLiteral("openFileBrowserWidget/") + QString::fromLatin1(name));
        m_horizontalLayout->addWidget(button);
        return button;
    };
    m_previousButton = makeButton("previousButton", tr("<html><head/><body><p>Load the previous photo</p></body></html>"));
    m_nextButton = makeButton("nextButton", tr("<html><head/><body><p>Load the next photo</p></body></html>"));
    m_horizontalLayout->addStretch(1);

    // Fires on every change of row, including those made by code, whereas activated below fires
    // only when the user picks an entry.
    connect(m_filenameComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OpenFileBrowserWidget::requestSetCurrentFileIndex);
    connect(m_filenameComboBox, QOverload<int>::of(&QComboBox::activated), this,
            &OpenFileBrowserWidget::filenameComboBoxChanged);
    connect(m_previousButton, &QPushButton::clicked, this, &OpenFileBrowserWidget::requestPreviousPage);
    connect(m_nextButton, &QPushButton::clicked, this, &OpenFileBrowserWidget::requestNextPage);
}

OpenFileBrowserWidget::~OpenFileBrowserWidget() = default;

void OpenFileBrowserWidget::setOpenFiles(QStringList openFiles, bool bAppend) {
    // Clearing and filling the combo box changes its current row, for instance to 0 with the first
    // entry. Blocking this widget's own signals keeps those steps from going out as file requests.
    const bool wasBlocked = blockSignals(true);
    if (bAppend) {
        m_openFiles.append(openFiles);
    } else {
        m_openFiles = openFiles;
        m_filenameComboBox->clear();
    }
    for (const QString& path : openFiles) {
        m_filenameComboBox->addItem(QFileInfo(path).fileName());
        // Rows show only the file name; the tooltip carries the full path, which tells apart equal
        // names from different folders.
        m_filenameComboBox->setItemData(m_filenameComboBox->count() - 1, path, Qt::ToolTipRole);
    }
    // An empty list clears the label, which would otherwise show a position in nothing.
    if (m_openFiles.isEmpty())
        m_fileslabel->clear();
    else
        showPosition(m_filenameComboBox->currentIndex());
    // Puts back the former state rather than false, so a block set by the caller stays in force.
    blockSignals(wasBlocked);
}

// An index outside the list is ignored. A real change of row also emits
// requestSetCurrentFileIndex; if the listener calls back with the same index, the row no longer
// changes and the exchange ends there.
void OpenFileBrowserWidget::setCurrentFileIndex(int index) {
    if (index < 0 || index >= m_openFiles.size()) return;
    m_filenameComboBox->setCurrentIndex(index);
    m_filenameComboBox->setToolTip(m_openFiles[index]);
    showPosition(index);
}

// Indexes count from 0 and the label from 1: index 0 of three files reads "1 of 3".
void OpenFileBrowserWidget::showPosition(int index) {
    m_fileslabel->setText(tr("%1 of %2").arg(index + 1).arg(m_openFiles.size()));
}
