#ifndef CVN_NETTEST_UNITTEST_CASENAME_H
#define CVN_NETTEST_UNITTEST_CASENAME_H

#include <cctype>
#include <string>

#include <gtest/gtest.h>

// Names a parameterised case after its `name` text, with every character
// GoogleTest does not allow in a test name turned into '_'.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
      name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

#endif
