// Renders each window of the card layer to a PNG for review:
//   xvfb-run -a cryptoki_dialog_shots OUTPUT_FOLDER
// (tests/cryptoki/dialog_shots.sh does that). Shown on a real X server, so frames and fonts are what
// a user sees.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "windows/choose_pkcs_dll_form.h"
#include "windows/error_loading_dialog.h"
#include "cryptoki/function_tables.h"
#include "qt_test_support.h"

namespace pc = pelorin::cryptoki;

using cardtest::SaveShot;

// Returns 0 only if every shot saved, since each result is folded into ok with &=.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8("ORVIN Potpis datoteka"));
    // Shots go to the first argument, or to the current directory if there is none. mkpath also
    // creates missing parent folders.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    bool ok = true;

    pc::TfmChoosePKSCdll chooser;
    // There are three entry shapes: full fields, an empty vendor, and a bare dll path. This lets
    // the list show how each one renders.
    chooser.FillChooser({"dll=acpkcs211.dll,type=sc,typeDesc=Smart card,vendor=Velmo d.o.o.",
                         "dll=libeToken.so,type=usb,typeDesc=USB ključ,vendor=", "dll=/usr/lib/softhsm/libsofthsm2.so"});
    // Selecting the first row makes the shot show a highlighted item.
    chooser.lwPKCSDllOnPC()->setCurrentItem(chooser.lwPKCSDllOnPC()->topLevelItem(0));
    ok &= SaveShot(chooser, folder + "/TfmChoosePKSCdll.png");

    pc::TErrorLoadingDlg report;
    report.SetLibraryName("/usr/lib/pkcs11/libacpkcs211.so");
    // Lists every module function name. Three of them get false and the rest get true, so the
    // report pictures both states.
    for (std::size_t i = 0; i < pc::kModuleFunctionCount; ++i) {
        const std::string name = pc::kModuleFunctionNames[i];
        report.AddLine(name, name != "C_UnlockPIN" && name != "C_ResetToken" && name != "C_Sign");
    }
    ok &= SaveShot(report, folder + "/TErrorLoadingDlg.png");

    // The title comes from the display name set above, as it does for the application's own
    // message boxes.
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QString::fromUtf8("Nedostaju funkcije u DLL-u."), QMessageBox::Ok);
    ok &= SaveShot(box, folder + "/MessageBox_error.png");
    return ok ? 0 : 1;
}
