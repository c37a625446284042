/*
 * Records each progress call in the ProgressLog whose address arrives as userData or context,
 * numbering calls from 0, and answers nonzero only on the call numbered stopAt.
 */
#include "support/progress_log.h"

#include <sstream>

int32_t WINAPI ProgressLog::Record(int32_t position, int32_t total, intptr_t userData) {
  ProgressLog* log = reinterpret_cast<ProgressLog*>(userData);
  const int number = static_cast<int>(log->calls.size());
  log->calls.push_back({position, total});
  // The action runs after the call is logged, so calls already holds the current one.
  if (number == log->actionAt && log->action) log->action();
  return number == log->stopAt ? 1 : 0;
}

int32_t ProgressLog::Relay(void* context, int32_t done, int32_t total) {
  return Record(done, total, reinterpret_cast<intptr_t>(context));
}

std::string Describe(const std::vector<ProgressLog::Call>& calls) {
  std::ostringstream out;
  for (const ProgressLog::Call& call : calls) out << call;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const ProgressLog::Call& call) {
  return out << "(" << call.position << "," << call.total << ")";
}
