// The host's side of the progress callback: a bar on stderr when stderr is a
// terminal, and the way a Ctrl-C reaches a plug-in as a request to stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/host_interface.h"

class ProgressBar {
 public:
  // One bar for a command that works through `items` plug-in calls, possibly
  // several at once.
  explicit ProgressBar(size_t items);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // What one plug-in call hands back as userData: its item and its label.
  // The plug-in's 0 to 100 % fill [from, from + span] of the item, so that
  // a later step of the item (writing its output) has the rest.
  struct Ticket {
    ProgressBar* bar;
    size_t item;
    std::string label;
    double from = 0;
    double span = 1;
  };
  Ticket Begin(size_t item, std::string label);
  // The item's next step: a new label, filled from here on.
  void Step(Ticket* ticket, std::string label, double from, double span);
  // How far the ticket's item is, 0 to 1 of its step.
  void Report(const Ticket& ticket, double fraction);
  // The item is done, whatever the plug-in reported last.
  void End(const Ticket& ticket);

  // The ProgressCallback to pass with the address of a Ticket. Answers nonzero
  // once the user has pressed Ctrl-C.
  static int32_t WINAPI Callback(int32_t position, int32_t total, intptr_t userData);

 private:
  void Set(size_t item, double fraction, const std::string* label);
  void DrawLocked();
  void ClearLocked();

  std::mutex mutex_;
  bool enabled_;
  bool drawn_ = false;
  std::vector<double> fractions_;
  double sum_ = 0;  // of fractions_
  size_t finished_ = 0;
  std::string label_;
  int lastTenths_ = -1;
  size_t lastFinished_ = 0;
  std::chrono::steady_clock::time_point start_;

  friend void PrintLine(const std::string& line);
  friend void PrintOutputLine(const std::string& line);
};

// No bar from now on (-q).
void HideProgress();

// Writes one line to stderr without tearing a bar that is on screen.
void PrintLine(const std::string& line);
// Writes one line of a command's output to stdout, the bar stepping aside
// for it as for PrintLine, should both go to one terminal.
void PrintOutputLine(const std::string& line);

// From now on Ctrl-C, SIGTERM and SIGHUP do not end tessel at once but ask
// the running plug-in calls to stop (through their progress callbacks) and
// the command to start no new item, so that every temporary file goes; a
// second signal ends tessel at once.
void CatchInterrupt();
bool Interrupted();
// After a command that SIGTERM or SIGHUP stopped and that has cleaned up:
// ends tessel by that signal, so that its parent learns what ended it. A
// command stopped by Ctrl-C answers ExitInterrupted instead, as it always has.
void EndAsStopped();
