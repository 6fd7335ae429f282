#pragma once

#include "shell/program.h"

#include <string>

namespace reelkeep {

inline const std::string kMailSentLine = "Your Email Message was sent !";
inline const std::string kMailNotSentLine = "Error: Your Email Message was not sent !";
inline const std::string kDefaultMailSubject = "Reelkeep Backup Report";

// "Send" and the end of a backup run: mails the body of the "Email" page with the page's
// fields and the job's password, then writes the framed line that says whether it went out.
// Why it did not is kept in program.state.MailFailure (never in the protocol); the caller goes
// on whatever happened. Gives whether the mail went out.
bool SendProtocolMail(Program& program);

// "Clear": empties sender, recipients, host, user id and password, sets the subject to its
// default and empties the body. The job file gets the fields with the next save.
void ClearMailFields(Program& program);

} // namespace reelkeep
