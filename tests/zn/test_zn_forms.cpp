// The batch viewer and the order detail form, shown by ShowZNFile on batches written by the test and
// driven with QtTest under the offscreen platform, in a Croatian and an English locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "../container/container_test_util.h"
#include "accessible_names.h"
#include "cryptoki/app_context.h"
#include "qt_test_support.h"
#include "test_support.h"
#include "windows/batch_print.h"
#include "windows/order_detail_form.h"
#include "windows/qt_translations.h"
#include "windows/view_widgets.h"
#include "windows/zn_file_view.h"
#include "zn/zn_texts.h"
#include "zn_test_batches.h"

namespace pz = pelorin::zn;
using cardtest::WhenModal;
using namespace zntest;
using pelorin::platform::MessageIcon;

namespace {

// The test texts are UTF-8, so they are decoded as UTF-8 before comparing with widget texts.
QString U(const char* text) { return QString::fromUtf8(text); }
QString U(const std::string& text) { return QString::fromStdString(text); }

// One locale the viewer is shown under, with the texts it must produce there.
struct LocaleCase {
    const char* name;
    QLocale locale;
    const char* fileDate;    // as the viewer's date field shows it
    const char* amount;      // 123456 hundredths
    const char* total;       // the unit's total
};

// Values start with a blank because the viewer's fields prefix one; the date keeps day before
// month in both, only the separator follows the locale.
const LocaleCase kCroatian{"Croatian", QLocale(QLocale::Croatian, QLocale::Croatia), " 14.03.2026", "1.234,56",
                           " 1.234,90"};
const LocaleCase kEnglish{"English", QLocale(QLocale::English, QLocale::UnitedStates), " 14/03/2026", "1,234.56",
                          " 1,234.90"};

// Sets the locale, the context's recorder and a folder for the batches; puts the locale back.
class ViewerTest : public testing::Test {
protected:
    // Croatian is the default for the fixture's unparameterised tests, whose expected texts such
    // as " 14.03.2026" and "1,00" rely on it; messages shown through the context land in the
    // recorder.
    void SetUp() override {
        context.setMessageService(&messages);
        QLocale::setDefault(kCroatian.locale);
    }
    // Puts the C locale back so a later test does not inherit this one.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Writes the batch into the temporary folder and returns its full path for ShowZNFile.
    std::string write(const std::string& name, const std::string& bytes) {
        testsupport::writeFile(dir / name, bytes);
        return (dir / name).string();
    }

    // ShowZNFile with inspect run inside the viewer's modal loop, which it must close.
    bool show(const std::string& path, std::function<void(pz::TfmZNFileView*)> inspect) {
        bool shown = false;
        // Registered before ShowZNFile because that call blocks in the viewer's modal loop; the
        // callback closes the modal so ShowZNFile can return.
        WhenModal([&](QWidget* modal) {
            auto* view = qobject_cast<pz::TfmZNFileView*>(modal);
            shown = view != nullptr;
            if (view) inspect(view);
            modal->close();
        });
        const bool result = pz::ShowZNFile(context, path);
        // If no viewer reached the callback, shown stays false.
        EXPECT_TRUE(shown) << "the viewer was not shown";
        return result;
    }

    pelorin::AppContext context;
    // Collects the messages the viewer shows, read back through messages().
    pelorin::platform::RecordingMessageService messages;
    testsupport::TempDir dir;
};

// Two orders in one unit: 123456 and 34 hundredths, total 123490.
std::vector<std::string> OneUnitLines() {
    // The second recipient: a name in the file's single-byte encoding, an account padded with
    // blanks that the grid drops, and a 12-character credit reference.
    Recipient second;
    second.name = "\xD0uro \x8Aimi\xE6";  // "Đuro Šimić"
    second.account = "  3200112233  ";
    second.creditReference = "HR05 2020-11";
    // Total 123456 + 34 = 123490 hundredths and a count of 2, matching the two orders.
    return {Header(), Unit("000000000123490", "00002"), Order("0000000123456"), Order("0000000000034", second)};
}

// The dark pixels' horizontal extent inside rect of image, or {-1, -1} when there are none.
std::pair<int, int> InkExtent(const QImage& image, const QRect& rect) {
    // For each column, top to bottom, the first pixel below gray level 110 marks the column as
    // inked; left keeps the first such column, right the last.
    int left = -1, right = -1;
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 110) {
                if (left < 0) left = x;
                right = x;
                // One dark pixel settles the column, so the scan moves on to the next column.
                break;
            }
    return {left, right};
}

// The dark pixels' vertical extent inside rect of image, or {-1, -1} when there are none.
std::pair<int, int> InkRows(const QImage& image, const QRect& rect) {
    // The same scan with rows outermost: top keeps the first inked row, bottom the last.
    int top = -1, bottom = -1;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(image.pixel(x, y)) < 110) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

// Every cell of the grid is either whole in its column or cut with an ellipsis and offers its whole
// value as its tooltip; the header's captions and the short columns (number, bank, account,
// reference, amount) are whole.
void ExpectWholeCells(const QTableWidget* grid) {
    // Captions and cell texts are measured each in their own font.
    const QFontMetrics header(grid->horizontalHeader()->font());
    const QFontMetrics cells(grid->font());
    for (int column = 0; column < grid->columnCount(); ++column) {
        // 6 pixels are left for the margins: a 100-pixel column takes a caption up to 94 pixels
        // wide.
        EXPECT_LE(header.horizontalAdvance(grid->horizontalHeaderItem(column)->text()), grid->columnWidth(column) - 6)
            << "header " << column;
        for (int row = 0; row < grid->rowCount(); ++row) {
            const QTableWidgetItem* item = grid->item(row, column);
            // The cell text keeps the fixed-width field's trailing blanks, while the tooltip and
            // accessible text carry it trimmed.
            QString shown = item->text().trimmed();
            // The amount column draws its currency beside the number, so its tooltip and
            // accessible text end in " EUR".
            if (column == 5) shown += " EUR";
            EXPECT_EQ(item->toolTip(), shown) << row << "," << column;
            EXPECT_EQ(item->data(Qt::AccessibleTextRole).toString(), shown) << row << "," << column;
            // Column 1, the name, may be cut with an ellipsis and is left out of the width check.
            if (column != 1) EXPECT_LE(cells.horizontalAdvance(shown), grid->columnWidth(column) - 6) << row << "," << column;
        }
    }
}

class ViewerLocales : public ViewerTest, public testing::WithParamInterface<LocaleCase> {};

TEST_P(ViewerLocales, OneUnitOnTheFixedPanel) {
    const LocaleCase& locale = GetParam();
    // Overrides the Croatian default from SetUp for this case.
    QLocale::setDefault(locale.locale);
    const std::string path = write("nalog.zn", Join(OneUnitLines()));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        EXPECT_EQ(view->windowTitle(), U(pz::zn_text::kViewerCaption));
        EXPECT_EQ(view->minimumSize(), QSize(600, 300));
        // A single unit goes on the fixed panel, not on pages.
        EXPECT_TRUE(view->pnlSingle9()->isVisible());
        EXPECT_FALSE(view->pcMulti9()->isVisible());
        EXPECT_EQ(view->stFileName()->text(), " nalog.zn");
        EXPECT_EQ(view->stFileDate()->text(), locale.fileDate);
        const pz::UnitControls& unit = view->singleControls();
        EXPECT_EQ(unit.stAcount->text(), " 2484008-1100012345");
        EXPECT_EQ(unit.stName->text(), U(" Ivana Horvat ČćŠ"));
        EXPECT_EQ(unit.stAddress->text(), " Zagreb");
        // The value date is the file date with 14 turned into 15, in the same locale format.
        EXPECT_EQ(unit.stDatVal->text(), QString(locale.fileDate).replace("14", "15"));
        EXPECT_EQ(unit.stCntNal->text(), " 2");
        EXPECT_EQ(unit.stTotalAmount->text(), locale.total);

        QTableWidget* grid = view->sgNalozi();
        ASSERT_NE(grid, nullptr);
        // With one unit the single grid is also the only entry of GridList.
        ASSERT_EQ(view->GridList().size(), 1u);
        EXPECT_EQ(view->GridList()[0], grid);
        EXPECT_EQ(grid->columnCount(), 6);
        EXPECT_EQ(grid->rowCount(), 2);
        EXPECT_FALSE(grid->verticalHeader()->isVisible()) << "no fixed column";
        EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 21);
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        // The form's widths are where the columns start; a header or a value that needs more gets it.
        const int widths[] = {26, 190, 51, 93, 111, 101};
        for (int column = 0; column < 6; ++column) {
            EXPECT_GE(grid->columnWidth(column), widths[column]) << column;
            EXPECT_EQ(grid->horizontalHeaderItem(column)->text(), U(pz::zn_text::kGridHeaders[column]));
        }
        ExpectWholeCells(grid);
        // Orders are numbered from 1 with a trailing dot.
        EXPECT_EQ(grid->item(0, 0)->text(), "1.");
        EXPECT_EQ(grid->item(1, 0)->text(), "2.");
        // The name field as read: 10 characters of text and 40 blanks, 50 in all.
        EXPECT_EQ(grid->item(1, 1)->text(), U("Đuro Šimić") + QString(40, ' '));
        EXPECT_EQ(grid->item(1, 2)->text(), "2360000");
        EXPECT_EQ(grid->item(1, 3)->text(), "3200112233");
        // The credit reference's 12 characters plus 10 blanks, a 22-character field.
        EXPECT_EQ(grid->item(1, 4)->text(), "HR05 2020-11" + QString(10, ' '));
        // 123456 hundredths formatted with the locale's group and decimal separators.
        EXPECT_EQ(grid->item(0, 5)->text(), locale.amount);
        EXPECT_TRUE(view->actDetail()->isEnabled());

        // The amount and its currency are drawn against the cell's right edge, 6 pixels in, centred in
        // the row's height; its header is right-aligned too.
        EXPECT_EQ(grid->horizontalHeaderItem(5)->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_EQ(grid->item(0, 5)->toolTip(), QString(locale.amount) + " EUR");
        // No row is highlighted, so only the text falls below the darkness threshold.
        grid->clearSelection();
        const QImage image = grid->viewport()->grab().toImage();
        const QRect cell = grid->visualRect(grid->model()->index(0, 5));
        // One pixel is trimmed on each side to leave out the grid lines.
        const auto [left, right] = InkExtent(image, cell.adjusted(1, 1, -1, -1));
        ASSERT_GE(left, 0) << "nothing drawn in the amount cell";
        EXPECT_GT(left, cell.left() + 2) << "the amount is right-aligned";
        // The last inked column must lie 5 to 10 pixels inside the cell's right edge, around the
        // 6-pixel inset.
        EXPECT_LE(right, cell.right() - 5);
        EXPECT_GE(right, cell.right() - 10);
        const auto [top, bottom] = InkRows(image, cell.adjusted(1, 1, -1, -1));
        ASSERT_GE(top, 0);
        // Sums of top and bottom avoid halving: a sum difference of 6 lets the text's middle sit 3
        // pixels off the cell's middle.
        EXPECT_LE(std::abs((top + bottom) - (cell.top() + cell.bottom())), 6) << "centred in the row's height";
        // The total carries the currency beside it.
        EXPECT_EQ(unit.stCurrency->text(), "EUR");

        // Its header cell likewise: the caption against the same edge, and at the cell's top.
        QHeaderView* header = grid->horizontalHeader();
        const QImage headerImage = header->viewport()->grab().toImage();
        // The section's rectangle in the header viewport, from its position, its size and the
        // header's height.
        const QRect section(header->sectionViewportPosition(5), 0, header->sectionSize(5), header->height());
        const QRect inside = section.adjusted(2, 2, -2, -2);  // clear of the section's borders
        const auto [captionLeft, captionRight] = InkExtent(headerImage, inside);
        ASSERT_GE(captionLeft, 0) << "nothing drawn in the amount header";
        // Starting beyond a third of the section's width leaves only right alignment for the
        // caption.
        EXPECT_GT(captionLeft, section.left() + section.width() / 3) << "the caption is right-aligned";
        EXPECT_LE(captionRight, section.right() - 5);
        EXPECT_GE(captionRight, section.right() - 10);
        const auto [captionTop, captionBottom] = InkRows(headerImage, inside);
        // The blank rows above the caption (plus the 2 trimmed for the border) are fewer than
        // those below it, so it sits nearer the top.
        EXPECT_LT(captionTop - section.top() + 2, section.bottom() - captionBottom) << "the caption sits at the top";
    }));
    // A good batch records no message.
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Locales, ViewerLocales, testing::Values(kCroatian, kEnglish),
                         [](const auto& info) { return std::string(info.param.name); });

// Three units whose accounts end differently; the second has no orders.
std::vector<std::string> ThreeUnitLines() {
    // Three payers whose accounts differ: 16 characters, 14 with trailing blanks, and 18.
    Payer first, second, third;
    first.account = "1100012345678901";
    // Names in the file's single-byte encoding; the tabs show them as Unicode.
    second.name = "Drugi \xE8lan";
    second.account = "99887766554433  ";
    third.name = "Tre\xE6i \x9A" "ef";
    third.account = "123456789012345678";
    Recipient toThird;
    toThird.name = "Primatelj tre\xE6" "eg";
    // The second unit has total 0, count 00000 and no order lines after it.
    return {Header(),
            Unit("000000000000100", "00001", "     ", "             ", first),
            Order("0000000000100"),
            Unit("000000000000000", "00000", "     ", "             ", second),
            Unit("000000000123456", "00001", "     ", "             ", third),
            Order("0000000123456", toThird)};
}

TEST_F(ViewerTest, ThreeUnitsOnThreePagesAndTheDetailFollowsTheActivePage) {
    const std::string path = write("tri.zn", Join(ThreeUnitLines()));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        EXPECT_FALSE(view->pnlSingle9()->isVisible());
        EXPECT_TRUE(view->pcMulti9()->isVisible());
        QTabWidget* pages = view->pcMulti9();
        ASSERT_EQ(pages->count(), 3);
        // The payer's name, and the end of the account (positions 113 to 123) that tells two accounts
        // of one payer apart.
        EXPECT_EQ(pages->tabText(0), U("Ivana Horvat ČćŠ (345678901)"));
        EXPECT_EQ(pages->tabText(1), U("Drugi član (6554433)"));
        // The tab takes the same 11 positions of the line with blanks dropped: the 18-character
        // account keeps its last 11, 89012345678, while the shorter ones end inside the slice and
        // leave 9 and 7 characters.
        EXPECT_EQ(pages->tabText(2), U("Treći šef (89012345678)"));
        // The tooltip gives the whole name and, on a new line, the account with the same prefix as
        // the fixed panel's account field.
        EXPECT_EQ(pages->tabToolTip(2), U("Treći šef\n2484008-123456789012345678"));
        // With pages there is no single grid; GridList holds one grid per page.
        EXPECT_EQ(view->sgNalozi(), nullptr);
        ASSERT_EQ(view->GridList().size(), 3u);
        for (int i = 0; i < 3; ++i) {
            QTableWidget* grid = view->GridList()[static_cast<std::size_t>(i)];
            EXPECT_EQ(grid->parentWidget(), pages->widget(i)) << "in unit order";
            // The minimum widths on pages differ slightly from the fixed panel's.
            const int widths[] = {25, 190, 52, 92, 108, 98};
            for (int column = 0; column < 6; ++column) EXPECT_GE(grid->columnWidth(column), widths[column]);
            ExpectWholeCells(grid);
        }
        EXPECT_EQ(view->GridList()[1]->rowCount(), 0);
        // Each page has its own controls, found by object name.
        QLabel* name = pages->widget(2)->findChild<QLabel*>("stName");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), U(" Treći šef"));
        // The third unit's 123456 hundredths under the Croatian default.
        EXPECT_EQ(pages->widget(2)->findChild<QLabel*>("stTotalAmount")->text(), " 1.234,56");

        // The detail action and the button follow the page made current.
        pages->setCurrentIndex(1);
        EXPECT_FALSE(view->actDetail()->isEnabled()) << "a unit without orders";
        EXPECT_FALSE(view->btnDetail()->isEnabled());
        pages->setCurrentIndex(2);
        EXPECT_TRUE(view->actDetail()->isEnabled());

        QString recipient;
        // Set before the action fires because the detail form's modal loop keeps the trigger from
        // returning until the callback closes it.
        WhenModal([&](QWidget* modal) {
            if (auto* detail = qobject_cast<pz::TfmNalDet*>(modal)) recipient = detail->value("lblNazivPrim")->text();
            modal->close();
        });
        view->actDetail()->trigger();
        EXPECT_EQ(recipient, U("Primatelj trećeg"));

        pages->setCurrentIndex(0);
        WhenModal([&](QWidget* modal) {
            if (auto* detail = qobject_cast<pz::TfmNalDet*>(modal)) recipient = detail->value("lblIznos")->text();
            modal->close();
        });
        QTest::mouseClick(view->btnDetail(), Qt::LeftButton);
        // The first unit's single order of 100 hundredths.
        EXPECT_EQ(recipient, "1,00");
    }));
}

TEST_F(ViewerTest, AUnitWithoutOrdersHasNoDetail) {
    // One unit with count 00000 and no orders.
    const std::string path = write("prazan.zn", Join({Header(), Unit("000000000000000", "00000")}));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        QTableWidget* grid = view->sgNalozi();
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->rowCount(), 0);
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Br.");
        EXPECT_FALSE(view->actDetail()->isEnabled());
        // Neither a double-click nor the action may bring up a window.
        bool opened = false;
        // The viewer itself is modal and may reach the callback, so only a window other than the
        // viewer counts as opened.
        WhenModal([&](QWidget* modal) {
            opened = modal != view;
            if (opened) modal->close();
        }, 5);
        // Three routes to a detail: a real double-click, the grid's handler and the action's
        // handler, each called directly.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
        view->sgNaloziDblClick(grid);
        view->actDetailExecute();
        // Gives a detail window time to appear before the check.
        QTest::qWait(100);
        EXPECT_FALSE(opened);
        // The file date under the fixture's Croatian default.
        EXPECT_EQ(view->stFileDate()->text(), " 14.03.2026");
    }));
}

TEST_F(ViewerTest, ABatchInsideASignedContainer) {
    // The batch joined with CRLF line ends is wrapped in a signed container; the viewer must take
    // the batch out and show the same two orders.
    const std::string bytes = containertest::BuildContainer(Join(OneUnitLines(), "\r\n", false), {{"3082", "5A5A"}});
    const std::string path = write("nalog.sgn", bytes);
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        EXPECT_EQ(view->stFileName()->text(), " nalog.sgn");
        ASSERT_NE(view->sgNalozi(), nullptr);
        EXPECT_EQ(view->sgNalozi()->rowCount(), 2);
        EXPECT_EQ(view->sgNalozi()->item(0, 5)->text(), "1.234,56");
    }));
}

TEST_F(ViewerTest, TheDetailFormShowsEveryValue) {
    std::vector<std::string> lines = OneUnitLines();
    // The second order is replaced by one that fills every field of the detail form.
    const Recipient to = EveryFieldRecipient();
    lines[3] = Order("0000000000034", to);
    const std::string path = write("detalj.zn", Join(lines));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        QTableWidget* grid = view->sgNalozi();
        ASSERT_NE(grid, nullptr);
        // The second row's name cell; its centre is clicked and then double-clicked.
        const QRect row = grid->visualRect(grid->model()->index(1, 1));
        bool seen = false;
        WhenModal([&](QWidget* modal) {
            auto* detail = qobject_cast<pz::TfmNalDet*>(modal);
            seen = detail != nullptr;
            if (detail) {
                EXPECT_EQ(detail->windowTitle(), U(pz::zn_text::kDetailCaption));
                // The form's size, or more where the values need it.
                EXPECT_GE(detail->width(), 537);
                EXPECT_GE(detail->height(), 213);
                EXPECT_TRUE(detail->btnClose()->isDefault());
                const std::pair<const char*, const char*> expected[] = {
                    {"lblNalogodavatelj", "Ivana Horvat ČćŠ"}, {"lblMjesto", "Zagreb"}, {"lblRacun", "1100012345"},
                    {"lblNazivPrim", "Ana Čorić"},  {"lblBrojRacuna", "1100223344"}, {"lblBrojBanke", "2402006"},
                    {"lblSjediste", "Osijek"},      {"lblSvrha", "Najam škole"},     {"lblVeznaOznaka", "AB"},
                    {"lblPNBZM", "00"},             {"lblPNBZB", "1234-5678"},       {"lblPrioritet", "2"},
                    {"lblVrstaPosla", ""},          {"lblIznos", "0,34"},            {"lblPNBOM", "01"},
                    {"lblPNBOB", "99887766"},       {"lblDatZad", "14.03.2026"},     {"lblDatIzv", "15.03.2026"},
                };
                for (const auto& [name, text] : expected) {
                    QLabel* label = detail->value(name);
                    ASSERT_NE(label, nullptr) << name;
                    EXPECT_EQ(label->text(), U(text)) << name;
                }
                // Captions are the labels without an object name; the value labels are named.
                QStringList captions;
                for (QLabel* label : detail->findChildren<QLabel*>())
                    if (label->objectName().isEmpty()) captions << label->text();
                for (const char* caption : pz::zn_text::kDetailCaptions) EXPECT_TRUE(captions.contains(U(caption))) << caption;
                // Escape closes the detail from the keyboard.
                QTest::keyClick(detail, Qt::Key_Escape);
            } else {
                // Any other modal is closed so the test cannot hang on it.
                modal->close();
            }
        });
        // A single click first selects the row, so the double-click acts on it.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, row.center());
        EXPECT_TRUE(seen) << "a double-click on the second row opens its detail";
    }));
}

// Whatever ShowZNFile meets that is no batch to show: its answer and its message.
TEST_F(ViewerTest, WhatIsNotShown) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
        bool handled;       // ShowZNFile's answer
        std::string field;  // the field named in the message, for a number that is no integer
    };
    // For a bad number the viewer reports the offending field and ShowZNFile still answers true; a
    // file that is no batch, or none at all, gives false.
    const Case cases[] = {
        {"AmountNoInteger",
         Join({Header(), Unit("000000000012000", "00002"), Order("0000000012000"), Order("   12x5      ")}), true,
         "12x5"},
        {"TotalNoInteger", Join({Header(), Unit("      abc      ", "00000")}), true, "abc"},
        {"CountNoInteger", Join({Header(), Unit("000000000000000", "0x0  ")}), true, "0x0"},
        {"NotABatch", "%PDF-1.4\n", false, ""},
        {"Missing", "", false, ""},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty recorder.
        messages.clear();
        const std::string path = (dir / (std::string(c.name) + ".zn")).string();
        // The missing case writes nothing, so its path names no file.
        if (!c.bytes.empty()) testsupport::writeFile(path, c.bytes);
        bool opened = false;
        WhenModal([&](QWidget* modal) {
            opened = true;
            modal->close();
        }, 5);
        EXPECT_EQ(pz::ShowZNFile(context, path), c.handled) << c.name;
        // Time for a wrongly opened viewer to reach the modal callback.
        QTest::qWait(80);
        EXPECT_FALSE(opened) << c.name << ": the viewer is not shown";
        if (!c.field.empty()) {
            ASSERT_EQ(messages.messages().size(), 1u) << c.name;
            EXPECT_EQ(messages.messages()[0].text, pz::zn_text::BadNumber(path, c.field));
            EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Error);
        } else if (c.bytes.empty()) {
            ASSERT_EQ(messages.messages().size(), 1u) << c.name;
            EXPECT_EQ(messages.messages()[0].text, pz::zn_text::FileMissing(path));
        } else {
            // Bytes that are no batch are declined with no message at all.
            EXPECT_TRUE(messages.messages().empty()) << c.name;
        }
    }
}

// A batch of long names, a purpose of all 36 characters and a total in the tens of millions.
std::vector<std::string> LongLines() {
    // The total 3704138670 hundredths, 37.041.386,70, is 3704138600 + 70 from the two orders.
    Payer payer;
    payer.name = "Poduze\xE6" "e za gradnju i odr\x9E" "avanje cesta Rijeka d.d.";  // 50 characters
    payer.seat = "Rijeka";
    Recipient first;
    // A 50-character recipient name; with the 36-character purpose it fills its field.
    first.name = "Hrvatska elektroprivreda - Distribucija d.o.o. Zag";
    first.purpose = "Ra\xE8un 2026-117 za voditelja gradili";
    first.creditReference = "2402006-1100223344-001";
    Recipient second;
    second.name = "Ana";
    return {Header(),
            Unit("000003704138670", "00002", "     ", "             ", payer),
            Order("0003704138600", first), Order("0000000000070", second)};
}

// Shows the detail of grid's row, runs inspect on it and closes it.
void WithDetail(QTableWidget* grid, int row, std::function<void(pz::TfmNalDet*)> inspect,
                std::function<void()> open) {
    // The current cell decides which order the action or a key opens.
    grid->setCurrentCell(row, 1);
    bool seen = false;
    // Registered before open because the detail form is modal and open returns only after it
    // closes.
    WhenModal([&](QWidget* modal) {
        auto* detail = qobject_cast<pz::TfmNalDet*>(modal);
        seen = detail != nullptr;
        if (detail) inspect(detail);
        modal->close();
    });
    open();
    EXPECT_TRUE(seen) << "the detail form was not shown";
}

// The values are whole when the window has room for them, cut with an ellipsis and their tooltip
// when it has not; the columns and the groups take the room the window gains.
TEST_F(ViewerTest, TheDataGrowsWithTheWindow) {
    const std::string path = write("dugi.zn", Join(LongLines()));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        QTableWidget* grid = view->sgNalozi();
        ASSERT_NE(grid, nullptr);
        const pz::UnitControls& unit = view->singleControls();
        // 3704138670 hundredths with Croatian grouping.
        EXPECT_EQ(unit.stTotalAmount->text(), " 37.041.386,70");
        // For this batch the viewer starts larger than its 600 by 300 minimum.
        EXPECT_GE(view->width(), 608);
        EXPECT_GE(view->height(), 400);
        // The total is whole at every width: its group keeps the room it needs.
        auto totalWhole = [&] {
            // A resize takes effect through the event loop, so events are processed before
            // measuring.
            QApplication::processEvents();
            return unit.stTotalAmount->fontMetrics().horizontalAdvance(unit.stTotalAmount->text()) <=
                   unit.stTotalAmount->contentsRect().width();
        };
        // The payer label is an ElidedLabel, which tells whether it cut its text.
        auto* name = static_cast<pz::ElidedLabel*>(unit.stName);

        view->resize(view->minimumSize());
        QApplication::processEvents();
        EXPECT_TRUE(totalWhole());
        const int narrowName = grid->columnWidth(1);
        EXPECT_GE(narrowName, 190);
        ExpectWholeCells(grid);
        EXPECT_TRUE(name->isElided()) << "the payer's name does not fit 600 pixels";
        // A synthetic tooltip event; the label sets its tooltip in answer to it.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), name->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(name, &help);
        EXPECT_EQ(name->toolTip(), U("Poduzeće za gradnju i održavanje cesta Rijeka d.d."));
        // Elision happens in painting; text() keeps the whole value with its leading blank.
        EXPECT_EQ(name->text(), U(" Poduzeće za gradnju i održavanje cesta Rijeka d.d.")) << "the text stays whole";

        view->resize(1600, 900);
        QApplication::processEvents();
        EXPECT_TRUE(totalWhole());
        // At 1600 pixels wide the name column grows by more than 500 pixels.
        EXPECT_GT(grid->columnWidth(1), narrowName + 500) << "the name column takes the room gained";
        EXPECT_FALSE(name->isElided());
        QApplication::sendEvent(name, &help);
        EXPECT_TRUE(name->toolTip().isEmpty()) << "a whole text needs no tooltip";
        int columns = 0;
        for (int column = 0; column < 6; ++column) columns += grid->columnWidth(column);
        // The columns stretch to fill the viewport exactly, with no gap and no scroll.
        EXPECT_EQ(columns, grid->viewport()->width()) << "the columns fill the grid";

        // The detail form shows the purpose whole at its start, and cut with its tooltip when narrowed.
        WithDetail(grid, 0, [](pz::TfmNalDet* detail) {
            auto* purpose = static_cast<pz::ElidedLabel*>(detail->value("lblSvrha"));
            EXPECT_EQ(purpose->text(), U("Račun 2026-117 za voditelja gradili"));
            // The form starts as large as its values need, as far as the screen goes (the offscreen
            // screen is small): at that size every value is whole.
            EXPECT_EQ(detail->size(), detail->StartSize());
            // The designed 537 by 213, or the size hint where the values need more.
            detail->resize(detail->sizeHint().expandedTo(QSize(537, 213)));
            QApplication::processEvents();
            EXPECT_FALSE(purpose->isElided());
            EXPECT_FALSE(static_cast<pz::ElidedLabel*>(detail->value("lblVrstaPosla"))->isElided());
            EXPECT_EQ(detail->value("lblValuta")->text(), "EUR");
            // Only the first order's 3704138600 hundredths.
            EXPECT_EQ(detail->value("lblIznos")->text(), U("37.041.386,00"));
            // The smallest size the layout allows, where the purpose no longer fits.
            detail->resize(detail->minimumSizeHint());
            QApplication::processEvents();
            EXPECT_TRUE(purpose->isElided());
            QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), purpose->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(purpose, &help);
            EXPECT_EQ(purpose->toolTip(), U("Račun 2026-117 za voditelja gradili"));
            const QLabel* amount = detail->value("lblIznos");
            EXPECT_LE(amount->fontMetrics().horizontalAdvance(amount->text()), amount->contentsRect().width())
                << "the amount stays whole";
        }, [&] { view->actDetail()->trigger(); });
    }));
}

// Enter on an order opens its detail and leaves the viewer open; Ctrl+C copies the selected rows.
TEST_F(ViewerTest, EnterOpensAnOrderAndCtrlCCopiesRows) {
    const std::string path = write("tipke.zn", Join(OneUnitLines()));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        QTableWidget* grid = view->sgNalozi();
        ASSERT_NE(grid, nullptr);
        // Keys go to the grid, so it needs focus.
        grid->setFocus();
        WithDetail(grid, 1, [](pz::TfmNalDet* detail) {
            EXPECT_EQ(detail->value("lblNazivPrim")->text(), U("Đuro Šimić"));
        }, [&] { QTest::keyClick(grid, Qt::Key_Return); });
        EXPECT_TRUE(view->isVisible()) << "Enter on an order does not close the viewer";
        // Keypad Enter does the same as Return.
        WithDetail(grid, 0, [](pz::TfmNalDet* detail) {
            EXPECT_EQ(detail->value("lblIznos")->text(), U("1.234,56"));
        }, [&] { QTest::keyClick(grid, Qt::Key_Enter); });

        grid->selectAll();
        // Cleared so a stale clipboard text cannot pass.
        QApplication::clipboard()->clear();
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        // Cells are joined by tabs and each row ends in a newline, with the fields' blanks trimmed
        // and the amount without its currency.
        EXPECT_EQ(QApplication::clipboard()->text(),
                  U("1.\tMarko Kovač\t2360000\t1101234567\tHR12-3456\t1.234,56\n"
                    "2.\tĐuro Šimić\t2360000\t3200112233\tHR05 2020-11\t0,34\n"));
        grid->clearSelection();
        grid->selectRow(1);
        // SelectedRowsText gives the same row format for the current selection, here row 1 alone.
        EXPECT_EQ(U(view->SelectedRowsText(grid)), U("2.\tĐuro Šimić\t2360000\t3200112233\tHR05 2020-11\t0,34\n"));
    }));
}

// The batch as a PDF document, its text read back by poppler's pdftotext.
TEST_F(ViewerTest, ThePdfDocumentHoldsTheBatch) {
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    // The test fails rather than skips when the tool is missing.
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils) is needed";
    std::vector<std::string> lines = LongLines();
    Payer other;
    other.name = "Drugi platitelj";
    other.account = "99887766554433";
    // A second payer with no orders, so the PDF holds two units and a zero total.
    lines.push_back(Unit("000000000000000", "00000", "     ", "             ", other));
    const std::string path = write("ispis.zn", Join(lines));
    EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
        const QString pdf = QString::fromStdString((dir / "ispis.pdf").string());
        ASSERT_TRUE(pz::WriteBatchPdf(view->view(), pdf));
        QProcess process;
        // -layout keeps each table row on one text line, which the per-line check below relies on;
        // the text goes to standard output.
        process.start(pdftotext, {"-layout", "-enc", "UTF-8", pdf, "-"});
        // Waits at most 20 seconds for the conversion.
        ASSERT_TRUE(process.waitForFinished(20000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        const char* expected[] = {
            "Datoteka zbrojnog naloga", "Datoteka: ispis.zn", "Datum: 14.03.2026", "Nalogodavatelj",
            "Poduzeće za gradnju i održavanje cesta Rijeka d.d.", "2484008-1100012345", "Rijeka",
            "Ukupan iznos:", "37.041.386,70 EUR", "Broj naloga:", "Poz. na br. odobrenja", "Br. rač. prim.",
            "Hrvatska elektroprivreda - Distribucija d.o.o. Zag", "2402006-1100223344-001", "37.041.386,00 EUR",
            "0,70 EUR", "Drugi platitelj", "2484008-99887766554433", "0,00 EUR", "Stranica 1"};
        for (const char* piece : expected) EXPECT_TRUE(text.contains(U(piece))) << piece << "\n" << text.toStdString();
        // The amounts stand at the right of the table, after the recipient's name on its line.
        for (const QString& line : text.split('\n'))
            if (line.contains(U("Hrvatska elektroprivreda")))
                EXPECT_TRUE(line.trimmed().endsWith("37.041.386,00 EUR")) << line.toStdString();
        // A path inside a folder that does not exist makes the writer report failure.
        EXPECT_FALSE(pz::WriteBatchPdf(view->view(), QString::fromStdString((dir / "nema" / "x.pdf").string())))
            << "a folder that does not exist";
    }));
}

// Under a light palette the forms keep their own colours; under a dark one they take the palette's.
TEST_F(ViewerTest, ColoursFollowThePalette) {
    // Saved so the palette can be put back after the cases and not reach later tests.
    const QPalette original = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(100, 170, 255));
    dark.setColor(QPalette::Highlight, QColor(40, 90, 160));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    struct Case {
        const char* name;
        QPalette palette;
        QColor valueText, valueBack, captionBack;
    };
    // Light: fixed blue text on white and a navy caption bar; dark: the palette's Link, Base and
    // Highlight colours.
    const Case cases[] = {
        {"light", original, Qt::blue, Qt::white, QColor(0, 0, 128)},
        {"dark", dark, QColor(100, 170, 255), QColor(30, 30, 30), QColor(40, 90, 160)},
    };
    const std::string path = write("boje.zn", Join(OneUnitLines()));
    for (const Case& c : cases) {
        QApplication::setPalette(c.palette);
        EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
            const QLabel* name = view->singleControls().stName;
            EXPECT_EQ(name->palette().color(QPalette::WindowText), c.valueText) << c.name;
            EXPECT_EQ(name->palette().color(QPalette::Window), c.valueBack) << c.name;
            // The top bar's background carries the caption colour.
            EXPECT_EQ(view->findChild<QWidget*>("pnlTopBar")->palette().color(QPalette::Window), c.captionBack)
                << c.name;
            WithDetail(view->sgNalozi(), 0, [&](pz::TfmNalDet* detail) {
                EXPECT_EQ(detail->value("lblSvrha")->palette().color(QPalette::WindowText), c.valueText) << c.name;
                EXPECT_EQ(detail->value("lblSvrha")->palette().color(QPalette::Window), c.valueBack) << c.name;
            }, [&] { view->actDetail()->trigger(); });
        }));
    }
    QApplication::setPalette(original);
}

// A screen reader can name every control of the viewer (one payer and several) and of the detail
// form, and reads the cells without their fields' blanks.
TEST_F(ViewerTest, EveryControlHasAnAccessibleName) {
    // Both the single-panel and the paged viewer.
    for (const auto& lines : {OneUnitLines(), ThreeUnitLines()}) {
        // The same file name is rewritten for each layout.
        const std::string path = write("imena.zn", Join(lines));
        EXPECT_TRUE(show(path, [&](pz::TfmZNFileView* view) {
            // Each unnamed control is one entry in the list, so an empty join means none.
            EXPECT_EQ(testsupport::UnnamedControls(view).join('\n').toStdString(), "");
            QTableWidget* grid = view->GridList().front();
            EXPECT_TRUE(grid->accessibleName().startsWith("Nalozi: ")) << grid->accessibleName().toStdString();
            WithDetail(grid, 0, [](pz::TfmNalDet* detail) {
                EXPECT_EQ(testsupport::UnnamedControls(detail).join('\n').toStdString(), "");
                EXPECT_EQ(detail->value("lblSvrha")->accessibleName(), "Svrha");
                EXPECT_EQ(detail->value("lblPNBZB")->accessibleName(), U("PNB zaduženja, broj"));
            }, [&] { view->actDetail()->trigger(); });
        }));
    }
}

// Qt's own buttons and dialogs speak Croatian once its translation is installed; without the file
// they stay English and the program goes on.
TEST(QtTranslations, QtsOwnTextsInCroatian) {
    // Qt's own translation folder, where the Croatian file must be for the second install.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    ASSERT_TRUE(QFile::exists(folder + "/qtbase_hr.qm")) << "Debian's qt6-translations-l10n is needed";
    testsupport::TempDir empty;
    // An empty folder holds no translation: the install reports false and the texts stay English.
    EXPECT_FALSE(pelorin::windows::InstallQtTranslations(*qApp, QString::fromStdString(empty.path().string())));
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    // The & marking the mnemonic is removed before comparing.
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancel");
    // Without a folder argument the install reads Qt's own folder.
    ASSERT_TRUE(pelorin::windows::InstallQtTranslations(*qApp));
    QDialogButtonBox croatian(QDialogButtonBox::Cancel);
    EXPECT_EQ(croatian.button(QDialogButtonBox::Cancel)->text().remove('&'), "Odustani");
}

}  // namespace
