/*
 * Fills the About box in one of two looks and lets its two buttons start an external program. The
 * constructor has the form build every widget first and then overwrites texts, icons and colours,
 * for a partner build or by product name. Both button slots lead to one shared launcher, which
 * closes the box once the program answers.
 */
#include "mainwindow/AboutDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPixmap>
#include <QProcess>

#include "environment/environment.h"
#include "mainwindow/AboutDialogForm.h"
#include "mainwindow/StartupOptions.h"

static void initAboutResources() {
    // Resources compiled into a static library are not registered by themselves, so this has to
    // run before setupUi loads the first ":/images" path.
    Q_INIT_RESOURCE(about);
}

AboutDialog::AboutDialog(const QString& productName, const QString& version, const StartupOptions* options,
                         QWidget* parent)
    : QDialog(parent), ui(new Ui::AboutDialog) {
    initAboutResources();
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Null options count as a build that is not the partner's.
    const bool partner = options && options->partnerBuild;
    if (!partner) {
        // A product name that matches none of these keeps the icon set by setupUi.
        if (productName == QLatin1String("Velmora Wendrel v3"))
            setWindowIcon(QIcon(QStringLiteral(":/images/wendrel-icon.png")));
        else if (productName == QLatin1String("Velmora Darrow v3"))
            setWindowIcon(QIcon(QStringLiteral(":/images/darrow-icon.png")));
        else if (productName == QLatin1String("Velmora Trovane"))
            setWindowIcon(QIcon(QStringLiteral(":/images/trovane-icon.png")));
        ui->labelVersion->setText(tr("Version ") + version);
        ui->labelTitle->setText(productName);
        setWindowTitle(tr("About ") + productName);
        setModal(true);
        setFixedSize(700, 500);
        return;
    }
    setWindowIcon(QIcon(QStringLiteral(":/images/quorl/icon-32.png")));
    setStyleSheet(QStringLiteral("background-color: rgb(42,42,42);"));
    setWindowTitle(tr("About %1").arg(productName));
    ui->labelVersion->setStyleSheet(QStringLiteral("font-size: 14px;color:rgba(180,180,180,255);"));
    ui->label->setStyleSheet(QStringLiteral("font-size: 14px;color:rgba(180,180,180,255);"));
    ui->labelTitle->setStyleSheet(QStringLiteral("font-size: 36px; color:rgba(67,128,147,255);"));
    ui->labelTitle->setText(productName);
    ui->label_4->setStyleSheet(QStringLiteral("font-size: 20px; color:rgba(67,128,147,255);"));
    ui->label_3->setPixmap(QPixmap(QStringLiteral(":/images/quorl/logo-128.png")));
    ui->label_2->setPixmap(QPixmap(QStringLiteral(":/images/quorl/supplier-logo-white.png")));
    ui->labelVersion->move(20, 40);
    ui->labelVersion->setText(tr("Version ") + version);
    ui->rezButton1->hide();
    ui->rezButton2->hide();
}

AboutDialog::~AboutDialog() {
    delete ui;
}

void AboutDialog::on_rezButton1_clicked() {
    openHubrix();
}

void AboutDialog::on_rezButton2_clicked() {
    openHubrix();
}

void AboutDialog::openHubrix() {
    const QString program = Environment::hubrixExecutablePath();
    const QStringList arguments{QStringLiteral("-c"), QStringLiteral("show"), QStringLiteral("-p"),
                                Environment::appName()};
    qDebug() << "REZ" << program << arguments;
    // Hubrix outlives the box: the process object has no parent and goes once Hubrix ends.
    auto* process = new QProcess;
    // waitForReadyRead below watches standard output; with the channels merged, a program that
    // writes only to standard error is noticed too.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     &QObject::deleteLater);
    // QProcess does not emit finished when the program fails to start, so that case needs its own
    // release of the object.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    process->start(program, arguments, QIODevice::ReadWrite);
    // Hubrix shows itself once it writes; the box then gives way.
    if (process->waitForReadyRead(5000)) close();
}
