// The editor's about box: icon and logo, name and version, tag line, the face-technology
// credit and a link that opens the update manager Hubrix. The partner build shows it in
// the partner's dark look, without the Hubrix link.
#pragma once

#include <QDialog>
#include <QString>

struct StartupOptions;

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const QString& productName, const QString& version, const StartupOptions* options,
                QWidget* parent = nullptr);
    ~AboutDialog() override;

    Ui::AboutDialog* form() const { return ui; }

public slots:
    void on_rezButton1_clicked();
    void on_rezButton2_clicked();

private:
    void openHubrix();

    Ui::AboutDialog* ui;
};
