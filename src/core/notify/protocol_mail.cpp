#include "notify/protocol_mail.h"

#include "notify/smtp_client.h"
#include "shell/protocol.h"
#include "job/job_options.h"

namespace reelkeep {

bool SendProtocolMail(Program& program) {
    const JobOptions& job = program.job;
    MailMessage message;
    message.from = job.EmailFrom;
    message.to = SplitRecipients(job.EmailTo);
    message.subject = job.EmailSubject;
    message.body = program.host.Lines("reMessageText");
    message.date = std::time(nullptr);
    message.messageId = NewMessageId(LocalHostName());
    const SmtpAccount account{job.EmailHost, job.EmailUserId, job.EmailPassword};
    program.state.MailFailure = SendSmtpMail(account, message);
    const bool sent = program.state.MailFailure.empty();
    WriteFramedLine(program, sent ? kMailSentLine : kMailNotSentLine);
    return sent;
}

void ClearMailFields(Program& program) {
    JobOptions& job = program.job;
    job.EmailFrom.clear();
    job.EmailTo.clear();
    job.EmailHost.clear();
    job.EmailUserId.clear();
    job.EmailPassword.clear();
    job.EmailSubject = kDefaultMailSubject;
    for (const char* field : {"efrom", "eTo", "eHost", "eUserid", "ePassword"})
        program.host.SetText(field, "");
    program.host.SetText("eSubject", kDefaultMailSubject);
    program.host.SetLines("reMessageText", {});
}

} // namespace reelkeep
