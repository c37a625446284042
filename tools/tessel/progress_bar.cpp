#include "progress_bar.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#define TesselIsTerminal(f) (_isatty(_fileno(f)) != 0)
#else
#include <unistd.h>
#define TesselIsTerminal(f) (isatty(fileno(f)) != 0)
#endif

namespace {

constexpr int BarWidth = 30;
// A bar shows only once the work has taken this long: a quick command
// leaves no flicker behind.
constexpr auto QuietStart = std::chrono::milliseconds(1000);
bool progressHidden = false;
constexpr size_t LabelWidth = 30;

// The signal that asked tessel to stop, or 0.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

// The signals that ask a program to stop: Ctrl-C, kill's default, and the
// terminal going away.
constexpr int StopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

// The bar on screen, if any, so that messages can step around it.
std::mutex screenMutex;
ProgressBar* shownBar = nullptr;

// The first signal only asks; a second one ends tessel at once, as the
// signal would have without us.
extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
  }
  std::signal(signal, OnStopSignal);
}

}  // namespace

void HideProgress() { progressHidden = true; }

ProgressBar::ProgressBar(size_t items)
    : enabled_(!progressHidden && TesselIsTerminal(stderr) && items > 0),
      fractions_(items, 0.0),
      start_(std::chrono::steady_clock::now()) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> screen(screenMutex);
  shownBar = this;
}

ProgressBar::~ProgressBar() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> screen(screenMutex);
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  shownBar = nullptr;
}

ProgressBar::Ticket ProgressBar::Begin(size_t item, std::string label) {
  Ticket ticket{this, item, std::move(label)};
  Set(item, 0.0, &ticket.label);
  return ticket;
}

void ProgressBar::Step(Ticket* ticket, std::string label, double from, double span) {
  ticket->label = std::move(label);
  ticket->from = from;
  ticket->span = span;
  Set(ticket->item, from, &ticket->label);
}

void ProgressBar::Report(const Ticket& ticket, double fraction) {
  Set(ticket.item, ticket.from + ticket.span * std::clamp(fraction, 0.0, 1.0), nullptr);
}

void ProgressBar::End(const Ticket& ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
  Set(ticket.item, 1.0, nullptr);
}

int32_t WINAPI ProgressBar::Callback(int32_t position, int32_t total, intptr_t userData) {
  const auto* ticket = reinterpret_cast<const Ticket*>(userData);
  if (ticket != nullptr && total > 0 && position >= 0) {
    const double fraction = position >= total ? 1.0 : static_cast<double>(position) / total;
    ticket->bar->Report(*ticket, fraction);
  }
  return Interrupted() ? 1 : 0;
}

void ProgressBar::Set(size_t item, double fraction, const std::string* label) {
  if (!enabled_ || item >= fractions_.size()) return;
  std::lock_guard<std::mutex> screen(screenMutex);
  std::lock_guard<std::mutex> lock(mutex_);
  // A running sum: adding up every item at each call would make a command of
  // n items cost n squared.
  sum_ += fraction - fractions_[item];
  fractions_[item] = fraction;
  const bool relabel = label != nullptr && *label != label_;
  if (relabel) label_ = *label;
  // Redraw only when the figure moves, not at every callback.
  const int tenths = std::clamp(static_cast<int>(1000 * sum_ / fractions_.size()), 0, 1000);
  if (tenths == lastTenths_ && finished_ == lastFinished_ && !relabel) return;
  lastTenths_ = tenths;
  lastFinished_ = finished_;
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < QuietStart) return;
  DrawLocked();
}

void ProgressBar::DrawLocked() {
  const int filled = lastTenths_ * BarWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(BarWidth - filled), '-');
  std::string label = label_;
  if (label.size() > LabelWidth) label = "..." + label.substr(label.size() - (LabelWidth - 3));
  std::fprintf(stderr, "\r[%s] %3d.%d%%  %zu/%zu  %-*s", bar.c_str(), lastTenths_ / 10,
               lastTenths_ % 10, finished_, fractions_.size(), static_cast<int>(LabelWidth),
               label.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::ClearLocked() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", BarWidth + static_cast<int>(LabelWidth) + 24, "");
  std::fflush(stderr);
  drawn_ = false;
}

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> screen(screenMutex);
  if (shownBar == nullptr) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(shownBar->mutex_);
  const bool wasDrawn = shownBar->drawn_;
  shownBar->ClearLocked();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (wasDrawn) shownBar->DrawLocked();
}

void PrintOutputLine(const std::string& line) {
  std::lock_guard<std::mutex> screen(screenMutex);
  if (shownBar == nullptr) {
    std::printf("%s\n", line.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(shownBar->mutex_);
  const bool wasDrawn = shownBar->drawn_;
  shownBar->ClearLocked();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (wasDrawn) shownBar->DrawLocked();
}

void CatchInterrupt() {
  for (int signal : StopSignals) std::signal(signal, OnStopSignal);
}

bool Interrupted() { return stopSignal.load() != 0; }

void EndAsStopped() {
  const int signal = stopSignal.load();
  if (signal == 0 || signal == SIGINT) return;
  std::fflush(nullptr);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}
