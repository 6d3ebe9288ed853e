/*
 * Implements the two shared message services and the default answer they fall back on. The
 * recorder keeps every message and replies from its queue in order; the standard-error service
 * prints the text alone and answers as if the default button were pressed.
 */
#include "platform/message_service.h"

#include <cstdio>

namespace pelorin::platform {

MessageAnswer defaultAnswer(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel: return MessageAnswer::Yes;
    case MessageButtons::RetryCancel: return MessageAnswer::Retry;
    case MessageButtons::Cancel: return MessageAnswer::Cancel;
    case MessageButtons::Ok:
    // Ok and OkCancel fall through to the final return, whose answer is Ok.
    case MessageButtons::OkCancel: break;
    }
    return MessageAnswer::Ok;
}

MessageAnswer RecordingMessageService::show(const Message& message) {
    messages_.push_back(message);
    if (answers_.empty()) return defaultAnswer(message.buttons);
    MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

MessageAnswer StandardErrorMessageService::show(const Message& message) {
    std::fprintf(stderr, "%s\n", message.text.c_str());
    return defaultAnswer(message.buttons);
}

StandardErrorMessageService& standardErrorMessages() {
    static StandardErrorMessageService service;
    return service;
}

MessageAnswer showMessage(MessageService& service, const std::string& text, MessageIcon icon,
                          MessageButtons buttons) {
    return service.show(Message{text, icon, buttons, {}});
}

}  // namespace pelorin::platform
