/*
 * Hands every observed test event to the process-wide result log, when one exists.
 */
#include "resultlog/CommandObserver.h"

#include "resultlog/ResultLog.h"

void CommandObserver::Notify(const int& code, const std::string& a, const std::string& b,
                             const std::string& c) {
  if (ResultLog* log = ResultLog::Instance()) log->OnEvent(code, a, b, c);
}
