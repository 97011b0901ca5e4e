// The external editor's window: the shared editor window over files an outside
// catalogue program handed over. Apply keeps the current corrections as the last-used
// preset, writes every open photo back over its own file with its own corrections and
// quits; Cancel and closing the window quit without writing anything.
#pragma once

#include <QStringList>
#include <functional>

#include "mainwindow/MainWindow.h"

class LRMainWindow : public MainWindow {
    Q_OBJECT
public:
    // Exit codes of the program after Apply.
    static constexpr int kAllWritten = 0;
    static constexpr int kSomeNotWritten = 3;

    LRMainWindow(QVMRPlatform* platform, QVMRParams* parameters, StartupOptions* options, QWidget* parent = nullptr);

    // Sees every value the progress dialog is given (tests follow the count there).
    using ProgressObserver = std::function<void(int value, int maximum)>;
    static void setProgressObserver(ProgressObserver observer);

    // The files the last Apply could not write back.
    QStringList notWritten() const { return m_notWritten; }

public slots:
    void openFile(QString fileName);
    void openFiles(QStringList fileNames);
    void slotApplyActivated();
    void slotCancelActivated();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    float m_jpegQuality = 0.93f;
    QStringList m_notWritten;
};
