// Renders the batch viewer and the order detail form to PNG files for review:
//   xvfb-run -a -s "-screen 0 1920x1080x24" zn_view_shots OUTPUT_FOLDER
// (zn_view_shots.sh does that): a batch of long names and a large total at 1024x600 and maximised, a
// batch of three payers, the detail of an order with a long purpose, and the same under Fusion with
// a dark palette.
#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "../container/container_test_util.h"
#include "cryptoki/app_context.h"
#include "qt_test_support.h"
#include "test_support.h"
#include "windows/order_detail_form.h"
#include "windows/qt_translations.h"
#include "windows/zn_file_view.h"
#include "zn_test_batches.h"

namespace pz = pelorin::zn;
using namespace zntest;

namespace {

// Runs thirty rounds of pending events with 10 ms waits, about 300 ms, so layout and painting
// finish before grab() copies the widget. It then prints a wrote or FAILED line with the widget's
// size and returns whether the PNG was written.
bool Save(QWidget* widget, const QString& file) {
    for (int i = 0; i < 30; ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
    }
    const bool ok = widget->grab().save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(file), widget->width(), widget->height());
    return ok;
}

// Builds twelve orders for one payer with a long name. Recipient names cycle every four orders and
// banks alternate, and the amounts are chosen so the orders add up to the unit's total.
std::vector<std::string> LongBatch() {
    Payer payer;
    payer.name = "Poduze\xE6" "e za gradnju i odr\x9E" "avanje cesta Rijeka d.d.";
    payer.seat = "Rijeka";
    std::vector<std::string> lines = {Header(), Unit("000003704138670", "00012", "     ", "             ", payer)};
    const char* names[] = {"Hrvatska elektroprivreda - Distribucija d.o.o. Zag", "Ana",
                           "Udruga za za\x9Atitu prirode i okoli\x9A" "a \x8Aibenik-knin", "Marko Kova\xE8"};
    // rest starts at the unit total. Orders 1 to 11 take 12345678 times their number, 814814748 in
    // all, and the twelfth takes what remains, 2889323922, so the orders sum to 3704138670.
    long long rest = 3704138670LL;
    for (int i = 0; i < 12; ++i) {
        Recipient to;
        to.name = names[i % 4];
        to.purpose = "Ra\xE8un 2026-117 za voditelja gradili";
        to.creditReference = "2402006-1100223344-0" + std::to_string(10 + i);
        to.bank = i % 2 ? "2402006" : "2360000";
        const long long amount = i == 11 ? rest : 12345678LL * (i + 1);
        rest -= amount;
        // Holds thirteen digits and the terminating NUL; %013lld pads with zeros to the
        // 13-character amount field that Order expects.
        char field[14];
        std::snprintf(field, sizeof field, "%013lld", amount);
        lines.push_back(Order(field, to));
    }
    return lines;
}

// Builds three units for the tab captions: one order of 100, no orders at all, and one order of
// 123456. The payers' accounts are 16, 14 plus two blanks, and 18 characters long.
std::vector<std::string> ThreePayers() {
    Payer first, second, third;
    first.name = "Grad Zagreb - Gradski ured za financije";
    first.account = "1100012345678901";
    second.name = "Drugi \xE8lan";
    second.account = "99887766554433  ";
    third.name = "Tre\xE6i \x9A" "ef";
    third.account = "123456789012345678";
    return {Header(),
            Unit("000000000000100", "00001", "     ", "             ", first), Order("0000000000100"),
            Unit("000000000000000", "00000", "     ", "             ", second),
            Unit("000000000123456", "00001", "     ", "             ", third), Order("0000000123456")};
}

// Shows the file in the viewer and runs shoot inside its modal loop, then closes it.
void Shoot(pelorin::AppContext& context, const std::string& path, std::function<void(pz::TfmZNFileView*)> shoot) {
    // The handler is registered before ShowZNFile, which returns only after the modal viewer
    // closes. Any other modal widget is closed without being shot.
    cardtest::WhenModal([&](QWidget* modal) {
        if (auto* view = qobject_cast<pz::TfmZNFileView*>(modal)) shoot(view);
        modal->close();
    });
    pz::ShowZNFile(context, path);
}

void ShootDetail(pz::TfmZNFileView* view, const QString& file, bool& ok) {
    // Repeats the same pattern one level deeper: the detail form opens modally from the viewer's
    // action, is saved and then closed. Because of &=, ok can only drop to false.
    cardtest::WhenModal([&](QWidget* modal) {
        ok &= Save(modal, file);
        modal->close();
    });
    view->actDetail()->trigger();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Sets Croatian as Qt's default locale before any widget is built.
    QLocale::setDefault(QLocale(QLocale::Croatian, QLocale::Croatia));
    // Takes the output folder from the first argument, or else the current directory, and creates
    // it if it is missing.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    testsupport::TempDir dir;
    const std::string longPath = (dir / "nalog_dugih_naziva.zn").string();
    // Writes both batches to a temporary folder with CRLF line ends, the last line included.
    testsupport::writeFile(longPath, Join(LongBatch()));
    const std::string threePath = (dir / "tri_platitelja.zn").string();
    testsupport::writeFile(threePath, Join(ThreePayers()));

    pelorin::AppContext context;
    bool ok = true;
    // Qt's own file dialog, in Croatian, as the PDF export shows it.
    if (!pelorin::windows::InstallQtTranslations(app)) std::fprintf(stderr, "no Croatian Qt translation\n");
    {
        // A non-native save dialog, shown at a fixed 760x480 and shot on its own; the enclosing
        // scope destroys it before the viewer opens.
        QFileDialog dialog(nullptr, QString::fromUtf8("Spremi kao PDF"), QString::fromStdString(dir.path().string()),
                           QString::fromUtf8("PDF dokumenti (*.pdf)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.resize(760, 480);
        dialog.show();
        ok &= Save(&dialog, folder + "/qt_file_dialog_hr.png");
    }
    // Shoots each scene twice, the plain style first. Once applied, the Fusion style and the dark
    // palette stay set for the rest of the run, so the light pass must come first.
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? "_dark" : "";
        if (dark) {
            QApplication::setStyle(QStyleFactory::create("Fusion"));
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(53, 53, 53));
            palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
            palette.setColor(QPalette::Base, QColor(35, 35, 35));
            palette.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
            palette.setColor(QPalette::Text, QColor(230, 230, 230));
            palette.setColor(QPalette::Button, QColor(53, 53, 53));
            palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
            palette.setColor(QPalette::Link, QColor(42, 130, 218).lighter(140));
            palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
            palette.setColor(QPalette::HighlightedText, Qt::black);
            QApplication::setPalette(palette);
        }
        Shoot(context, longPath, [&](pz::TfmZNFileView* view) {
            ok &= Save(view, folder + "/viewer_start" + suffix + ".png");
            view->resize(1024, 600);
            ok &= Save(view, folder + "/viewer_1024x600" + suffix + ".png");
            // No window manager maximises under Xvfb: the screen's whole area stands for it.
            view->setGeometry(view->screen()->availableGeometry());
            ok &= Save(view, folder + "/viewer_maximised" + suffix + ".png");
            // Shrinks the viewer to the minimum size it declares.
            view->resize(view->minimumSize());
            ok &= Save(view, folder + "/viewer_smallest" + suffix + ".png");
            // Makes row 2, the third order, current, so the detail action opens that order.
            view->sgNalozi()->setCurrentCell(2, 1);
            ShootDetail(view, folder + "/detail_long_purpose" + suffix + ".png", ok);
        });
        Shoot(context, threePath, [&](pz::TfmZNFileView* view) {
            ok &= Save(view, folder + "/viewer_three_payers" + suffix + ".png");
        });
    }
    // The exit status is 1 if any PNG failed to save.
    return ok ? 0 : 1;
}
