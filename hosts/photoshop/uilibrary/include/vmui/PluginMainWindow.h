// The editor window inside a filter run: the shared editor window over the plug-in's
// platform and parameter block. Apply writes the current image's corrections into the
// block and ends the run's event loop with 0; Cancel and closing the window end it
// with 1. Closing also keeps the window's geometry for the next run.
#pragma once

#include "mainwindow/MainWindow.h"

class PluginMainWindow : public MainWindow {
    Q_OBJECT
public:
    static constexpr int kApplied = 0;
    static constexpr int kCancelled = 1;
    static const char* const kGeometryKey;
    static const char* const kWindowStateKey;

    // `view` points into the plug-in's block and must outlive the window.
    PluginMainWindow(QVMRPlatform* platform, QVMRParams* view, StartupOptions* options, QWidget* parent = nullptr);
    ~PluginMainWindow() override;

public slots:
    void slotApplyActivated();
    void slotCancelActivated();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QVMRParams* m_view = nullptr;
    // The host image, on the borrowed platform: it is never unloaded.
    SharedVmrImage m_hostImage;
};
