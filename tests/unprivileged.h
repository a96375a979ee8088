#pragma once
// Test helper: a case run as an ordinary user. Permissions mean nothing to root, who may write
// anything, so a test of a permission path drops to the unprivileged user 65534 in a child
// process (setresgid/setresuid after fork), in a folder that user owns; the same on a
// developer's machine and in CI. A case may put a small tmpfs over its folder, in a private mount
// namespace, for a full disk or no free inodes. The case is skipped, with the reason, only where
// the process cannot change user or mounting is refused.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace unprivileged {

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
// Someone else again: the owner of files and links the user did not make.
constexpr uid_t kOtherUser = 65533;

// What a case left behind.
struct Outcome {
  std::string skipped;               // the reason the case could not run; empty when it ran
  std::string message;               // what the action reported; empty for success
  std::string bytes;                 // the inspected file's bytes afterwards
  std::vector<std::string> entries;  // the names in the folder afterwards, sorted
};

namespace detail {

inline void writeAll(int fd, const std::string& data) {
  const std::uint32_t size = static_cast<std::uint32_t>(data.size());
  std::string block(reinterpret_cast<const char*>(&size), sizeof size);
  block += data;
  for (std::size_t done = 0; done < block.size();) {
    const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline bool readAll(int fd, std::string& data) {
  std::uint32_t size = 0;
  if (::read(fd, &size, sizeof size) != sizeof size) return false;
  data.resize(size);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, data.data() + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

inline std::string fileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `body` in a child process and hands back the strings it wrote to `out`; `died` tells how
// the child ended when it did not exit normally.
inline std::vector<std::string> inChild(const std::function<void(int out)>& body, std::string* died = nullptr) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    body(channel[1]);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::vector<std::string> strings;
  for (std::string s; readAll(channel[0], s);) strings.push_back(s);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (died && WIFSIGNALED(status)) *died = "killed by signal " + std::to_string(WTERMSIG(status));
  if (died && WIFEXITED(status) && WEXITSTATUS(status) != 0) *died = "exit status " + std::to_string(WEXITSTATUS(status));
  return strings;
}

// What the case's own exception says, for a failure.
inline std::string thrown() {
  try {
    throw;
  } catch (const std::exception& error) {
    return std::string("an exception: ") + error.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

}  // namespace detail

// Prepares the folder as root with `setup`, runs `action` as the unprivileged user (it returns
// its message, empty for success), then reads `inspected` (a name in the folder) and the folder's
// names. `tmpfsOptions`, when given, mounts a tmpfs of those options over the folder first.
inline Outcome run(const std::function<void(const std::string& folder)>& setup,
                   const std::function<std::string(const std::string& folder)>& action, const std::string& inspected,
                   const std::string& tmpfsOptions = {}) {
  Outcome outcome;
  if (::geteuid() != 0) {
    outcome.skipped = "only root can prepare another user's files and change to that user";
    return outcome;
  }
  char base[] = "/tmp/plaintex-user-XXXXXX";
  if (!::mkdtemp(base)) {
    outcome.skipped = "no temporary folder";
    return outcome;
  }
  ::chmod(base, 0755);
  const std::string folder = std::string(base) + "/case";
  ::mkdir(folder.c_str(), 0755);
  if (::chown(folder.c_str(), kUser, kGroup) != 0) {
    std::filesystem::remove_all(base);
    outcome.skipped = "cannot give a folder to the user";
    return outcome;
  }

  // The first string says how it went: "skip: reason", "fail: reason" or "ran"; then the
  // action's message, the inspected file's bytes and the folder's names.
  std::string died;
  const std::vector<std::string> results = detail::inChild(
      [&](int out) {
        if (!tmpfsOptions.empty()) {
          if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return detail::writeAll(out, "skip: mounting refused: no private mount namespace");
          const std::string options =
              tmpfsOptions + ",mode=0755,uid=" + std::to_string(kUser) + ",gid=" + std::to_string(kGroup);
          if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return detail::writeAll(out, "skip: mounting refused: tmpfs " + options);
        }
        try {
          setup(folder);
        } catch (...) {
          return detail::writeAll(out, "fail: the setup threw " + detail::thrown());
        }
        std::string userDied;
        const std::vector<std::string> message = detail::inChild(
            [&](int userOut) {
              if (::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
                  ::setresuid(kUser, kUser, kUser) != 0)
                return detail::writeAll(userOut, "skip");
              detail::writeAll(userOut, "ran");
              try {
                detail::writeAll(userOut, action(folder));
              } catch (...) {
                detail::writeAll(userOut, "fail: the case threw " + detail::thrown());
              }
            },
            &userDied);
        if (!message.empty() && message[0] == "skip") return detail::writeAll(out, "skip: cannot change user");
        if (message.size() != 2)
          return detail::writeAll(out, "fail: the case's process died as the user (" +
                                           (userDied.empty() ? std::string("no answer") : userDied) + ")");
        if (message[1].rfind("fail: ", 0) == 0) return detail::writeAll(out, message[1]);
        detail::writeAll(out, "ran");
        detail::writeAll(out, message[1]);
        detail::writeAll(out, detail::fileBytes(folder + "/" + inspected));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) detail::writeAll(out, name);
      },
      &died);
  std::error_code error;
  std::filesystem::remove_all(base, error);
  if (results.empty()) {
    ADD_FAILURE() << "the case's process died (" << (died.empty() ? std::string("no answer") : died) << ")";
    outcome.message = "the case's process died";
  } else if (results[0].rfind("skip: ", 0) == 0) {
    outcome.skipped = results[0].substr(6);
  } else if (results[0] != "ran" || results.size() < 3) {
    ADD_FAILURE() << results[0];
    outcome.message = results[0];
  } else {
    outcome.message = results[1];
    outcome.bytes = results[2];
    outcome.entries.assign(results.begin() + 3, results.end());
  }
  return outcome;
}

// Helpers for setups, run as root.
inline void makeFile(const std::string& name, const std::string& bytes, uid_t owner, mode_t mode) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  if (::chown(name.c_str(), owner, kGroup) != 0 || ::chmod(name.c_str(), mode) != 0) std::abort();
}

inline void makeLink(const std::string& name, const std::string& to, uid_t owner) {
  if (::symlink(to.c_str(), name.c_str()) != 0 || ::lchown(name.c_str(), owner, kGroup) != 0) std::abort();
}

// The folder as /tmp is: anyone may add files, only owners may remove or rename them.
inline void makeSticky(const std::string& folder) {
  if (::chown(folder.c_str(), 0, 0) != 0 || ::chmod(folder.c_str(), 01777) != 0) std::abort();
}

}  // namespace unprivileged
#endif
