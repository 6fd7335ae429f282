#pragma once

#include "notify/mail_message.h"

#include <atomic>
#include <string>

namespace reelkeep {

// Where and as whom a mail is handed over. `server` is the "Host:" field: a name or address,
// optionally with ":port" (default 25; an IPv6 address with a port is written "[addr]:port"),
// optionally after "smtp://" or "smtps://" (TLS from the first byte, default port 465).
struct SmtpAccount {
    std::string server;
    std::string userId;           // empty: no authentication
    std::string password;         // never logged
    bool allowPlainLogin = false; // the login may also cross the network unencrypted
};

// How long a dead or slow server may hold the caller.
struct SmtpLimits {
    long connectSeconds = 20;
    long exchangeSeconds = 120; // the whole exchange, connect included
};

// Hands the mail to the server: greeting with this machine's name, STARTTLS when the server
// offers it (the certificate checked against the system's store), the sender, one recipient
// command per address, the message. With a user id the STARTTLS is required, unless
// `allowPlainLogin`, and AUTH LOGIN follows when the server offers LOGIN (none when it does
// not). Nothing connects without a sender or a recipient. Any refusal, a recipient's too,
// fails the mail. Gives an empty text when the server took the mail, else why it did not
// (with the server's reply where it gave one). Touches no Program: the window runs it on a
// thread of its own. Setting `cancel` (from any thread) ends the exchange within about a
// second; the mail then counts as not sent.
std::string SendSmtpMail(const SmtpAccount& account, const MailMessage& message,
                         const SmtpLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

// This machine's name as the greeting and the message identifier give it.
std::string LocalHostName();

} // namespace reelkeep
