#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace reelkeep {

// One protocol mail as it goes out: the "Email" page's fields and body.
struct MailMessage {
    std::string from;              // "From:": sender and from address
    std::vector<std::string> to;   // "To:" split into its addresses
    std::string subject;           // "Subject:"
    std::vector<std::string> body; // the lines of the message body
    std::time_t date = 0;          // sending time
    std::string messageId;         // "<...>", new for every mail
};

// The addresses of a "To:" text: split at commas and semicolons outside a quoted display name
// ("\"Doe, John\" <jd@x.org>" is one address) and outside <...>, blanks around each trimmed,
// empty ones left out.
std::vector<std::string> SplitRecipients(const std::string& text);

// The address an SMTP command names for a field ("Ops <ops@example.org>" names
// ops@example.org; a bare address names itself; "Ops <>" names none).
std::string MailboxOf(const std::string& address);

// An identifier no earlier mail carried: time, random part and the host name. Mail systems
// that drop repeated identifiers would otherwise discard every report after the first.
std::string NewMessageId(const std::string& hostName);

// The message text handed to the server: header lines, an empty line and the body, every line
// ended by CR LF. Header values lose line breaks (no header can be smuggled in through a
// field); a subject beyond ASCII is encoded; a body with lines too long for SMTP goes out
// quoted-printable.
std::string ComposeMessage(const MailMessage& message);

// The date header's value ("Wed, 16 Dec 2026 14:30:00 +0100") in local time.
std::string MailDate(std::time_t when);

} // namespace reelkeep
