// The windowed program's message service: each message is a modal QMessageBox.
#pragma once

#include "platform/message_service.h"

namespace pelorin::cryptoki {

class QtMessageService : public platform::MessageService {
public:
    platform::MessageAnswer show(const platform::Message& message) override;
};

// Installs what the windowless card layer needs from the windows: the QMessageBox message service,
// the TErrorLoadingDlg load report and the busy cursor. Call once the QApplication exists.
void InstallQtCardServices();

}  // namespace pelorin::cryptoki
