// The data module made at start and released at the end: it holds the ZIP component that the
// bank-file processing uses. Its two file dialogs come with the windows.
#pragma once

#include "shell/zip_archive.h"

namespace pelorin::shell {

class TdmCollector {
public:
    ZipArchive Zip;
};

// The program's one data module; nullptr before CreateDmCollector and after ReleaseDmCollector.
extern TdmCollector* dmCollector;
void CreateDmCollector();
void ReleaseDmCollector();

}  // namespace pelorin::shell
