#include "app/app_startup.h"

#include <QApplication>
#include <cstdio>
#include <QFont>
#include <QIcon>

#include "app/main_dlg.h"
#include "app/station_dlg.h"
#include "services/interrupt_signals.h"

namespace kestrel {

void InitApplication(QApplication& app)
{
    // The application name is the window class the window manager sees (WM_CLASS); the
    // desktop file name ties the window to the installed Kestrel.desktop.
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("Kestrel"));
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(kIconResource.data(), static_cast<qsizetype>(kIconResource.size()))));
    // The texts are Korean and English; Nanum Gothic has both.
    app.setFont(QFont(QStringLiteral("NanumGothic"), 9));
}

void InitInstance(EStartWindow eWindow)
{
    if (eWindow == EStartWindow::Station) {
        CStationDlg dlg;
        // Ctrl+C, a request to end and the terminal going away close the window as its close
        // box does, as the command line's first and second Ctrl+C do: first the runs stop and
        // end on record, a second one closes at once.
        int nSignals = 0;
        const CInterruptSignals interrupts([&dlg, &nSignals] {
            if (++nSignals > 1) {
                dlg.CloseNow();
                return;
            }
            if (dlg.IsAnyRunOn())
                std::fputs("Stopping every run; the window closes once they have ended. Ctrl+C again closes it at once.\n",
                           stderr);
            dlg.CloseWhenStopped();
        });
        dlg.exec();
        return;
    }
    CMainDlg dlg;
    dlg.exec();
}

}  // namespace kestrel
