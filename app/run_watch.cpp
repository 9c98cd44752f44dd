#include "run_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "shell/run_controller.h"
#include "shell/sync_run_host.h"

namespace vorlen {

namespace {

// Several writes within this moment count as one (an editor that writes, then renames).
constexpr int kQuietMilliseconds = 300;

sigset_t WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// An open descriptor, closed when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The folder a file is watched through: its parent, or "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

bool SignalPending(int signal_fd) {
  signalfd_siginfo info;
  return read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

// The names among the inotify events in buffer that are one of the watched files.
void CollectNames(const char* buffer, ssize_t length, const std::set<std::string>& names,
                  bool& process_changed, bool& layout_changed, const std::string& process_name,
                  const std::string& layout_name) {
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->len > 0) {
      const std::string name = event->name;
      if (names.count(name) != 0) {
        if (name == process_name) process_changed = true;
        if (name == layout_name) layout_changed = true;
      }
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
}

enum class Wait { kChanged, kSignal, kFailed };

// Waits until a watched file was written and then left alone for the quiet moment, and
// both files exist. Sets which of them changed.
Wait WaitForChange(int inotify_fd, int signal_fd, const RunOptions& options,
                   bool& process_changed, bool& layout_changed) {
  const std::string process_name = options.process.filename().string();
  const std::string layout_name = options.layout.filename().string();
  const std::set<std::string> names = {process_name, layout_name};
  process_changed = layout_changed = false;
  bool waiting_reported = false;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const bool pending = process_changed || layout_changed;
    const int ready = poll(fds, 2, pending ? kQuietMilliseconds : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (fds[1].revents & POLLIN) {
      if (SignalPending(signal_fd)) return Wait::kSignal;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t length = read(inotify_fd, buffer, sizeof buffer);
      if (length > 0) {
        CollectNames(buffer, length, names, process_changed, layout_changed, process_name,
                     layout_name);
      }
      continue;
    }
    if (ready == 0 && pending) {
      // Quiet: go on once both files are there (a deleted file is waited for).
      std::error_code ec;
      if (std::filesystem::exists(options.process, ec) &&
          std::filesystem::exists(options.layout, ec)) {
        return Wait::kChanged;
      }
      if (!waiting_reported) {
        std::fprintf(stderr, "vorlen: waiting for %s to be there again\n",
                     std::filesystem::exists(options.process, ec) ? options.layout.c_str()
                                                                   : options.process.c_str());
        waiting_reported = true;
      }
    }
  }
}

}  // namespace

bool PrepareWatchSignals() {
  const sigset_t set = WatchSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

std::function<void()> StopOnSignal(RunController& controller) {
  return [&controller] {
    sigset_t pending;
    if (controller.stop_requested() || sigpending(&pending) != 0) return;
    if (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1) {
      controller.HandleStop();
    }
  };
}

int WatchAndRerun(const RunOptions& options, RunController& controller, SyncRunHost& host,
                  const SaveFrom& save) {
  const sigset_t set = WatchSignals();
  Descriptor signals{signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC)};
  Descriptor watch{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  if (signals.fd < 0 || watch.fd < 0) {
    std::perror("vorlen: --watch");
    return kExitSystem;
  }
  constexpr std::uint32_t kEvents =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
  for (const auto& file : {options.process, options.layout}) {
    if (inotify_add_watch(watch.fd, FolderOf(file).c_str(), kEvents) < 0) {
      std::fprintf(stderr, "vorlen: --watch: cannot watch the folder of %s\n", file.c_str());
      return kExitSystem;
    }
  }
  std::fprintf(stderr, "vorlen: watching %s and %s (Ctrl+C ends)\n", options.process.c_str(),
               options.layout.c_str());

  bool stop = false;
  while (!stop) {
    bool process_changed = false, layout_changed = false;
    const Wait wait = WaitForChange(watch.fd, signals.fd, options, process_changed, layout_changed);
    if (wait == Wait::kSignal) break;
    if (wait == Wait::kFailed) return kExitSystem;
    if (layout_changed) {
      const GdsDatabase* before = controller.database();
      controller.HandleLoadGds();
      // A layout that fails to load keeps the last good run; its lines say why.
      if (controller.database() == before) continue;
    }
    controller.Rerun();
    host.Run([&] {
      if (!stop && SignalPending(signals.fd)) {
        stop = true;
        controller.HandleStop();
      }
    });
    switch (controller.outcome()) {
      case RunOutcome::kCompleted:
      case RunOutcome::kStepFailed:
        save(controller.first_run_step());
        break;
      case RunOutcome::kNothingChanged:
        // Nothing ran; steps the file no longer has lose their pictures.
        save(static_cast<int>(controller.step_images().size()) + 1);
        break;
      default:
        break;  // a faulty file: its lines are logged and the folder stays as it was
    }
  }
  return kExitOk;
}

}  // namespace vorlen
