/*
 * Sends the protocol mail in three steps: gather everything from program and job, hand it to the
 * server, report the result. A failure travels as text, with an empty string meaning success, from
 * the password check through SendOutgoingMail into the report. The gathered mail holds copies, so
 * the middle step can run on another thread while the first and last stay with the program.
 * SendProtocolMail and SendMailFromPage run all three in a row and block until the exchange ends.
 */
#include "notify/protocol_mail.h"

#include "job/job_options.h"
#include "job/password_protection.h"
#include "notify/smtp_client.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"

namespace reelkeep {

namespace {

// Why the job's password cannot be used; empty when it can (or no login needs it).
std::string PasswordFailure(const JobOptions& job, std::string& password) {
    password = job.EmailPassword;
    // The job's plain password stands when there is no user id or nothing sealed; otherwise the
    // sealed one replaces it.
    if (job.EmailUserId.empty() || job.EmailPasswordSealed.empty()) return "";
    // Read again: a key file put back since the job loaded opens it now.
    StoredPassword stored = ReadStoredPassword(job.EmailPasswordSealed);
    password = std::move(stored.password);
    return stored.failure;
}

} // namespace

OutgoingMail PrepareProtocolMail(ProgramState& state, JobOptions& job) {
    OutgoingMail mail;
    MailMessage& message = mail.message;
    message.from = job.EmailFrom;
    message.to = SplitRecipients(job.EmailTo);
    message.subject = job.EmailSubject;
    message.body = state.MailBody;
    message.date = std::time(nullptr);
    message.messageId = NewMessageId(LocalHostName());
    mail.account = SmtpAccount{job.EmailHost, job.EmailUserId, "", job.AllowPlainLogin};
    // Fills the account's password, left empty above, and keeps the reason if it does not open.
    mail.failure = PasswordFailure(job, mail.account.password);
    return mail;
}

std::string SendOutgoingMail(const OutgoingMail& mail, const std::atomic<bool>* cancel) {
    // Returns before any connection is made, so no login is tried with a password that did not
    // open.
    if (!mail.failure.empty()) return mail.failure;
    return SendSmtpMail(mail.account, mail.message, {}, cancel);
}

bool ReportProtocolMail(Program& program, const std::string& failure) {
    // Set on success too, which clears the reason left by an earlier mail.
    program.state.MailFailure = failure;
    if (failure.empty()) {
        WriteFramedLine(program, kMailSentLine);
        return true;
    }
    for (const std::string& line : {std::string(), kSeparatorLine, std::string(), kMailNotSentLine,
                                    kMailNotSentReason + failure, std::string()})
        WriteProtocolLine(program, line);
    return false;
}

bool SendProtocolMail(Program& program) {
    return ReportProtocolMail(program,
                              SendOutgoingMail(PrepareProtocolMail(program.state, program.job)));
}

void ReportMailFromPage(Program& program, const std::string& failure) {
    if (ReportProtocolMail(program, failure)) return;
    program.host.MessageBox("Your Email Message was not sent !\n\n" + failure, "Email",
                            MessageKind::Warning, Buttons::Ok);
}

void SendMailFromPage(Program& program) {
    ReportMailFromPage(program, SendOutgoingMail(PrepareProtocolMail(program.state, program.job)));
}

void ClearMailFields(Program& program) {
    // Job and window are cleared together; clearing the job alone would leave the old values on
    // the page. The sealed password goes as well, since PasswordFailure would otherwise still read
    // it.
    JobOptions& job = program.job;
    job.EmailFrom.clear();
    job.EmailTo.clear();
    job.EmailHost.clear();
    job.EmailUserId.clear();
    job.EmailPassword.clear();
    job.EmailPasswordSealed.clear();
    job.EmailSubject = kDefaultMailSubject;
    for (Shown field :
         {Shown::MailFrom, Shown::MailTo, Shown::MailHost, Shown::MailUserId, Shown::MailPassword})
        program.host.SetText(field, "");
    program.host.SetText(Shown::MailSubject, kDefaultMailSubject);
    SetMailBody(program.host, program.state, {});
}

} // namespace reelkeep
