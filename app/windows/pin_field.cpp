#include "pin_field.h"

#include <QByteArray>
#include <QLineEdit>
#include <QString>

#include "platform/secure_memory.h"

namespace pelorin::shell {
namespace {

// Overwritten in place: a QString taken from the edit shares the edit's own buffer, so that is wiped
// too, not only a detached copy.
void Wipe(const QString& text) {
    platform::SecureWipe(const_cast<QChar*>(text.constData()), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

void Wipe(const QByteArray& bytes) {
    platform::SecureWipe(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

QLineEdit* MakePinField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName("PINCodeEdit");
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
    return field;
}

std::string PinFieldText(const QLineEdit* field) {
    const QByteArray bytes = field->text().toUtf8();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    Wipe(bytes);
    return text;
}

void TakePinField(QLineEdit* field, std::string& pin) {
    const QString held = field->text();
    field->clear();
    const QByteArray bytes = held.toUtf8();
    pin.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    Wipe(bytes);
    Wipe(held);
}

void WipePinField(QLineEdit* field) {
    std::string text;
    TakePinField(field, text);
    platform::SecureWipe(text);
}

}  // namespace pelorin::shell
