/*
 * Defines both observer pointers and the null-checked call through which tests deliver their
 * events.
 */
#include "nettest/TestEvent.h"

IObserver* g_pTestObserver = nullptr;
IObserver* g_pLoadTestObserver = nullptr;

void NotifyObserver(IObserver* observer, const int& code, const std::string& a,
                    const std::string& b, const std::string& c) {
  if (observer != nullptr) observer->Notify(code, a, b, c);
}
