// The windowed program's message service: each message is a modal QMessageBox.
#pragma once

#include "cryptoki/app_context.h"
#include "platform/message_service.h"

namespace pelorin::cryptoki {

class QtMessageService : public platform::MessageService {
public:
    platform::MessageAnswer show(const platform::Message& message) override;
};

// Lends the context what the windowless layers need from the windows: the QMessageBox message service,
// the TErrorLoadingDlg load report, the busy cursor and the event pump. Call once the QApplication
// exists.
void InstallQtServices(AppContext& context);

}  // namespace pelorin::cryptoki
