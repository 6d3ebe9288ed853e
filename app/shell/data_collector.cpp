/*
 * Keeps the program's one TdmCollector: made only when none exists, deleted and set back to null
 * on release.
 */
#include "shell/data_collector.h"

namespace pelorin::shell {

TdmCollector* dmCollector = nullptr;

void CreateDmCollector() {
    if (!dmCollector) dmCollector = new TdmCollector;
}

void ReleaseDmCollector() {
    delete dmCollector;
    dmCollector = nullptr;
}

}  // namespace pelorin::shell
