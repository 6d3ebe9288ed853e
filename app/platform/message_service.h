// Every message the user sees goes through one service: a message box in the windowed program, the
// run log in the windowless mode, a recorder in tests. Texts are UTF-8. Nothing here is process-wide:
// the application context holds the service its code reports to.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace pelorin::platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
// Cancel alone: a failure whose only way on is to give up (the signing dialog's unreadable certificate).
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, Cancel };
enum class MessageAnswer { Ok, Cancel, Yes, No, Retry };

struct Message {
    std::string text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    std::string caption;  // empty: the application's title
};

class MessageService {
public:
    virtual ~MessageService() = default;
    // Shows the message and waits for the user's answer.
    virtual MessageAnswer show(const Message& message) = 0;
};

// The answer of the button a message box offers first (the default button).
MessageAnswer defaultAnswer(MessageButtons buttons);

// Remembers each message instead of showing it and answers from a queue (the default answer once
// the queue is empty), so tests check the exact text and icon without a modal loop.
class RecordingMessageService : public MessageService {
public:
    MessageAnswer show(const Message& message) override;

    void queueAnswer(MessageAnswer answer) { answers_.push_back(answer); }
    const std::vector<Message>& messages() const { return messages_; }
    void clear() { messages_.clear(); answers_.clear(); }

private:
    std::vector<Message> messages_;
    std::deque<MessageAnswer> answers_;
};

// Writes each message to standard error and gives the default answer: what a program without windows
// and without a run log has. It keeps no state, so one instance serves everyone.
class StandardErrorMessageService : public MessageService {
public:
    MessageAnswer show(const Message& message) override;
};
StandardErrorMessageService& standardErrorMessages();

// Shorthand for the common case.
MessageAnswer showMessage(MessageService& service, const std::string& text, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok);

}  // namespace pelorin::platform
