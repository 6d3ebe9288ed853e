// The card layer's windows, driven with QtTest under the offscreen platform.
#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "card_test_support.h"
#include "cryptoki/card_texts.h"
#include "windows/choose_pkcs_dll_form.h"
#include "windows/error_loading_dialog.h"
#include "cryptoki/module_binding.h"
#include "windows/qt_message_service.h"
#include "qt_test_support.h"
#include "base/registry.h"

namespace pc = pelorin::cryptoki;
using cardtest::WhenModal;

namespace {

// Turns UTF-8 literals into QString. The card texts hold non-ASCII letters, so a plain conversion
// would not compare equal.
QString U(const char* text) { return QString::fromUtf8(text); }

// ---- TErrorLoadingDlg

TEST(ErrorLoadingDlg, CaptionNameAndLines) {
    // Before SetLibraryName, the title is the caption alone, and the window offers no close
    // button.
    pc::TErrorLoadingDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), U(pc::card_text::kLoadReportCaption));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    // The title becomes the file's last path part, a space and the caption, while the read-only
    // field shows the whole path.
    dialog.SetLibraryName("/opt/card/lib/libacpkcs211.so");
    EXPECT_EQ(dialog.windowTitle(), U("libacpkcs211.so ") + U(pc::card_text::kLoadReportCaption));
    EXPECT_EQ(dialog.edLibrary()->text(), "/opt/card/lib/libacpkcs211.so");
    EXPECT_TRUE(dialog.edLibrary()->isReadOnly());

    pc::TErrorLoadingDlg windowsName;
    // A path with backslashes is also cut to its last part, "velmorsa.dll".
    windowsName.SetLibraryName("C:\\Program Files\\Velmo\\velmorsa.dll");
    EXPECT_EQ(windowsName.windowTitle(), U("velmorsa.dll ") + U(pc::card_text::kLoadReportCaption));

    // The second argument sets the check mark: true is checked, false is unchecked.
    dialog.AddLine("C_Initialize", true);
    dialog.AddLine("C_Sign", false);
    ASSERT_EQ(dialog.clbFunctions()->count(), 2);
    EXPECT_EQ(dialog.clbFunctions()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.clbFunctions()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.btnContinue()->text(), U(pc::card_text::kLoadReportContinue));
    EXPECT_TRUE(dialog.btnContinue()->isDefault());
    EXPECT_EQ(dialog.btnAbort()->text(), U(pc::card_text::kLoadReportAbort));
    // Continue is already true before any button is pressed.
    EXPECT_TRUE(dialog.Continue());

    // Reset empties the list.
    dialog.Reset();
    EXPECT_EQ(dialog.clbFunctions()->count(), 0);
}

TEST(ErrorLoadingDlg, UserCannotChangeACheckMark) {
    pc::TErrorLoadingDlg dialog;
    dialog.AddLine("C_Initialize", true);
    dialog.AddLine("C_Sign", false);
    dialog.ShowNonModal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.IsShown());
    QListWidget* list = dialog.clbFunctions();
    for (int row = 0; row < 2; ++row) {
        QListWidgetItem* item = list->item(row);
        const Qt::CheckState before = item->checkState();
        const QRect rect = list->visualItemRect(item);
        // Aims at the left end of the row, half a row height in, which is where the check
        // indicator is drawn.
        const QPoint box(rect.left() + rect.height() / 2, rect.center().y());
        // Moving the mouse first gives the item a hover before the click, as a real user's click
        // would.
        QTest::mouseMove(list->viewport(), box);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
        EXPECT_EQ(item->checkState(), before) << row;
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_EQ(item->checkState(), before) << row;
        list->setCurrentItem(item);
        // Space normally toggles a checkable current item; here the mark must stay as it was.
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(item->checkState(), before) << row;
        // Even a programmatic change made through the list is put back.
        item->setCheckState(before == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        EXPECT_EQ(item->checkState(), before) << row;
    }
}

TEST(ErrorLoadingDlg, ButtonsSetContinue) {
    pc::TErrorLoadingDlg dialog;
    // The dialog is shown non-modally first, then made modal. After Abort it must be hidden again.
    dialog.ShowNonModal();
    // Queued before ShowModal blocks. The timer fires inside the dialog's modal loop, the click
    // ends that loop, and ShowModal returns.
    WhenModal([](QWidget* modal) { static_cast<pc::TErrorLoadingDlg*>(modal)->btnAbort()->click(); });
    dialog.ShowModal();
    EXPECT_FALSE(dialog.Continue());
    EXPECT_FALSE(dialog.IsShown());

    // The same dialog is run again. Continue now ends the loop with Continue true, even though the
    // previous run left it false.
    WhenModal([](QWidget* modal) { static_cast<pc::TErrorLoadingDlg*>(modal)->btnContinue()->click(); });
    dialog.ShowModal();
    EXPECT_TRUE(dialog.Continue());
}

// Leaving the report by Escape or by closing its window is "Prekini", never "Nastavi".
struct LeaveCase {
    const char* name;
    std::function<void(pc::TErrorLoadingDlg*)> leave;
};

class ErrorLoadingDlgLeft : public testing::TestWithParam<LeaveCase> {};

TEST_P(ErrorLoadingDlgLeft, AsPrekini) {
    pc::TErrorLoadingDlg dialog;
    dialog.AddLine("C_Sign", false);
    dialog.ShowNonModal();
    // The std::function is copied out of the parameter so the lambda owns its own copy.
    const auto leave = GetParam().leave;
    WhenModal([leave](QWidget* modal) { leave(static_cast<pc::TErrorLoadingDlg*>(modal)); });
    dialog.ShowModal();
    EXPECT_FALSE(dialog.Continue());
    EXPECT_FALSE(dialog.IsShown());
    // A report used again starts over from "continue".
    dialog.Reset();
    EXPECT_TRUE(dialog.Continue());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ErrorLoadingDlgLeft,
    testing::Values(LeaveCase{"Escape", [](pc::TErrorLoadingDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }},
                    LeaveCase{"CloseWindow", [](pc::TErrorLoadingDlg* d) { d->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TfmChoosePKSCdll

const pc::ModuleEntryList kEntries{"dll=a.dll", "dll=acpkcs211.dll,typeDesc=Smart card,vendor=Velmo",
                                   "dll=b.dll,typeDesc=USB ključ"};

// Checks the form's fixed size, column headers and widths, row selection, disabled editing, and
// the button texts and defaults.
TEST(ChoosePKSCdll, LooksAsDescribed) {
    pc::TfmChoosePKSCdll form;
    EXPECT_EQ(form.windowTitle(), U(pc::card_text::kChooserCaption));
    EXPECT_EQ(form.size(), QSize(436, 267));
    QTreeWidget* list = form.lwPKCSDllOnPC();
    EXPECT_EQ(list->objectName(), "lwPKCSDllOnPC");
    EXPECT_EQ(list->headerItem()->text(0), U(pc::card_text::kChooserDeviceColumn));
    EXPECT_EQ(list->headerItem()->text(1), U(pc::card_text::kChooserVendorColumn));
    EXPECT_EQ(list->columnWidth(0), 150);
    EXPECT_EQ(list->columnWidth(1), 225);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(form.btnSelect()->text(), U(pc::card_text::kChooserSelect));
    EXPECT_TRUE(form.btnSelect()->isDefault());
    EXPECT_EQ(form.btnSelect()->toolTip(), U(pc::card_text::kChooserSelectHint));
    EXPECT_EQ(form.btnCancel()->text(), U(pc::card_text::kChooserCancel));
    EXPECT_EQ(form.btnWithoutCard()->text(), U(pc::card_text::kChooserWithoutDevice));
    EXPECT_FALSE(form.findChildren<QLabel*>().isEmpty());

    // The device column shows typeDesc when it is given and the dll name otherwise. The vendor
    // column stays empty without a vendor entry.
    form.FillChooser(kEntries);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "a.dll");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Smart card");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Velmo");
    EXPECT_EQ(list->topLevelItem(2)->text(0), U("USB ključ"));
    // Entry indexes start at 0, so 1 is the second row. Index 3, past the end, and -1 both give an
    // empty name.
    EXPECT_EQ(form.ModuleOfEntry(1), "acpkcs211.dll");
    EXPECT_EQ(form.ModuleOfEntry(3), "");
    EXPECT_EQ(form.ModuleOfEntry(-1), "");
    EXPECT_FALSE(form.actSelect()->isEnabled());  // nothing selected yet
}

// With no rows, ChooseModule returns "-" at once and never shows the window.
TEST(ChoosePKSCdll, NoRowsGivesUpWithoutShowing) {
    pc::TfmChoosePKSCdll form;
    form.FillChooser({});
    EXPECT_EQ(form.ChooseModule("a.dll"), "-");
    EXPECT_FALSE(form.isVisible());
}

struct ChooserAction {
    const char* name;
    std::function<void(pc::TfmChoosePKSCdll*)> act;
    const char* expected;
};

class ChoosePKSCdllResult : public testing::TestWithParam<ChooserAction> {};

// ChooseModule answers with a dll name when a row is chosen. It answers "-" for Cancel or Escape,
// and an empty string for working without a device or closing the frame.
TEST_P(ChoosePKSCdllResult, MapsToChoice) {
    pc::TfmChoosePKSCdll form;
    form.FillChooser(kEntries);
    WhenModal([&](QWidget* modal) { GetParam().act(static_cast<pc::TfmChoosePKSCdll*>(modal)); });
    // The remembered name differs in letter case from the entry; the row is preselected all the same.
    EXPECT_EQ(form.ChooseModule("ACPKCS211.DLL"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ChoosePKSCdllResult,
    testing::Values(
        ChooserAction{"Select", [](pc::TfmChoosePKSCdll* f) { QTest::mouseClick(f->btnSelect(), Qt::LeftButton); },
                      "acpkcs211.dll"},
        ChooserAction{"EnterKey", [](pc::TfmChoosePKSCdll* f) { QTest::keyClick(f, Qt::Key_Return); }, "acpkcs211.dll"},
        ChooserAction{"DoubleClickOtherRow",
                      [](pc::TfmChoosePKSCdll* f) {
                          // The single click first selects row 2, and the double click then
                          // chooses it. The result is b.dll instead of the preselected row.
                          QTreeWidget* list = f->lwPKCSDllOnPC();
                          const QRect rect = list->visualItemRect(list->topLevelItem(2));
                          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
                          QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
                      },
                      "b.dll"},
        ChooserAction{"GiveUp", [](pc::TfmChoosePKSCdll* f) { QTest::mouseClick(f->btnCancel(), Qt::LeftButton); }, "-"},
        ChooserAction{"EscapeKey", [](pc::TfmChoosePKSCdll* f) { QTest::keyClick(f, Qt::Key_Escape); }, "-"},
        ChooserAction{"WithoutDevice",
                      [](pc::TfmChoosePKSCdll* f) { QTest::mouseClick(f->btnWithoutCard(), Qt::LeftButton); }, ""},
        ChooserAction{"FrameClosed", [](pc::TfmChoosePKSCdll* f) { f->close(); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With the selection cleared, both the action and its button are disabled, and triggering the
// action chooses nothing. The callback then leaves through the without-device button, giving an
// empty result.
TEST(ChoosePKSCdll, SelectNeedsASelectedRow) {
    pc::TfmChoosePKSCdll form;
    form.FillChooser(kEntries);
    bool sawDisabled = false;
    WhenModal([&](QWidget* modal) {
        auto* f = static_cast<pc::TfmChoosePKSCdll*>(modal);
        f->lwPKCSDllOnPC()->clearSelection();
        sawDisabled = !f->actSelect()->isEnabled() && !f->btnSelect()->isEnabled();
        f->actSelect()->trigger();  // does nothing without a row
        QTest::mouseClick(f->btnWithoutCard(), Qt::LeftButton);
    });
    EXPECT_EQ(form.ChooseModule("nothing.dll"), "");
    EXPECT_TRUE(sawDisabled);
}

TEST(ChoosePKSCdll, WithoutDeviceButtonCanBeHidden) {
    pc::TfmChoosePKSCdll form;
    form.ShowWithoutDeviceButton(false);
    // The form must be shown before isVisible can reflect the button's hidden state.
    form.show();
    EXPECT_FALSE(form.btnWithoutCard()->isVisible());
    form.ShowWithoutDeviceButton(true);
    EXPECT_TRUE(form.btnWithoutCard()->isVisible());
}

// ---- ResolveAndBindModule with the real chooser window: its three results.

struct BindChoice {
    const char* name;
    // Pointer to one of the form's button getters, so each row picks the button that the modal
    // callback clicks.
    QPushButton* (pc::TfmChoosePKSCdll::*button)() const;
    int result;
};

class ResolveWithChooser : public testing::TestWithParam<BindChoice> {};

// ResolveAndBindModule reads the module list from the machine settings and shows the chooser. It
// returns 1 for Select, 0 for Cancel and 2 for working without a device. Only Select stores the
// chosen DLL for the current user, and no result sends a message.
TEST_P(ResolveWithChooser, ResultOfEachButton) {
    pelorin::AppContext context;
    cardtest::SettingsSandbox settings;
    cardtest::RecordedMessages messages{context};
    settings.write(settings.machineFile(), cardtest::kKey, "ALL_DLL",
                   "dll=" + cardtest::StubModule("a.dll") + ",typeDesc=A;dll=" + cardtest::StubModule("b.dll") +
                       ",typeDesc=B");
    pc::TfmChoosePKSCdll chooser;
    const auto button = GetParam().button;
    WhenModal([button](QWidget* modal) {
        auto* form = static_cast<pc::TfmChoosePKSCdll*>(modal);
        QTreeWidget* list = form->lwPKCSDllOnPC();
        // Row 0 is clicked first because nothing is preselected.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
        QTest::mouseClick((form->*button)(), Qt::LeftButton);
    });
    bool bound = false;
    // Nothing is remembered, so nothing is preselected: "&Odaberi" stays disabled until a row is picked.
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), GetParam().result);
    EXPECT_TRUE(messages.all().empty());
    std::string dll = "<none>";
    pelorin::shell::ReadRegString(pelorin::shell::RegRoot::CurrentUser, cardtest::kKey, "DLL", dll);
    EXPECT_EQ(dll, GetParam().result == 1 ? cardtest::StubModule("a.dll") : "<none>");
}

INSTANTIATE_TEST_SUITE_P(Buttons, ResolveWithChooser,
                         testing::Values(BindChoice{"Select", &pc::TfmChoosePKSCdll::btnSelect, 1},
                                         BindChoice{"GiveUp", &pc::TfmChoosePKSCdll::btnCancel, 0},
                                         BindChoice{"WithoutDevice", &pc::TfmChoosePKSCdll::btnWithoutCard, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The QMessageBox message service

struct BoxCase {
    const char* name;
    pelorin::platform::MessageIcon icon;
    QMessageBox::Icon expected;
};

class QtMessageBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(QtMessageBoxes, IconTextAndOkButton) {
    pc::QtMessageService service;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    int buttons = 0;
    // The box is read inside its own modal loop, then OK is pressed so that show returns.
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        text = box->text();
        // Counting the buttons checks that MessageButtons::Ok yields exactly one button.
        buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    const auto answer = service.show({pc::card_text::kFunctionsMissing, GetParam().icon, pelorin::platform::MessageButtons::Ok, ""});
    EXPECT_EQ(answer, pelorin::platform::MessageAnswer::Ok);
    EXPECT_EQ(icon, GetParam().expected);
    EXPECT_EQ(text, U(pc::card_text::kFunctionsMissing));
    EXPECT_EQ(buttons, 1);
}

INSTANTIATE_TEST_SUITE_P(Icons, QtMessageBoxes,
                         testing::Values(BoxCase{"Error", pelorin::platform::MessageIcon::Error, QMessageBox::Critical},
                                         BoxCase{"Warning", pelorin::platform::MessageIcon::Warning, QMessageBox::Warning},
                                         BoxCase{"Information", pelorin::platform::MessageIcon::Information,
                                                 QMessageBox::Information}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key that needs the PIN for every use: the windows ask with the token's label, and a cancel is no PIN.
TEST(QtServices, AskThePinForOneUseNamingTheToken) {
    pelorin::AppContext context;
    // Installing the Qt services sets contextPin, which asks for the PIN through an input dialog.
    pc::InstallQtServices(context);
    ASSERT_TRUE(context.contextPin);
    // Runs the prompt twice. Accepting returns true with the typed PIN. Rejecting returns false
    // with an empty PIN, even though text was typed first.
    for (const bool accept : {true, false}) {
        QString prompt;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            prompt = dialog->labelText();
            EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
            dialog->setTextValue("4711");
            if (accept) dialog->accept();
            else dialog->reject();
        });
        std::string pin;
        EXPECT_EQ(context.contextPin("Ivana Horvat", pin), accept);
        EXPECT_EQ(pin, accept ? "4711" : "");
        // The prompt is built from the token label passed to contextPin.
        EXPECT_EQ(prompt.toStdString(), pc::card_text::ContextPinPrompt("Ivana Horvat"));
    }
    // Points messages back to the standard error service before the context goes away.
    context.setMessageService(nullptr);
}

}  // namespace

// The QApplication must exist before any test builds a widget, so it is made before Google Test
// starts.
int main(int argc, char** argv) {
    // CTest sets the platform for each test; listing the tests happens without it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
