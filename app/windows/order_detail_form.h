// TfmNalDet: every field of one payment order, two columns of caption and value pairs.
#pragma once

#include <QDialog>

#include "zn/zn_view.h"

class QLabel;
class QPushButton;

namespace pelorin::zn {

class TfmNalDet : public QDialog {
    Q_OBJECT
public:
    explicit TfmNalDet(QWidget* parent = nullptr);

    // Puts each value into its label (lblVrstaPosla stays empty; lblValuta shows the currency) and
    // sizes the form to them.
    void Fill(const OrderDetailView& detail);

    // The value labels by their names (lblNalogodavatelj, ...), for the form's users and tests.
    QLabel* value(const char* name) const;
    QPushButton* btnClose() const { return btnClose_; }
    // The form's own size, or larger where its values need it, within the screen; Fill sets it.
    QSize StartSize() const;

private:
    QPushButton* btnClose_;
};

}  // namespace pelorin::zn
