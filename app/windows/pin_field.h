// The masked PIN edit of both card windows, and the ways its text leaves it: every copy made on the
// way (the edit's own buffer included) is overwritten, not just dropped.
#pragma once

#include <string>

class QLineEdit;
class QWidget;

namespace pelorin::shell {

// A masked edit named PINCodeEdit that shows "*" for every character typed.
QLineEdit* MakePinField(QWidget* parent);

// The field's text as UTF-8; the intermediate bytes are wiped (the caller wipes the result).
std::string PinFieldText(const QLineEdit* field);

// Moves the field's text (UTF-8) into pin and empties the field, overwriting the buffer it held.
void TakePinField(QLineEdit* field, std::string& pin);

// Empties the field, overwriting the buffer it held.
void WipePinField(QLineEdit* field);

}  // namespace pelorin::shell
