// A payment batch on paper or in a PDF document, laid out as the viewer shows it: the file's name
// and date, then for each payer the payer's and the orders' data and the table of orders, with the
// table's header repeated on every page and the page's number at its foot.
#pragma once

#include <QString>

#include "zn/zn_view.h"

class QPagedPaintDevice;

namespace pelorin::zn {

// Paints view on device, page after page. False when the device cannot be painted on.
bool PaintBatch(QPagedPaintDevice& device, const BatchView& view);

// Writes view to a PDF document at path, on A4 pages in landscape. False when the document cannot be written.
bool WriteBatchPdf(const BatchView& view, const QString& path);

}  // namespace pelorin::zn
