#pragma once

#include "job/job_options.h"
#include "notify/smtp_client.h"
#include "shell/program.h"

#include <atomic>
#include <string>

namespace reelkeep {

inline const std::string kMailSentLine = "Your Email Message was sent !";
inline const std::string kMailNotSentLine = "Error: Your Email Message was not sent !";
inline const std::string kDefaultMailSubject = "Reelkeep Backup Report";

// Starts the line that says why a mail was not sent, in the protocol after kMailNotSentLine.
inline const std::string kMailNotSentReason = "Reason: ";

// "Send" and the end of a backup run: mails the body of the "Email" page with the page's
// fields and the job's password, then writes the framed line that says whether it went out,
// and when it did not, why (also kept in program.state.MailFailure). A user id's password
// that is sealed and does not open is never sent: the mail is then not sent. The caller goes
// on whatever happened. Gives whether the mail went out.
bool SendProtocolMail(Program& program);

// The "Email" page's "Send": the mail as above, and a box that says why when it was not sent.
void SendMailFromPage(Program& program);

// The same in three steps, for a window that sends on a thread of its own. The mail with the
// page's fields and the job's password, copied out of the program; `failure` says why it
// cannot go out at all (a sealed password that does not open).
struct OutgoingMail {
    MailMessage message;
    SmtpAccount account;
    std::string failure;
};
OutgoingMail PrepareProtocolMail(ProgramState& state, JobOptions& job);
// Hands it to the server; touches no Program. Empty when the server took it, else why not.
std::string SendOutgoingMail(const OutgoingMail& mail, const std::atomic<bool>* cancel = nullptr);
// Back with the program: the framed line, or the lines with the reason (kept in
// program.state.MailFailure). Gives whether the mail went out.
bool ReportProtocolMail(Program& program, const std::string& failure);
// "Send"'s report: as above, and the box with the reason when it was not sent.
void ReportMailFromPage(Program& program, const std::string& failure);

// "Clear": empties sender, recipients, host, user id and password, sets the subject to its
// default and empties the body. The job file gets the fields with the next save.
void ClearMailFields(Program& program);

} // namespace reelkeep
