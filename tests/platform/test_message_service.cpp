// The message service: the recorder keeps exact texts and answers from its queue.
#include "platform/message_service.h"

#include <gtest/gtest.h>

using namespace pelorin::platform;

namespace {

TEST(MessageService, RecorderKeepsMessagesAndAnswersFromItsQueue) {
    RecordingMessageService recorder;
    recorder.queueAnswer(MessageAnswer::No);
    EXPECT_EQ(showMessage(recorder, "Nedostaju funkcije u DLL-u.", MessageIcon::Error), MessageAnswer::No);
    // Once the queue is empty the first button answers.
    EXPECT_EQ(showMessage(recorder, "Pitanje?", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::Yes);
    MessageService& service = recorder;
    EXPECT_EQ(service.show({"Gotovo.", MessageIcon::Information, MessageButtons::OkCancel, "Naslov"}),
              MessageAnswer::Ok);

    ASSERT_EQ(recorder.messages().size(), 3u);
    EXPECT_EQ(recorder.messages()[0].text, "Nedostaju funkcije u DLL-u.");
    EXPECT_EQ(recorder.messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(recorder.messages()[1].buttons, MessageButtons::YesNo);
    EXPECT_EQ(recorder.messages()[2].caption, "Naslov");
    // Without windows or a log, messages go to standard error and get the first button's answer.
    EXPECT_EQ(showMessage(standardErrorMessages(), "Pitanje?", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::Yes);
}

TEST(MessageService, DefaultAnswerIsTheFirstButton) {
    EXPECT_EQ(defaultAnswer(MessageButtons::Ok), MessageAnswer::Ok);
    EXPECT_EQ(defaultAnswer(MessageButtons::OkCancel), MessageAnswer::Ok);
    EXPECT_EQ(defaultAnswer(MessageButtons::YesNo), MessageAnswer::Yes);
    EXPECT_EQ(defaultAnswer(MessageButtons::YesNoCancel), MessageAnswer::Yes);
    EXPECT_EQ(defaultAnswer(MessageButtons::RetryCancel), MessageAnswer::Retry);
}

}  // namespace
