/*
 * Builds the widgets and layouts of the About box and gives them default texts, pictures and
 * colours, which the dialog's constructor then replaces where product or build differ. The widgets
 * are children of the dialog and are deleted with it; the pointers kept here only give access to
 * them. Object names are set before the slots are connected by name at the end of setupUi, because
 * that step finds the buttons through them.
 */
#include "mainwindow/AboutDialogForm.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>

void Ui_AboutDialog::setupUi(QDialog* AboutDialog) {
    // A name the caller has already given the dialog is kept.
    if (AboutDialog->objectName().isEmpty()) AboutDialog->setObjectName(QStringLiteral("AboutDialog"));
    AboutDialog->resize(700, 500);
    // Equal minimum and maximum sizes keep the user from resizing the box.
    AboutDialog->setMinimumSize(QSize(700, 500));
    AboutDialog->setMaximumSize(QSize(700, 500));
    AboutDialog->setWindowIcon(QIcon(QStringLiteral(":/images/vmr-icon.png")));
    // A style sheet on the dialog also applies to its child widgets, so the labels get the white
    // background unless their own sheet says otherwise.
    AboutDialog->setStyleSheet(QStringLiteral("background:white;"));

    verticalLayout_2 = new QVBoxLayout(AboutDialog);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

    // Made without a parent: addLayout below hands this row to the outer layout, which then owns
    // it.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    labelVersion = new QLabel(AboutDialog);
    labelVersion->setObjectName(QStringLiteral("labelVersion"));
    // Greys dark enough to read on the white page (at least 4.5:1).
    labelVersion->setStyleSheet(QStringLiteral("font-size: 14px;\ncolor:rgba(110,110,110,255);\n"));
    verticalLayout->addWidget(labelVersion);
    horizontalLayout->addLayout(verticalLayout);
    // The expanding spacer takes the spare width and so holds the version text at the left.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout);

    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    // One expanding spacer on either side shares the spare width equally and centres the picture.
    horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    label_3 = new QLabel(AboutDialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setPixmap(QPixmap(QStringLiteral(":/images/vmr-icon.png")));
    horizontalLayout_4->addWidget(label_3);
    horizontalLayout_4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_4);

    labelTitle = new QLabel(AboutDialog);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    labelTitle->setStyleSheet(QStringLiteral("font-size: 36px;\ncolor:rgba(34,89,143,255);"));
    labelTitle->setAlignment(Qt::AlignCenter);
    verticalLayout_2->addWidget(labelTitle);

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    // Fixed spacers of 100 pixels on both sides leave the slogan at most 700 - 200 = 500 pixels,
    // less the layout's margins and spacing, which is why the label wraps.
    horizontalLayout_3->addItem(new QSpacerItem(100, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    label_4 = new QLabel(AboutDialog);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    label_4->setStyleSheet(QStringLiteral("font-size: 20px;\ncolor:rgba(34,89,143,255);"));
    label_4->setAlignment(Qt::AlignCenter);
    label_4->setWordWrap(true);
    horizontalLayout_3->addWidget(label_4);
    horizontalLayout_3->addItem(new QSpacerItem(100, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_3);

    verticalLayout_2->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // No gap between columns, so the text button and the icon button in row 1 stand side by side
    // like one control.
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(4);
    label = new QLabel(AboutDialog);
    label->setObjectName(QStringLiteral("label"));
    label->setStyleSheet(QStringLiteral("font-size: 12px;\ncolor:rgba(110,110,110,255);"));
    gridLayout->addWidget(label, 0, 0);
    label_2 = new QLabel(AboutDialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setPixmap(QPixmap(QStringLiteral(":/images/supplier-logo.png")));
    gridLayout->addWidget(label_2, 1, 0);
    rezButton1 = new QPushButton(AboutDialog);
    rezButton1->setObjectName(QStringLiteral("rezButton1"));
    rezButton1->setFlat(true);
    rezButton1->setStyleSheet(QStringLiteral(
        "QPushButton{font-size: 12px;\ncolor:rgba(110,110,110,255);\ntext-align:right;\nborder:0px;\n"
        "padding: 2px;\nmargin-right: 6px;}\nQPushButton:hover {color: blue;}"));
    gridLayout->addWidget(rezButton1, 1, 1);
    rezButton2 = new QPushButton(AboutDialog);
    rezButton2->setObjectName(QStringLiteral("rezButton2"));
    rezButton2->setFlat(true);
    rezButton2->setMaximumSize(QSize(20, 24));
    rezButton2->setIcon(QIcon(QStringLiteral(":/images/REZ.png")));
    rezButton2->setIconSize(QSize(20, 20));
    // The border is there all the time, white on the white page, and only changes colour under the
    // mouse; a border that appeared on hover would shift the icon by a pixel.
    rezButton2->setStyleSheet(
        QStringLiteral("QPushButton {border: 1px solid white}\nQPushButton:hover {border: 1px solid blue}"));
    gridLayout->addWidget(rezButton2, 1, 2);
    verticalLayout_2->addLayout(gridLayout);

    retranslateUi(AboutDialog);
    // Connects rezButton1 and rezButton2 to the dialog's on_rezButton1_clicked and
    // on_rezButton2_clicked. The match is made at run time from the object names, so renaming a
    // button or a slot still compiles but leaves the button without effect.
    QMetaObject::connectSlotsByName(AboutDialog);
}

void Ui_AboutDialog::retranslateUi(QDialog* AboutDialog) {
    // The title, version and product name here are defaults that the dialog's constructor
    // overwrites. Calling this method again later would bring them back.
    AboutDialog->setWindowTitle(tr("About Velmora Omnira"));
    labelVersion->setText(tr("Version 1.1.1"));
    labelTitle->setText(tr("Velmora Omnira"));
    label_4->setText(tr("Velmora: spend less time editing and more time doing what you love - taking amazing photos."));
    label->setText(tr("Beautify & Red-Eye powered by"));
    rezButton1->setText(tr("Open Hubrix"));
    label_3->setText(QString());
    label_2->setText(QString());
    rezButton2->setText(QString());
    AboutDialog->setAccessibleName(QStringLiteral("AboutDialog"));
    // The search goes through all descendants, so the title label becomes "AboutDialog/labelTitle"
    // however deep it sits. Unnamed widgets and those whose names start with "qt_", the prefix Qt
    // uses for its internal ones, are passed over.
    for (QWidget* w : AboutDialog->findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            w->setAccessibleName(QStringLiteral("AboutDialog/") + w->objectName());
}
