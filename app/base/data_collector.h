// The data module: made at start, released at the end, it holds the ZIP component that the bank-file
// processing uses. Its two file dialogs come with the windows. The application context owns it.
#pragma once

#include "base/zip_archive.h"

namespace pelorin::shell {

class TdmCollector {
public:
    ZipArchive Zip;
};

}  // namespace pelorin::shell
