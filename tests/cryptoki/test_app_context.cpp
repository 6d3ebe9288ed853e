// The application context on its own: what it holds at start, where messages go, the data module.
#include <gtest/gtest.h>

#include "cryptoki/app_context.h"
#include "cryptoki/module_binding.h"

namespace {

// A fresh context holds no module handle, no bound entries in either function table, no module
// list, no data module and no loaded library. Its messages go to the standard error service.
TEST(AppContext, StartsEmpty) {
    pelorin::AppContext context;
    EXPECT_EQ(context.CardSession.moduleHandle.get(), nullptr);
    EXPECT_FALSE(context.CardSession.cryptokiReady);
    EXPECT_EQ(context.ModuleFunctionTable.C_Initialize, nullptr);
    EXPECT_EQ(context.VelmoFunctionTable.SHAInit, nullptr);
    EXPECT_TRUE(context.ModuleList.empty());
    EXPECT_EQ(context.dmCollector, nullptr);
    EXPECT_FALSE(context.velmoLibrary);
    EXPECT_EQ(&context.messages(), &pelorin::platform::standardErrorMessages());
}

// A service set with setMessageService receives what showMessage sends. Setting nullptr later
// makes messages() fall back to the standard error service.
TEST(AppContext, MessagesGoWhereTheContextSays) {
    pelorin::AppContext context;
    pelorin::platform::RecordingMessageService recorder;
    context.setMessageService(&recorder);
    context.showMessage("Korisnik nije prijavljen !", pelorin::platform::MessageIcon::Warning);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].icon, pelorin::platform::MessageIcon::Warning);
    // Two contexts do not share a service.
    pelorin::AppContext other;
    EXPECT_EQ(&other.messages(), &pelorin::platform::standardErrorMessages());
    context.setMessageService(nullptr);
    EXPECT_EQ(&context.messages(), &pelorin::platform::standardErrorMessages());
}

// CreateDmCollector makes the data module only when none exists, so the second call keeps the same
// object. ReleaseDmCollector drops it.
TEST(AppContext, DataModuleIsMadeOnceAndReleased) {
    pelorin::AppContext context;
    context.CreateDmCollector();
    ASSERT_NE(context.dmCollector, nullptr);
    pelorin::shell::TdmCollector* first = context.dmCollector.get();
    context.CreateDmCollector();
    EXPECT_EQ(context.dmCollector.get(), first);
    context.ReleaseDmCollector();
    EXPECT_EQ(context.dmCollector, nullptr);
}

// BusyCursor calls busyBegin when it is built and busyEnd when it goes out of scope. When the
// hooks are unset it calls nothing and does not fail.
TEST(AppContext, BusyCursorBeginsAndEndsOnce) {
    pelorin::AppContext context;
    int begun = 0, ended = 0;
    { pelorin::BusyCursor idle(context); }  // nothing lent: nothing happens
    context.windows.busyBegin = [&] { ++begun; };
    context.windows.busyEnd = [&] { ++ended; };
    {
        pelorin::BusyCursor busy(context);
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(ended, 0);
    }
    EXPECT_EQ(ended, 1);
}

// The library is loaded once for the context and let go with it; a second binding reuses it.
TEST(AppContext, VelmoIsLoadedOnceForTheContext) {
    pelorin::AppContext context;
    pelorin::platform::RecordingMessageService recorder;
    context.setMessageService(&recorder);
    // Binding twice must reuse the library loaded the first time. The check at the end confirms
    // that neither binding sent a message.
    ASSERT_TRUE(pelorin::cryptoki::BindVelmoFunctions(context));
    // The handle is taken after the first binding so it can be compared with the one held after
    // the second.
    const pelorin::platform::LibraryHandle handle = context.velmoLibrary.get();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(pelorin::cryptoki::BindVelmoFunctions(context));
    EXPECT_EQ(context.velmoLibrary.get(), handle);
    EXPECT_TRUE(recorder.messages().empty());
}

}  // namespace
