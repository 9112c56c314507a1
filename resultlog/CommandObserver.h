#ifndef CVN_RESULTLOG_COMMANDOBSERVER_H
#define CVN_RESULTLOG_COMMANDOBSERVER_H

#include <string>

#include "nettest/TestEvent.h"

// The console program's observer of every test: hands each event unchanged
// to the process-wide result log. The command runner makes one, installs it
// in both observer pointers and never deletes it.
class CommandObserver : public virtual IObserver {
 public:
  CommandObserver() = default;
  virtual ~CommandObserver() = default;

  // Does nothing while no result log exists.
  void Notify(const int& code, const std::string& a, const std::string& b,
              const std::string& c) override;
};

#endif  // CVN_RESULTLOG_COMMANDOBSERVER_H
