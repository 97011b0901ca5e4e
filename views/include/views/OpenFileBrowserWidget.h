// The strip above the page grid that names the open files: a combo box of their names,
// "position of count", and buttons to the previous and the next page.
#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

class OpenFileBrowserWidget : public QWidget {
    Q_OBJECT
public:
    explicit OpenFileBrowserWidget(QWidget* parent = nullptr);
    ~OpenFileBrowserWidget() override;

    QStringList openFiles() const { return m_openFiles; }
    QComboBox* filenameComboBox() const { return m_filenameComboBox; }
    QLabel* filesLabel() const { return m_fileslabel; }
    QPushButton* previousButton() const { return m_previousButton; }
    QPushButton* nextButton() const { return m_nextButton; }

public slots:
    void setOpenFiles(QStringList openFiles, bool bAppend);
    void setCurrentFileIndex(int index);

signals:
    void filenameComboBoxChanged(int index);
    void requestSetCurrentFileIndex(int index);
    void requestNextPage();
    void requestPreviousPage();

private:
    void showPosition(int index);

    QStringList m_openFiles;
    QHBoxLayout* m_horizontalLayout = nullptr;
    QComboBox* m_filenameComboBox = nullptr;
    QLabel* m_fileslabel = nullptr;
    QPushButton* m_previousButton = nullptr;
    QPushButton* m_nextButton = nullptr;
};
