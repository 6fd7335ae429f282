#include "notify/mail_message.h"
#include "notify/protocol_mail.h"
#include "notify/smtp_client.h"
#include "notify_mail_fixture.h"
#include "scripted_host.h"
#include "shell/protocol.h"
#include "program/startup.h"
#include "test_clock.h"
#include "job/job_options.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::Contains;
using test::MailServer;

// A started program whose "Email" page names `host`; the body holds two lines.
struct MailProgram {
    test::TempDir dir;
    test::ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};

    explicit MailProgram(const std::string& server) {
        PrepareProgram(program, dir.path());
        JobOptions& job = program.job;
        job.EmailFrom = "backup@tapehost.example";
        job.EmailTo = "ops@example.org, Night Shift <night@example.org>";
        job.EmailSubject = "Reelkeep Backup Report";
        job.EmailHost = server;
        host.SetLines("reMessageText", {"Backup startet at: 16.12.2026 21:30:00",
                                        ".", "..leading dots", "12 Files proceded."});
    }
    std::vector<std::string> Protocol() { return host.Lines("Memo2"); }
};

std::vector<std::string> Framed(const std::string& line) {
    return {"", kSeparatorLine, "", line, ""};
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end()};
}

std::string HeaderValue(const std::string& mail, const std::string& name) {
    const auto at = mail.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 3;
    return mail.substr(start, mail.find_first_of("\r\n", start) - start);
}

TEST(ProtocolMail, OneMessageReachesBothRecipientsWithTheFieldsAndTheBody) {
    MailServer server; // offers no authentication
    ASSERT_NE(server.server.port(), 0);
    MailProgram m(server.Host());
    m.program.job.EmailUserId = "night";
    m.program.job.EmailPassword = "unused secret";

    EXPECT_TRUE(SendProtocolMail(m.program));
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    EXPECT_TRUE(mail.starts_with("MAIL FROM: backup@tapehost.example\n"
                                 "RCPT TO: ops@example.org\n"
                                 "RCPT TO: night@example.org\n"
                                 "HELO: " + LocalHostName() + "\n\n"))
        << mail; // and no LOGIN: the server offered none
    EXPECT_EQ(HeaderValue(mail, "From"), "backup@tapehost.example");
    EXPECT_EQ(HeaderValue(mail, "To"), "ops@example.org, Night Shift <night@example.org>");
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

TEST(ProtocolMail, AuthenticatesWithLoginOnlyWhenTheServerOffersIt) {
    struct Case {
        const char* name;
        std::vector<std::string> serverOptions;
        std::string password;
        bool sent;
        std::string login; // as the server recorded it; empty: none
    };
    const Case cases[] = {
        {"login offered", {"--auth", "night:pa ss:word"}, "pa ss:word", true,
         "LOGIN: LOGIN night pa ss:word"},
        {"only PLAIN offered", {"--plain-only"}, "pa ss:word", true, ""},
        {"login rejected", {"--auth", "night:right"}, "wrong-secret", false,
         "LOGIN: LOGIN night wrong-secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailServer server(c.serverOptions);
        ASSERT_NE(server.server.port(), 0);
        MailProgram m(server.Host());
        m.program.job.EmailUserId = "night";
        m.program.job.EmailPassword = c.password;
        EXPECT_EQ(SendProtocolMail(m.program), c.sent);
        const auto mails = server.Mails();
        ASSERT_EQ(mails.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(Contains(mails[0], "\nLOGIN: "), !c.login.empty()) << mails[0];
            if (!c.login.empty()) {
                EXPECT_TRUE(Contains(mails[0], c.login + "\n"));
            }
        }
        EXPECT_EQ(Tail(m.Protocol(), 5), Framed(c.sent ? kMailSentLine : kMailNotSentLine));
        EXPECT_EQ(m.program.state.MailFailure.empty(), c.sent);
        // The password reaches the server and nothing else.
        EXPECT_FALSE(Contains(m.program.state.MailFailure, c.password));
        EXPECT_FALSE(Contains(test::ReadFile(m.program.state.LogPath), c.password));
    }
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
    EXPECT_TRUE(Contains(mails[1], kMailSentLine));
}

TEST(ProtocolMail, UnreachableOrBadServersWriteTheErrorLineOnly) {
    const std::string refused = "127.0.0.1:" + std::to_string(test::FreeLocalPort());
    for (const std::string& host : {refused, std::string("127.0.0.1:99999"), std::string()}) {
        SCOPED_TRACE(host);
        MailProgram m(host);
        m.program.job.EmailUserId = "night";
        m.program.job.EmailPassword = "hidden-secret";
        EXPECT_FALSE(SendProtocolMail(m.program));
        EXPECT_EQ(Tail(m.Protocol(), 5), Framed(kMailNotSentLine));
        EXPECT_FALSE(m.program.state.MailFailure.empty());
        EXPECT_TRUE(m.host.Messages().empty()); // no box: an unattended run must not wait
    }
}

TEST(ProtocolMail, AServerOfferingStartTlsMustShowAValidCertificate) {
    const std::string fixtures = std::string(REELKEEP_SOURCE_DIR) + "/tests/fixtures/";
    MailServer server({"--tls", fixtures + "untrusted_smtp.crt", fixtures + "untrusted_smtp.key"});
    ASSERT_NE(server.server.port(), 0);
    MailProgram m(server.Host());
    m.program.job.EmailUserId = "night";
    m.program.job.EmailPassword = "never-in-clear";
    // The self-signed certificate is not one the system trusts: nothing goes out in the clear
    // instead.
    EXPECT_FALSE(SendProtocolMail(m.program));
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_TRUE(Contains(m.program.state.MailFailure, "certificate")) << m.program.state.MailFailure;
    EXPECT_EQ(Tail(m.Protocol(), 5), Framed(kMailNotSentLine));
}

TEST(ProtocolMail, ASilentServerCannotHoldTheSenderBeyondItsLimits) {
    // Takes connections into its backlog and never greets.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    MailMessage message;
    message.from = "a@example.org";
    message.to = {"b@example.org"};
    const SmtpAccount account{"127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "", ""};
    EXPECT_FALSE(SendSmtpMail(account, message, SmtpLimits{1, 1}).empty());
    ::close(s);
}

TEST(MailMessage, RecipientsSplitAtCommasAndNameTheirMailboxes) {
    EXPECT_EQ(SplitRecipients(" a@x.org ,, Night <n@x.org>,\tb@x.org , "),
              (std::vector<std::string>{"a@x.org", "Night <n@x.org>", "b@x.org"}));
    EXPECT_TRUE(SplitRecipients("").empty());
    EXPECT_EQ(MailboxOf("Night <n@x.org>"), "n@x.org");
    EXPECT_EQ(MailboxOf(" a@x.org "), "a@x.org");
}

TEST(MailMessage, FieldsCannotAddHeadersAndLongLinesStayWithinSmtpLimits) {
    MailMessage message;
    message.from = "a@x.org\r\nBcc: spy@x.org";
    message.to = {"b@x.org"};
    message.subject = "Sicherung über Nacht\nBcc: spy@x.org";
    message.body = {"short", std::string(2000, 'x') + " end=", "last"};
    message.messageId = "<1@x>";
    const std::string text = ComposeMessage(message);
    EXPECT_FALSE(Contains(text, "\nBcc:"));
    EXPECT_EQ(HeaderValue("\n" + text, "Subject").rfind("=?UTF-8?B?", 0), 0u);
    EXPECT_TRUE(Contains(text, "Content-Transfer-Encoding: quoted-printable\r\n"));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u);
    // Soft breaks joined again give the line back.
    std::string joined = text.substr(text.find("\r\n\r\n") + 4);
    for (std::size_t at; (at = joined.find("=\r\n")) != std::string::npos;)
        joined.erase(at, 3);
    EXPECT_EQ(joined, "short\r\n" + std::string(2000, 'x') + " end=3D\r\nlast\r\n");
}

} // namespace
} // namespace reelkeep
