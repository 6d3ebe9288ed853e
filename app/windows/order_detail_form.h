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

    // Puts each value into its label; lblVrstaPosla stays empty.
    void Fill(const OrderDetailView& detail);

    // The value labels by their names (lblNalogodavatelj, ...), for the form's users and tests.
    QLabel* value(const char* name) const;
    QPushButton* btnClose() const { return btnClose_; }

private:
    QPushButton* btnClose_;
};

}  // namespace pelorin::zn
