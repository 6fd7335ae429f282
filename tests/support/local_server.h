#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace reelkeep::test {

// A server process a test starts on 127.0.0.1 and stops when it goes out of scope (its stdin
// closes, then SIGTERM, then SIGKILL).
class LocalServer {
  public:
    // Starts `argv` and takes the first line it prints as its port.
    explicit LocalServer(const std::vector<std::string>& argv);
    // Starts `argv` and waits until `port` on 127.0.0.1 takes connections.
    LocalServer(const std::vector<std::string>& argv, int port);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // 0 when the server did not come up within 20 seconds.
    int port() const { return port_; }

  private:
    void Start(const std::vector<std::string>& argv);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
};

// A listener on 127.0.0.1 that takes connections into its backlog and never answers, as a
// server that hangs does; closed when it goes out of scope.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when no socket could be opened.
    int port() const { return port_; }

  private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 nobody listens on at the moment.
int FreeLocalPort();

// True when 127.0.0.1:port takes a connection.
bool AcceptsConnections(int port);

// The Debian Python that has the server modules the tests use.
inline const char* kPython = "/usr/bin/python3";

} // namespace reelkeep::test
