#include "cryptoki/app_context.h"

namespace pelorin {

AppContext::~AppContext() {
    UnloadModule();
    VelmoFunctionTable = {};
    velmoLibrary.reset();
}

void AppContext::CreateDmCollector() {
    if (!dmCollector) dmCollector = std::make_unique<shell::TdmCollector>();
}

void AppContext::ReleaseDmCollector() { dmCollector.reset(); }

void AppContext::FinalizeCryptoki() {
    if (!CardSession.cryptokiReady) return;
    if (tokenEvents) tokenEvents->BeforeFinalize();
    CardSession.cryptokiReady = false;
    cryptoki::CallModule(ModuleFunctionTable, &cryptoki::ModuleFunctionTable::C_Finalize, nullptr);
}

void AppContext::UnloadModule() {
    FinalizeCryptoki();
    ModuleFunctionTable = {};
    CardSession.sessionHandle = 0;
    CardSession.connected = false;
    CardSession.loggedIn = false;
    CardSession.moduleHandle.reset();
}

BusyCursor::BusyCursor(const AppContext& context) : windows_(context.windows) {
    if (windows_.busyBegin) windows_.busyBegin();
}

BusyCursor::~BusyCursor() {
    if (windows_.busyEnd) windows_.busyEnd();
}

}  // namespace pelorin
