// Driving the card windows under QTest: the enabled controls read back as a ButtonSet, label texts and
// colours, typing and clicking by the controls' names.
#pragma once

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <string>

#include "cryptoki/token_objects.h"

namespace sessiontest {

namespace pc = pelorin::cryptoki;

// kIdle and kActivationFailed hold the same bits, as do kPinLocked and kDeactivationFailed, so a
// comparison with ShownButtons alone cannot tell either pair apart.
inline constexpr pc::ButtonSet kIdle = pc::bsReaderSelect | pc::bsExit;
inline constexpr pc::ButtonSet kPinWanted = pc::bsReaderDisconnect | pc::bsPinEntry | pc::bsExit;
inline constexpr pc::ButtonSet kLoggedIn = pc::bsReaderDisconnect | pc::bsLogOut | pc::bsSignVerify | pc::bsExit;
inline constexpr pc::ButtonSet kPinLocked = pc::bsReaderDisconnect | pc::bsExit;
inline constexpr pc::ButtonSet kActivationFailed = pc::bsReaderSelect | pc::bsExit;
inline constexpr pc::ButtonSet kDeactivationFailed = pc::bsReaderDisconnect | pc::bsExit;

template <typename W>
W* Child(QWidget* window, const char* name) {
    // The lookup is by object name among all descendants, not only direct children. A missing
    // control records a non-fatal failure and returns null, so every helper below checks for null
    // and the test carries on.
    W* child = window->findChild<W*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << "no control " << name;
    return child;
}

// A missing control reads as disabled, after Child has recorded its failure.
inline bool Enabled(QWidget* window, const char* name) {
    QWidget* child = Child<QWidget>(window, name);
    return child != nullptr && child->isEnabled();
}

// The main window's enabled controls as the ButtonSet that SetButtonsState applied; a pair of controls
// that one element drives must agree.
inline pc::ButtonSet ShownButtons(QWidget* form) {
    pc::ButtonSet set = 0;
    // Each pair is checked to agree first, so only one control of each pair is then read into the
    // set.
    EXPECT_EQ(Enabled(form, "SelectReaderBtn"), Enabled(form, "CardReadersListBox"));
    EXPECT_EQ(Enabled(form, "SignFileBtn"), Enabled(form, "VerifyBtn"));
    if (Enabled(form, "SelectReaderBtn")) set |= pc::bsReaderSelect;
    if (Enabled(form, "DisconnReaderBtn")) set |= pc::bsReaderDisconnect;
    if (Enabled(form, "PINCodeBtn")) set |= pc::bsPinEntry;
    if (Enabled(form, "LogOutBtn")) set |= pc::bsLogOut;
    if (Enabled(form, "SignFileBtn")) set |= pc::bsSignVerify;
    if (Enabled(form, "ExitButton")) set |= pc::bsExit;
    return set;
}

inline std::string TextOf(QWidget* window, const char* name) {
    if (auto* label = Child<QLabel>(window, name)) return label->text().toStdString();
    return {};
}

inline QColor ColourOf(QWidget* window, const char* name) {
    auto* label = Child<QLabel>(window, name);
    // The colour comes from the label's Window palette role. A missing label gives an invalid
    // QColor, so a colour check against it fails as well.
    return label == nullptr ? QColor() : label->palette().color(QPalette::Window);
}

// The application's Button colour, for comparing with a label that shows no state colour.
inline QColor Neutral() { return QApplication::palette().color(QPalette::Button); }

inline void Click(QWidget* window, const char* name) {
    // QTest::mouseClick sends a press and a release at the button's centre; a disabled button
    // ignores them, so clicking it changes nothing.
    if (auto* button = Child<QPushButton>(window, name)) QTest::mouseClick(button, Qt::LeftButton);
}

inline void Type(QWidget* window, const char* name, const QString& text) {
    // keyClicks sends one key event per character, so the text is added at the cursor rather than
    // replacing what the field holds.
    if (auto* edit = Child<QLineEdit>(window, name)) QTest::keyClicks(edit, text);
}

}  // namespace sessiontest
