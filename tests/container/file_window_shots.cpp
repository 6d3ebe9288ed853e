// Renders the file windows to PNG files for review: the signing dialog, the batch viewer with one and
// with three logical units, and the order detail form, with Croatian text and a Croatian locale:
//   xvfb-run -a file_window_shots OUTPUT_FOLDER
// (tests/container/file_window_shots.sh does that). Shown on a real X server, so frames and fonts are
// what a user sees.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "windows/sign_file_form.h"
#include "cryptoki/app_context.h"
#include "qt_test_support.h"
#include "test_support.h"
#include "windows/order_detail_form.h"
#include "windows/zn_file_view.h"
#include "zn_test_batches.h"

namespace pz = pelorin::zn;
using namespace zntest;

namespace {

// Shows the batch at path with ShowZNFile and saves the viewer; then, when detail is set, opens the
// detail of the active grid's first order and saves that too.
bool ShowAndSave(pelorin::AppContext& context, const std::string& path, const QString& file,
                 std::function<void(pz::TfmZNFileView*)> prepare, const QString& detailFile = {}) {
    bool ok = false;
    QTimer::singleShot(200, [&] {
        auto* view = qobject_cast<pz::TfmZNFileView*>(QApplication::activeModalWidget());
        if (view == nullptr) return;
        if (prepare) prepare(view);
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        ok = view->grab().save(file);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
        if (!detailFile.isEmpty()) {
            QTimer::singleShot(200, [&] {
                QWidget* detail = QApplication::activeModalWidget();
                for (int i = 0; i < 20; ++i) QApplication::processEvents();
                const bool saved = detail != nullptr && detail != view && detail->grab().save(detailFile);
                std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(detailFile));
                ok = ok && saved;
                if (detail) detail->close();
            });
            view->actDetailExecute();
        }
        view->close();
    });
    pz::ShowZNFile(context, path);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8("ORVIN Potpis datoteka"));
    QLocale::setDefault(QLocale(QLocale::Croatian, QLocale::Croatia));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    pelorin::AppContext context;
    testsupport::TempDir dir;
    bool ok = true;

    Payer payer;
    payer.name = "Gra\xF0" "evinar \xC8" "akovec d.o.o.";  // "Građevinar Čakovec d.o.o."
    payer.seat = "\xC8" "akovec";
    payer.account = "1100098765";
    Recipient first;
    first.name = "\x8A" "umarija \x8E" "upanja";  // "Šumarija Županja"
    first.seat = "\x8E" "upanja";
    first.purpose = "Ra\xE8un 1234/2026 za drvnu gra\xF0" "u";
    first.creditModel = "01";
    first.creditReference = "1234-2026";
    Recipient second;
    second.name = "\xD0" "uro \x8A" "imi\xE6 obrt";
    second.seat = "Vara\x9E" "din";
    second.account = "3200112233";
    second.creditReference = "HR05 2020-11";
    const std::string one = (dir / "placanja_ozujak.zn").string();
    testsupport::writeFile(one, Join({Header("701", "14032026"), Unit("000000001234590", "00002", "     ",
                                                                       "             ", payer),
                                      Order("0000000123456", first), Order("0000001111134", second)}));

    Payer other = payer;
    other.name = "Ko\x9E" "e i obu\xE6" "a \x8E" "ir d.d.";
    other.account = "2500012345678";
    Payer empty = payer;
    empty.name = "Podru\x9E" "nica \xC8" "rnomerec";
    empty.account = "3300077777";
    const std::string three = (dir / "tri_cjeline.zn").string();
    testsupport::writeFile(three, Join({Header(), Unit("000000001234590", "00002", "     ", "             ", payer),
                                        Order("0000000123456", first), Order("0000001111134", second),
                                        Unit("000000000000000", "00000", "     ", "             ", empty),
                                        Unit("000000000050000", "00001", "     ", "             ", other),
                                        Order("0000000050000", second)}));

    pelorin::container::TfmSignFile sign(context);
    sign.edFileName()->setText(QString::fromStdString(one));
    ok &= cardtest::SaveShot(sign, folder + "/TfmSignFile.png");

    ok &= ShowAndSave(context, one, folder + "/TfmZNFileView_one_unit.png", nullptr, folder + "/TfmNalDet.png");
    ok &= ShowAndSave(context, three, folder + "/TfmZNFileView_three_units.png",
                      [](pz::TfmZNFileView* view) { view->pcMulti9()->setCurrentIndex(2); });
    return ok ? 0 : 1;
}
