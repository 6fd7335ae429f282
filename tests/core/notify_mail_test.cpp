/*
 * Checks the way of a protocol mail from the job's Email fields to an SMTP server, and how its
 * outcome is reported. Most tests build a MailProgram aimed at a local MailServer, call
 * SendProtocolMail, and then compare three places: the mails and log of the server, MailFailure in
 * the program's state, and the closing lines of the protocol. A successful send leaves MailFailure
 * empty; a failed one puts the same reason there and in the protocol. The tests at the end call
 * the SMTP client, the recipient splitting and the message composing directly, without a program.
 */
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "job/password_protection.h"
#include "job_fixture.h"
#include "notify/mail_message.h"
#include "notify/protocol_mail.h"
#include "notify/smtp_client.h"
#include "notify_mail_fixture.h"
#include "program/startup.h"
#include "scripted_host.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Contains;
using test::JobTest;
using test::MailServer;
using test::Tail;

// A started program whose "Email" page names `host`; the body holds two lines.
struct MailProgram {
    test::TempDir dir;
    test::ScriptedHost host;
    test::TestClock clock;
    // Built from `host` and `clock`, which therefore have to be declared above it: members are
    // constructed in the order of their declaration.
    Program program{host, clock};

    explicit MailProgram(const std::string& server) {
        PrepareProgram(program, dir.path());
        JobOptions& job = program.job;
        job.EmailFrom = "backup@tapehost.example";
        job.EmailTo = "ops@example.org; \"Shift, Night\" <night@example.org>";
        job.EmailSubject = "Reelkeep Backup Report";
        job.EmailHost = server;
        // The lines of dots are there on purpose. In SMTP a line holding a single dot ends the
        // message, so an unescaped "." would cut the mail off after its first line.
        SetMailBody(program.host, program.state,
                    {"Backup startet at: 16.12.2026 21:30:00", ".", "..leading dots",
                     "12 Files proceded."});
    }
    std::vector<std::string> Protocol() { return host.Lines(Shown::ProtocolLog); }
};

// Five lines, so it is compared with Tail(protocol, 5). NotSent gives six because the reason has a
// line of its own.
std::vector<std::string> Framed(const std::string& line) {
    return {"", kSeparatorLine, "", line, ""};
}

// The protocol's closing lines of a mail that was not sent for `reason`.
std::vector<std::string> NotSent(const std::string& reason) {
    // `reason` has to be the full text, since the whole line is compared and not a part of it.
    return {"", kSeparatorLine, "", kMailNotSentLine, kMailNotSentReason + reason, ""};
}

// Gives the rest of the first line that starts with `name` and a colon, or "" when there is none.
// The name must follow a line break, so a header on the very first line is found only if the
// caller puts "\n" in front. The 3 added to the name's length skips that break, the colon and the
// blank: for "Subject" the value starts 10 characters after the match. A header folded over
// several lines gives its first line only.
std::string HeaderValue(const std::string& mail, const std::string& name) {
    const auto at = mail.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 3;
    return mail.substr(start, mail.find_first_of("\r\n", start) - start);
}

TEST(ProtocolMail, OneMessageReachesBothRecipientsWithTheFieldsAndTheBody) {
    MailServer server; // offers no authentication
    ASSERT_NE(server.server.port(), 0);
    MailProgram m(server.Host()); // two recipients after a ';', one with a quoted comma

    EXPECT_TRUE(SendProtocolMail(m.program));
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    // The server records the envelope ahead of the message, then a blank line. Both mailboxes
    // appear here without their display names, in the order they were typed.
    EXPECT_TRUE(mail.starts_with("MAIL FROM: backup@tapehost.example\n"
                                 "RCPT TO: ops@example.org\n"
                                 "RCPT TO: night@example.org\n"
                                 "HELO: " +
                                 LocalHostName() + "\n\n"))
        << mail;
    EXPECT_EQ(HeaderValue(mail, "From"), "backup@tapehost.example");
    // The ';' typed between the recipients goes out as a comma, the separator mail headers use.
    // The comma inside the quotes belongs to the name and stays.
    EXPECT_EQ(HeaderValue(mail, "To"), "ops@example.org, \"Shift, Night\" <night@example.org>");
    EXPECT_EQ(HeaderValue(mail, "Subject"), "Reelkeep Backup Report");
    EXPECT_FALSE(HeaderValue(mail, "Date").empty());
    EXPECT_TRUE(HeaderValue(mail, "Message-ID").starts_with("<"));
    // The body line by line; lines of dots arrive as they were written.
    EXPECT_TRUE(Contains(mail, "\r\n\r\nBackup startet at: 16.12.2026 21:30:00\r\n.\r\n"
                               "..leading dots\r\n12 Files proceded.\r\n"))
        << mail;
    EXPECT_EQ(Tail(m.Protocol(), 5), Framed(kMailSentLine));
    EXPECT_TRUE(m.program.state.MailFailure.empty());
}

// Each case sets what the server offers against what the job allows, then checks the outcome in
// the server's log, in MailFailure and in the protocol. Without encryption and without the job's
// permission, the mail has to fail before the password is sent.
TEST(ProtocolMail, ALoginCrossesAnUnencryptedLinkOnlyWhenTheJobAllowsIt) {
    // None of these servers offers STARTTLS.
    struct Case {
        const char* name;
        std::vector<std::string> serverOptions;
        bool allowPlainLogin;
        std::string password;
        bool sent;
        std::string login;  // as the server's log recorded it; empty: none
        std::string reason; // a part of the reason when not sent
        std::string scheme = "";
    };
    // clang-format off
    const Case cases[] = {
        {"login offered, not allowed", {"--auth", "night:pa ss:word"}, false, "pa ss:word",
         false, "", "offers no encryption"},
        {"login offered, allowed", {"--auth", "night:pa ss:word"}, true, "pa ss:word",
         true, "LOGIN: LOGIN night pa ss:word", ""},
        {"only PLAIN offered, allowed", {"--plain-only"}, true, "pa ss:word",
         true, "", ""},
        {"login rejected, allowed", {"--auth", "night:right"}, true, "wrong-secret",
         false, "LOGIN: LOGIN night wrong-secret", "535"},
        // TLS from the first byte: the plain server cannot answer it, and hears no login.
        {"smtps:// to it", {"--auth", "night:pa ss:word"}, false, "pa ss:word",
         false, "", "SSL", "smtps://"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailServer server(c.serverOptions);
        ASSERT_NE(server.server.port(), 0);
        // The scheme goes straight in front of the server's address, so the last case connects to
        // the same kind of server but starts with a TLS handshake.
        MailProgram m(c.scheme + server.Host());
        m.program.job.EmailUserId = "night";
        m.program.job.EmailPassword = c.password;
        m.program.job.AllowPlainLogin = c.allowPlainLogin;
        EXPECT_EQ(SendProtocolMail(m.program), c.sent);
        EXPECT_EQ(server.Mails().size(), c.sent ? 1u : 0u);
        const std::string log = server.Log();
        // The log must hold a login exactly when the case names one. With PLAIN alone the mail
        // goes out although this server logs no "LOGIN: " line, so that case names none.
        EXPECT_EQ(Contains(log, "LOGIN: "), !c.login.empty()) << log;
        if (!c.login.empty()) {
            // The line break at the end makes the match cover the whole password, blank and colon
            // included, and not just its beginning.
            EXPECT_TRUE(Contains(log, c.login + "\n")) << log;
        }
        const std::string& failure = m.program.state.MailFailure;
        EXPECT_EQ(failure.empty(), c.sent);
        EXPECT_TRUE(Contains(failure, c.reason)) << failure;
        if (c.reason == "offers no encryption") {
            // The reason names the option that would permit the login, so the user can find it on
            // the page.
            EXPECT_TRUE(Contains(failure, "\"Allow plain login\"")) << failure;
        }
        EXPECT_EQ(Tail(m.Protocol(), c.sent ? 5 : 6),
                  c.sent ? Framed(kMailSentLine) : NotSent(failure));
        // The password reaches the server and nothing else.
        EXPECT_FALSE(Contains(failure, c.password));
        // The log file is read from disk after the send, so a password written there at any step
        // would show up.
        EXPECT_FALSE(Contains(test::ReadFile(m.program.state.LogPath), c.password));
    }
}

TEST(ProtocolMail, ARefusedRecipientFailsTheMailWithTheServersReply) {
    MailServer server({"--refuse", "night@example.org"});
    ASSERT_NE(server.server.port(), 0);
    MailProgram m(server.Host()); // the refused one comes after one the server takes
    EXPECT_FALSE(SendProtocolMail(m.program));
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(Contains(server.Log(), "REFUSED: night@example.org\n")) << server.Log();
    // The program's own words come first, then the server's reply with its codes, all on one line
    // so that it fits the protocol's reason line.
    const std::string reason = "The server refused the recipient night@example.org: 550 5.1.1 "
                               "<night@example.org>: Recipient address rejected";
    EXPECT_EQ(m.program.state.MailFailure, reason);
    EXPECT_EQ(Tail(m.Protocol(), 6), NotSent(reason));
    EXPECT_TRUE(m.host.Messages().empty()); // no box: an unattended run must not wait

    // "Send" on the page takes the same way and tells why in its box.
    SendMailFromPage(m.program);
    // This single box comes from the page's send alone, as the list was still empty after the
    // first one.
    ASSERT_EQ(m.host.Messages().size(), 1u);
    EXPECT_EQ(m.host.Messages()[0].text, "Your Email Message was not sent !\n\n" + reason);
    EXPECT_EQ(m.host.Messages()[0].kind, MessageKind::Warning);
    EXPECT_TRUE(server.Mails().empty());
}

TEST(ProtocolMail, AMailWithoutSenderOrAddressIsRefusedBeforeConnecting) {
    struct Case {
        std::string from;
        std::string to;
        std::string reason;
    };
    // The third case has separators but no recipient between them. In the last one a good address
    // comes first, and the entry without an address still stops the mail.
    const Case cases[] = {
        {"", "ops@example.org", "No sender (From) is set."},
        {"Backup <>", "ops@example.org", "No sender (From) is set."},
        {"backup@tapehost.example", " ; , ", "No recipient address."},
        {"backup@tapehost.example", "ops@example.org; Ops <>",
         "The recipient \"Ops <>\" has no address."},
    };
    // One server serves every case, so a log that is empty after the loop shows that none of them
    // connected.
    MailServer server;
    ASSERT_NE(server.server.port(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " / " + c.to);
        MailProgram m(server.Host());
        m.program.job.EmailFrom = c.from;
        m.program.job.EmailTo = c.to;
        EXPECT_FALSE(SendProtocolMail(m.program));
        EXPECT_EQ(m.program.state.MailFailure, c.reason);
        EXPECT_EQ(Tail(m.Protocol(), 6), NotSent(c.reason));
    }
    EXPECT_EQ(server.Log(), ""); // not one connection
    EXPECT_TRUE(server.Mails().empty());
}

// Goes through the life of a sealed password: its key is lost, the job is saved meanwhile, the key
// comes back, and at last the user types a new password. The steps build on each other, so their
// order matters.
TEST_F(JobTest, ASealedPasswordWhoseKeyIsGoneIsNeverSentYetTheJobLoads) {
    MailServer server({"--auth", "night:s3cret"});
    ASSERT_NE(server.server.port(), 0);
    PrepareProgram(program, dir.path());
    const std::string sealed = ProtectPassword("s3cret"); // makes the key
    // The key is kept here because the file is deleted before the job is loaded and written back
    // further down.
    const std::string key = test::ReadFile(SecretKeyPath());
    test::WriteFile(dir / "jobs.job", "[Email Settings]\nFrom=backup@tapehost.example\n"
                                      "To=ops@example.org\nHost=" +
                                          server.Host() + "\nUserId=night\nPassword=" + sealed +
                                          "\nAllow plain login=1\n");
    // Deleted after the job file is written and before it is loaded, so the load meets a sealed
    // value it cannot open.
    ASSERT_EQ(::unlink(SecretKeyPath().c_str()), 0);

    StartUpLoadJob(program);
    EXPECT_EQ(program.job.EmailHost, server.Host());
    EXPECT_EQ(host.Text(Shown::MailPassword), ""); // not the sealed text as if it were the password
    EXPECT_FALSE(SendProtocolMail(program));
    // Copied, because later sends on the same program set MailFailure again.
    const std::string failure = program.state.MailFailure;
    EXPECT_TRUE(Contains(failure, SecretKeyPath() + ", which is missing")) << failure;
    EXPECT_EQ(Tail(host.Lines(Shown::ProtocolLog), 6), NotSent(failure));
    EXPECT_EQ(server.Log(), ""); // refused before connecting: no LOGIN, no connection

    // Saving the job keeps the sealed value, and the key put back opens it for the next mail.
    ChangeJobOption(program, [](JobOptions& job) { job.ShortProtocoll = false; });
    // The job was saved while the password could not be opened. Writing the empty text of the page
    // instead would have lost the password for good.
    EXPECT_EQ(Key(dir / "jobs.job", "Email Settings", "Password"), sealed);
    test::WriteFile(SecretKeyPath(), key);
    // The job is not loaded again in between, so the sealed value is opened at the time of sending
    // and not just at loading.
    EXPECT_TRUE(SendProtocolMail(program)) << program.state.MailFailure;
    EXPECT_TRUE(Contains(server.Log(), "LOGIN: LOGIN night s3cret\n")) << server.Log();

    // A password typed on the page replaces the sealed one.
    ASSERT_EQ(::unlink(SecretKeyPath().c_str()), 0);
    // Loads the job with the key gone once more, so the password typed next has to work without
    // the old key.
    StartUpLoadJob(program);
    EditOptionText(program.state, program.job, Shown::MailPassword, "typed");
    EXPECT_NE(Key(dir / "jobs.job", "Email Settings", "Password"), sealed);
    EXPECT_FALSE(SendProtocolMail(program)); // the server knows another password
    // The rejected login proves that the typed text was sent, and not the sealed value or the
    // earlier password.
    EXPECT_TRUE(Contains(server.Log(), "LOGIN: LOGIN night typed\n")) << server.Log();
}

TEST(ProtocolMail, EverySendCarriesItsOwnIdentifier) {
    MailServer server;
    ASSERT_NE(server.server.port(), 0);
    MailProgram m(server.Host());
    EXPECT_TRUE(SendProtocolMail(m.program));
    EXPECT_TRUE(SendProtocolMail(m.program));
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(HeaderValue(mails[0], "Message-ID"), HeaderValue(mails[1], "Message-ID"));
    // The first send's protocol lines went into the body of the second.
    EXPECT_FALSE(Contains(mails[0], kMailSentLine));
    // The sent line is written after the mail has left, so a mail can report the one before it but
    // not itself.
    EXPECT_TRUE(Contains(mails[1], kMailSentLine));
}

TEST(ProtocolMail, UnreachableOrBadServersWriteTheErrorLineOnly) {
    const std::string refused = "127.0.0.1:" + std::to_string(test::FreeLocalPort());
    // Three ways to have no server: a port nobody listens on, a port above the highest possible
    // 65535, and no host at all.
    for (const std::string& host : {refused, std::string("127.0.0.1:99999"), std::string()}) {
        SCOPED_TRACE(host);
        MailProgram m(host);
        m.program.job.EmailUserId = "night";
        m.program.job.EmailPassword = "hidden-secret";
        EXPECT_FALSE(SendProtocolMail(m.program));
        EXPECT_FALSE(m.program.state.MailFailure.empty());
        EXPECT_EQ(Tail(m.Protocol(), 6), NotSent(m.program.state.MailFailure));
        EXPECT_TRUE(m.host.Messages().empty()); // no box: an unattended run must not wait
    }
}

TEST(ProtocolMail, AServerOfferingStartTlsMustShowAValidCertificate) {
    const std::string fixtures = std::string(REELKEEP_SOURCE_DIR) + "/tests/fixtures/";
    // The server offers STARTTLS with a certificate from the fixtures, which the client has to
    // check before it logs in.
    MailServer server({"--tls", fixtures + "untrusted_smtp.crt", fixtures + "untrusted_smtp.key"});
    ASSERT_NE(server.server.port(), 0);
    MailProgram m(server.Host());
    m.program.job.EmailUserId = "night";
    m.program.job.EmailPassword = "never-in-clear";
    // The self-signed certificate is not one the system trusts: nothing goes out in the clear
    // instead.
    EXPECT_FALSE(SendProtocolMail(m.program));
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(Contains(m.program.state.MailFailure, "certificate"))
        << m.program.state.MailFailure;
    // The login would follow the TLS handshake, so a failed certificate check has to end the
    // session before it.
    EXPECT_FALSE(Contains(server.Log(), "LOGIN: ")) << server.Log();
    EXPECT_EQ(Tail(m.Protocol(), 6), NotSent(m.program.state.MailFailure));
}

TEST(ProtocolMail, ASilentServerCannotHoldTheSenderBeyondItsLimits) {
    // Takes connections into its backlog and never greets.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname reads it back for the
    // account below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // There is no accept call. The system still completes the connection from the backlog, so the
    // client gets past connecting and then waits for a greeting.
    ASSERT_EQ(::listen(s, 4), 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    MailMessage message;
    message.from = "a@example.org";
    message.to = {"b@example.org"};
    const SmtpAccount account{"127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "", ""};
    // The small limits are what ends the wait. The returned text is the reason of the failure, and
    // an empty one would mean the mail was sent.
    EXPECT_FALSE(SendSmtpMail(account, message, SmtpLimits{1, 1}).empty());
    ::close(s);
}

TEST(MailMessage, RecipientsSplitAtCommasAndSemicolonsOutsideQuotesAndNameTheirMailboxes) {
    EXPECT_EQ(SplitRecipients(" a@x.org ,; Night <n@x.org>;\tb@x.org , "),
              (std::vector<std::string>{"a@x.org", "Night <n@x.org>", "b@x.org"}));
    // A separator counts neither inside quotes nor inside angle brackets, and an escaped quote
    // does not end the quoted part: the ';' after b stays in the name.
    EXPECT_EQ(SplitRecipients("\"Doe, John\" <jd@x.test>;\"a \\\"b; c\\\"\" <q@x.org>,<o,d@x.org>"),
              (std::vector<std::string>{"\"Doe, John\" <jd@x.test>", "\"a \\\"b; c\\\"\" <q@x.org>",
                                        "<o,d@x.org>"}));
    EXPECT_TRUE(SplitRecipients("").empty());
    EXPECT_TRUE(SplitRecipients(" ;, ").empty());
    EXPECT_EQ(MailboxOf("Night <n@x.org>"), "n@x.org");
    // The angle brackets inside the quotes are part of the name; the address is taken from the
    // pair after them.
    EXPECT_EQ(MailboxOf("\"Doe <John>\" <jd@x.test>"), "jd@x.test");
    EXPECT_EQ(MailboxOf(" a@x.org "), "a@x.org");
    EXPECT_EQ(MailboxOf("Ops <>"), "");
}

TEST(MailMessage, FieldsCannotAddHeadersAndLongLinesStayWithinSmtpLimits) {
    MailMessage message;
    // A line break in a field would start a new header line, here a hidden recipient. The subject
    // tries the same with a bare "\n".
    message.from = "a@x.org\r\nBcc: spy@x.org";
    message.to = {"b@x.org"};
    message.subject = "Sicherung über Nacht\nBcc: spy@x.org";
    message.body = {"short", std::string(2000, 'x') + " end=", "last"};
    message.messageId = "<1@x>";
    const std::string text = ComposeMessage(message);
    EXPECT_FALSE(Contains(text, "\nBcc:"));
    // The added "\n" lets HeaderValue find the header even on the first line. The "ü" makes the
    // subject an encoded word, in which the line break cannot act as one.
    EXPECT_EQ(HeaderValue("\n" + text, "Subject").rfind("=?UTF-8?B?", 0), 0u);
    EXPECT_TRUE(Contains(text, "Content-Transfer-Encoding: quoted-printable\r\n"));
    std::size_t start = 0;
    // Checks every line, headers included, against the 76 characters quoted-printable allows; the
    // "=" of a soft break counts too.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u);
    // Soft breaks joined again give the line back.
    std::string joined = text.substr(text.find("\r\n\r\n") + 4);
    // Removes each "=" with the line break after it. This cannot hit text of the body, since a
    // real "=" is written as "=3D", as the end of the long line shows.
    for (std::size_t at; (at = joined.find("=\r\n")) != std::string::npos;)
        joined.erase(at, 3);
    EXPECT_EQ(joined, "short\r\n" + std::string(2000, 'x') + " end=3D\r\nlast\r\n");
}

} // namespace
} // namespace reelkeep
