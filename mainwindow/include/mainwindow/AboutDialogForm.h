// The about box's form: the rows, pictures, style sheets and texts of the dialog, built
// in code the way the designer would build it.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

class Ui_AboutDialog {
    // The dialog's texts are translated in the dialog's own context.
    Q_DECLARE_TR_FUNCTIONS(AboutDialog)
public:
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelVersion = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* labelTitle = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_4 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    QPushButton* rezButton1 = nullptr;
    QPushButton* rezButton2 = nullptr;

    void setupUi(QDialog* AboutDialog);
    void retranslateUi(QDialog* AboutDialog);
};

namespace Ui {
class AboutDialog : public Ui_AboutDialog {};
}  // namespace Ui
