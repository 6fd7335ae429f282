#pragma once

#include "local_server.h"
#include "temp_dir.h"
#include "text_checks.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace reelkeep::test {

// A local SMTP server and the mails it took, each as the server's record: "MAIL FROM:",
// "RCPT TO:", "HELO:" and "LOGIN:" lines, an empty line, the message; and its session log,
// written whether a mail came or not.
struct MailServer {
    TempDir out;
    LocalServer server;

    explicit MailServer(std::vector<std::string> options = {})
        : server([&] {
              std::vector<std::string> argv{
                  kPython, std::string(REELKEEP_SOURCE_DIR) + "/tests/support/smtp_server.py",
                  "--out", out.path()};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }()) {}

    std::string Host() const { return "127.0.0.1:" + std::to_string(server.port()); }

    std::vector<std::string> Mails() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            if (entry.path().extension() == ".txt") names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> mails;
        for (const std::string& name : names)
            mails.push_back(ReadFile(name));
        return mails;
    }

    // "CONNECT", "LOGIN: mechanism user password" and "REFUSED: address" lines, as they came.
    std::string Log() const {
        const std::string path = out / "session.log";
        return std::filesystem::exists(path) ? ReadFile(path) : "";
    }
};

} // namespace reelkeep::test
