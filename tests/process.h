#pragma once
// Test helper: a program run directly, never through a shell (whose parsing of a command line
// under load is no part of what is tested): its arguments as a list, its standard input from a
// string, its output and messages caught in files, its exit status.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

extern char** environ;
#endif

namespace process {

struct Options {
  std::string directory;                  // where it runs (UTF-8); empty: where we run
  std::optional<std::string> input;       // its standard input; without one, an empty one
  std::vector<std::string> environment;   // NAME=value added to ours (POSIX)
  long descriptors = 0;                   // how many files it may open (POSIX); 0: as we may
  bool outputClosed = false;              // its standard output a pipe nobody reads (POSIX)
  std::string outputFile;                 // its standard output this file, /dev/full say (POSIX)
  bool outputPiped = false;               // its standard output a pipe that we read (Running)
  int messagesTo = -1;                    // its standard error this descriptor, a terminal's say (POSIX)
};

struct Result {
  int status = -1;  // the exit status; -1 when it did not exit
  int signal = 0;   // the signal that ended it (POSIX), 0 when it exited
  std::string out, err;
};

namespace detail {

inline std::filesystem::path captureName(const char* what) {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const unsigned long self = GetCurrentProcessId();
#else
  const unsigned long self = static_cast<unsigned long>(::getpid());
#endif
  return std::filesystem::temp_directory_path() /
         ("plaintex-process-" + std::to_string(self) + "-" + std::to_string(counter++) + "." + what);
}

inline std::string slurp(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

#ifdef _WIN32
inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring text(std::size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), size);
  return text;
}

// One argument as the C runtime's parser reads it back: in quotes, a quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
inline std::wstring quoted(const std::wstring& argument) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

inline HANDLE inheritable(const std::filesystem::path& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#else
// In the child: output and messages into their files (an empty name keeps the output as it is),
// then the program in place of the child.
[[noreturn]] inline void exec(const std::string& program, const std::vector<std::string>& arguments,
                              const Options& options, const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = options.environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  for (char** variable = environ; *variable; ++variable) envp.push_back(*variable);
  envp.push_back(nullptr);
  const int messages = options.messagesTo >= 0 ? options.messagesTo : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (messages < 0 || ::dup2(messages, 2) < 0) ::_exit(126);
  if (messages != 2) ::close(messages);
  if (!out.empty()) {
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output < 0 || ::dup2(output, 1) < 0) ::_exit(126);
    ::close(output);
  }
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
  // As a shell starts a command in the foreground: a non-interactive shell that ran the tests in
  // the background would otherwise hand down Ctrl+C ignored, and a test's own SIGINT would never
  // arrive.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  if (options.descriptors > 0) {
    const rlimit limit{rlim_t(options.descriptors), rlim_t(options.descriptors)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
  }
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

inline Result wait(pid_t child) {
  Result result;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}
#endif

}  // namespace detail

// Runs `program` with `arguments` and waits for it.
inline Result run(const std::string& program, const std::vector<std::string>& arguments, const Options& options = {}) {
  const std::filesystem::path out = detail::captureName("out"), err = detail::captureName("err"),
                              in = detail::captureName("in");
  std::ofstream(in, std::ios::binary) << options.input.value_or("");
  Result result;
#ifdef _WIN32
  std::wstring line = detail::quoted(detail::wide(program));
  for (const std::string& argument : arguments) line += L" " + detail::quoted(detail::wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = detail::inheritable(in, GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = detail::inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = detail::inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION started{};
  const std::wstring directory = detail::wide(options.directory);
  // Wine on a loaded machine now and then fails to start a process at all: a start that failed
  // is tried again, and its reason kept for the test's message when it keeps failing.
  bool createdProcess = false;
  DWORD createError = 0;
  for (int attempt = 0; attempt < 5 && !createdProcess; ++attempt) {
    if (attempt > 0) Sleep(200);
    createdProcess = CreateProcessW(detail::wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    directory.empty() ? nullptr : directory.c_str(), &startup, &started);
    if (!createdProcess) createError = GetLastError();
  }
  if (createdProcess) {
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(started.hProcess, &code)) result.status = int(code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
#else
  int closedPipe[2] = {-1, -1};
  if (options.outputClosed) {
    if (::pipe(closedPipe) != 0) return result;
    // Nobody reads, from the start: the read end is gone before the child exists, so that its
    // first write finds the pipe closed however soon it comes.
    ::close(closedPipe[0]);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int input = ::open(in.c_str(), O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(126);
    ::close(input);
    if (options.outputClosed) {
      if (::dup2(closedPipe[1], 1) < 0) ::_exit(126);
      ::close(closedPipe[1]);
    }
    const std::filesystem::path output = options.outputClosed ? std::filesystem::path()
                                         : options.outputFile.empty() ? out
                                                                      : std::filesystem::path(options.outputFile);
    detail::exec(program, arguments, options, output, err);
  }
  if (options.outputClosed) ::close(closedPipe[1]);
  result = detail::wait(child);
#endif
  if (options.outputFile.empty()) result.out = detail::slurp(out);
  result.err = detail::slurp(err);
#ifdef _WIN32
  if (!createdProcess) result.err = "the program could not be started: Windows error " + std::to_string(createError);
#endif
  std::error_code error;
  std::filesystem::remove(out, error);
  std::filesystem::remove(err, error);
  std::filesystem::remove(in, error);
  return result;
}

#ifndef _WIN32
// A program started and left running, its standard input a pipe we write: for a case that acts
// while the program waits for its input.
class Running {
 public:
  Running(const std::string& program, const std::vector<std::string>& arguments, const Options& options = {})
      : out_(detail::captureName("out")), err_(detail::captureName("err")) {
    int input[2], output[2] = {-1, -1};
    if (::pipe(input) != 0) return;
    if (options.outputPiped && ::pipe(output) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(input[1]);
      if (::dup2(input[0], 0) < 0) ::_exit(126);
      ::close(input[0]);
      if (options.outputPiped) {
        ::close(output[0]);
        if (::dup2(output[1], 1) < 0) ::_exit(126);
        ::close(output[1]);
      }
      detail::exec(program, arguments, options, options.outputPiped ? std::filesystem::path() : out_, err_);
    }
    ::close(input[0]);
    input_ = input[1];
    if (options.outputPiped) {
      ::close(output[1]);
      output_ = output[0];
    }
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to its standard input; closes it with `last`.
  void input(const std::string& bytes, bool last = true) {
    for (std::size_t done = 0; input_ >= 0 && done < bytes.size();) {
      const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    if (last && input_ >= 0) ::close(std::exchange(input_, -1));
  }
  // The next line of its standard output (outputPiped), without its line end; what there is
  // when the output ends first.
  std::string outputLine() {
    std::string line;
    for (char byte; output_ >= 0 && ::read(output_, &byte, 1) == 1 && byte != '\n';) line += byte;
    return line;
  }
  // Closes its input if still open (unless `closing` says no) and waits for its end.
  Result finish(bool closing = true) {
    if (closing) input("");
    Result result = detail::wait(std::exchange(pid_, -1));
    if (output_ >= 0) {
      char bytes[4096];
      for (ssize_t got; (got = ::read(output_, bytes, sizeof bytes)) > 0;) result.out.append(bytes, std::size_t(got));
      ::close(std::exchange(output_, -1));
    } else {
      result.out = detail::slurp(out_);
    }
    result.err = detail::slurp(err_);
    std::error_code error;
    std::filesystem::remove(out_, error);
    std::filesystem::remove(err_, error);
    return result;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};
#endif

}  // namespace process
