// TfmZNFileView: the payment-batch viewer, and the two ways in: ShowZNFile (a file) and
// ShowOrderDetail (one order in TfmNalDet, zn/order_detail_form.h). What is shown is computed by
// zn/zn_view.h; this form lays it out.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "cryptoki/app_context.h"
#include "zn/zn_parser.h"
#include "zn/zn_view.h"

class QAction;
class QLabel;
class QLocale;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace pelorin::zn {

// The user's separators as the locale gives them (QLocale() for the user's own).
DisplayFormat DisplayFormatOf(const QLocale& locale);

// Reads the file with LoadZNFile and shows it modally as a batch. True when the file was taken as a
// batch: shown, or refused because a number in it is no integer (that message shown); false when it
// is missing (message shown) or no valid batch, so that the caller opens it otherwise. Nothing it
// meets ends the program.
bool ShowZNFile(AppContext& context, const std::string& path, QWidget* parent = nullptr);

// Shows order index (0-based) of unit in TfmNalDet modally; fileDateText is the viewer's date text.
void ShowOrderDetail(const TLogickaCjelina& unit, int index, const std::string& fileDateText,
                     QWidget* parent = nullptr);

// The static texts of one unit: on pnlSingle9, or on one page of pcMulti9.
struct UnitControls {
    QLabel* stAcount = nullptr;
    QLabel* stName = nullptr;
    QLabel* stAddress = nullptr;
    QLabel* stDatVal = nullptr;
    QLabel* stCntNal = nullptr;
    QLabel* stTotalAmount = nullptr;
    QLabel* stCurrency = nullptr;  // the currency after the total
};

class TfmZNFileView : public QDialog {
    Q_OBJECT
public:
    explicit TfmZNFileView(QWidget* parent = nullptr);
    ~TfmZNFileView() override;

    // Lays out the batch as view describes it. The batch must outlive the form (the detail form reads
    // its units).
    void Fill(const ZNBatch& batch, const BatchView& view);

    QLabel* stFileName() const { return stFileName_; }
    QLabel* stFileDate() const { return stFileDate_; }
    QWidget* pnlSingle9() const { return pnlSingle9_; }
    QTabWidget* pcMulti9() const { return pcMulti9_; }
    // Null once the batch has several units: the detail action then follows the active page.
    QTableWidget* sgNalozi() const { return sgNalozi_; }
    const std::vector<QTableWidget*>& GridList() const { return GridList_; }
    const UnitControls& singleControls() const { return single_; }
    QAction* actDetail() const { return actDetail_; }
    QAction* actPrint() const { return actPrint_; }
    QAction* actSavePdf() const { return actSavePdf_; }
    QPushButton* btnClose() const { return btnClose_; }
    QPushButton* btnDetail() const { return btnDetail_; }
    QPushButton* btnPrint() const { return btnPrint_; }
    QPushButton* btnSavePdf() const { return btnSavePdf_; }
    const BatchView& view() const { return view_; }

    // The size the viewer opens with: the form's own, or larger where the batch's columns need it,
    // within the screen.
    QSize StartSize() const;
    // The selected rows of grid (or its current row), as the clipboard gets them on Ctrl+C.
    std::string SelectedRowsText(const QTableWidget* grid) const;

    void sgNaloziDblClick(QTableWidget* grid);
    void actDetailUpdate();
    void actDetailExecute();
    // Qt's print dialog, then the batch on the printer chosen.
    void actPrintExecute();
    // A save dialog starting in the folder last used, then the batch as a PDF document.
    void actSavePdfExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableWidget* DetailGrid() const;
    QTableWidget* MakeGrid(QWidget* parent, const int (&widths)[kGridColumns]);
    void FillUnit(const UnitControls& controls, QTableWidget* grid, const UnitView& unit,
                  const int (&widths)[kGridColumns]);
    void CopyRows(const QTableWidget* grid);
    static QString LastFolder();
    static void RememberFolder(const QString& folder);

    QLabel* stFileName_;
    QLabel* stFileDate_;
    QWidget* pnlSingle9_;
    QTabWidget* pcMulti9_;
    QTableWidget* sgNalozi_;
    UnitControls single_;
    std::vector<QTableWidget*> GridList_;
    QAction* actDetail_;
    QAction* actPrint_;
    QAction* actSavePdf_;
    QPushButton* btnClose_;
    QPushButton* btnDetail_;
    QPushButton* btnPrint_ = nullptr;
    QPushButton* btnSavePdf_ = nullptr;
    const ZNBatch* batch_ = nullptr;
    BatchView view_;
    // The folder of the last PDF written, while the program runs.
    static QString lastFolder_;
};

}  // namespace pelorin::zn
