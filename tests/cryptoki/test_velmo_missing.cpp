// Runs from a folder of its own that holds a libvelmorsa.so without X509ExtractComponent: the binder
// must take that copy (the program's folder comes first), show the load report modally with the line
// unchecked, and end with "Nedostaju funkcije u DLL-u." whichever button the user pressed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include "card_test_support.h"
#include "cryptoki/card_texts.h"
#include "windows/error_loading_dialog.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "windows/qt_message_service.h"
#include "qt_test_support.h"

namespace pc = pelorin::cryptoki;

namespace {

struct SeenReport {
    bool modal = false;
    QString title;
    int lines = 0;
    std::vector<QString> unchecked;
};

class VelmoMissing : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        context.windows.loadReport = [] { return std::make_unique<pc::TErrorLoadingDlg>(); };
    }
    pelorin::AppContext context;
};

TEST_P(VelmoMissing, ReportIsModalAndBindingEnds) {
    const bool pressContinue = GetParam();
    cardtest::SettingsSandbox settings;
    cardtest::RecordedMessages messages{context};
    settings.write(settings.userFile(), cardtest::kKey, "ALL_DLL", "dll=" + cardtest::StubModule("a.dll"));

    SeenReport seen;
    cardtest::WhenModal([&](QWidget* modal) {
        auto* report = qobject_cast<pc::TErrorLoadingDlg*>(modal);
        ASSERT_NE(report, nullptr);
        seen.modal = report->isModal() || QApplication::activeModalWidget() == report;
        seen.title = report->windowTitle();
        seen.lines = report->clbFunctions()->count();
        for (int i = 0; i < report->clbFunctions()->count(); ++i) {
            if (report->clbFunctions()->item(i)->checkState() == Qt::Unchecked)
                seen.unchecked.push_back(report->clbFunctions()->item(i)->text());
        }
        (pressContinue ? report->btnContinue() : report->btnAbort())->click();
    });

    cardtest::ScriptedChooser chooser;
    bool bound = false;
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), 0);
    EXPECT_FALSE(bound);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.title, QString::fromUtf8("libvelmorsa.so ") + QString::fromUtf8(pc::card_text::kLoadReportCaption));
    EXPECT_EQ(seen.lines, 33);
    EXPECT_EQ(seen.unchecked, std::vector<QString>{"X509ExtractComponent"});
    EXPECT_EQ(messages.texts(), std::vector<std::string>{pc::card_text::kFunctionsMissing});
    EXPECT_EQ(messages.all()[0].icon, pelorin::platform::MessageIcon::Error);
    EXPECT_FALSE(pc::VelmoFunctionsPresent(context.VelmoFunctionTable));
    EXPECT_EQ(context.ModuleFunctionTable.C_Initialize, nullptr);  // the module was never bound
}

INSTANTIATE_TEST_SUITE_P(Buttons, VelmoMissing, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Continue" : "Abort"; });

}  // namespace

int main(int argc, char** argv) {
    // CTest sets the platform for each test; listing the tests happens without it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
