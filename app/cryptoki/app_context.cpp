/*
 * Carries out the context's end and its scoped helpers. The destructor unloads the module
 * (finalising first when needed) before emptying VelmoRSA's table and dropping its library.
 * CardWork and BusyCursor pair a begin with an end for their lifetime, each only when a sink or a
 * window hook exists.
 */
#include "cryptoki/app_context.h"

namespace pelorin {

AppContext::~AppContext() {
    UnloadModule();
    VelmoFunctionTable = {};
    velmoLibrary.reset();
}

void AppContext::CreateDmCollector() {
    // A second call keeps the existing collector and its content.
    if (!dmCollector) dmCollector = std::make_unique<shell::TdmCollector>();
}

void AppContext::ReleaseDmCollector() { dmCollector.reset(); }

void AppContext::FinalizeCryptoki() {
    if (!CardSession.cryptokiReady) return;
    // The token events are told before C_Finalize, while the module can still answer.
    if (tokenEvents) tokenEvents->BeforeFinalize();
    card.finalize();
}

void AppContext::UnloadModule() {
    FinalizeCryptoki();
    ModuleFunctionTable = {};
    card.releaseModule();
}

CardWork::CardWork(const AppContext& context) : events_(context.tokenEvents) {
    if (events_) events_->BeginCardWork();
}

CardWork::~CardWork() {
    if (events_) events_->EndCardWork();
}

void LetWindowsRepaint(const AppContext& context) {
    if (context.windows.processPendingEvents) context.windows.processPendingEvents();
}

BusyCursor::BusyCursor(const AppContext& context) : windows_(context.windows) {
    if (windows_.busyBegin) windows_.busyBegin();
}

BusyCursor::~BusyCursor() {
    if (windows_.busyEnd) windows_.busyEnd();
}

}  // namespace pelorin
