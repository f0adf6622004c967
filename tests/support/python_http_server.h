#pragma once
// Python's static file server (python3 -m http.server) serving a folder on 127.0.0.1, started
// as a child process on a free port for one test and stopped with it.

#include <string>

class PythonHttpServer {
  public:
    explicit PythonHttpServer(const std::string &folder);
    ~PythonHttpServer();
    PythonHttpServer(const PythonHttpServer &) = delete;
    PythonHttpServer &operator=(const PythonHttpServer &) = delete;

    // 0 when the server did not start.
    int port() const { return port_; }
    std::string url(const std::string &path) const;

  private:
    int pid_ = -1;
    int port_ = 0;
};
